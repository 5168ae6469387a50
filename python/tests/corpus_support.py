"""A small corpus and the built kadmire-batch, for the tests of analyse_files: what the batch tool
writes on a folder is what analyse_files must give."""

import csv
import math
import os
import subprocess

import numpy as np

import support

BATCH = os.environ.get("KADMIRE_BATCH", "")


def write_corpus(root):
    """Seven recordings in two folders: stereo at 32000 Hz, mono at 44100 Hz (resampled), a FLAC
    at 48000 Hz, one with a calibration tag in its name, one of silence, and a file that is not
    a recording at all. Returns the number of files."""
    rng = np.random.default_rng(11)
    t = np.arange(int(0.4 * support.RATE)) / support.RATE
    os.makedirs(os.path.join(root, "a"), exist_ok=True)
    os.makedirs(os.path.join(root, "b", "deeper"), exist_ok=True)
    tone = 6000 * np.sin(2 * np.pi * 1000 * t)
    support.write_wav(os.path.join(root, "a", "tone_1k.wav"), np.stack([tone, 0.5 * tone], axis=1))
    support.write_wav(os.path.join(root, "a", "speech_CdB(90,95).wav"), support.speech_like(seconds=0.5, seed=3))
    t44 = np.arange(int(0.3 * 44100)) / 44100
    support.write_wav(os.path.join(root, "b", "mono_44k.wav"), 8000 * np.sin(2 * np.pi * 440 * t44), rate=44100)
    noise = rng.normal(0, 3000, (int(0.3 * 48000), 2))
    if not support.write_with_libsndfile(os.path.join(root, "b", "noise_48k.flac"),
                                         np.clip(noise, -32768, 32767).astype(np.int16), 48000,
                                         support.SF_FORMAT_FLAC | support.SF_FORMAT_PCM_16):
        raise OSError("libsndfile, which the module reads recordings with, cannot be loaded to write FLAC")
    support.write_wav(os.path.join(root, "b", "deeper", "silence.wav"), np.zeros((3200, 2)))
    support.write_wav(os.path.join(root, "b", "deeper", "low_4k.wav"),
                      np.stack([300 * np.sin(2 * np.pi * 4000 * t)] * 2, axis=1))
    with open(os.path.join(root, "b", "not_audio.wav"), "wb") as f:
        f.write(b"RIFF\x04\x00\x00\x00WAVE")
    return 7


def run_batch(args, cwd):
    """kadmire-batch with args in the folder cwd; returns its exit status."""
    return subprocess.run([BATCH, "--quiet", *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode


def summary_records(path):
    """The header and rows of a summary.csv, read by the csv module (the '#' lines left out)."""
    with open(path, newline="", encoding="utf-8") as f:
        records = list(csv.reader(line for line in f if not line.startswith("#")))
    return records[0], records[1:]


def assert_table_is_summary(test, table, summary_csv):
    """Every cell of the DataFrame against the text of the batch's summary.csv: text columns
    equal, numbers equal to the decimal text, an empty field a missing value."""
    header, rows = summary_records(summary_csv)
    test.assertEqual(list(table.columns), header)
    test.assertEqual(len(table), len(rows))
    for i, row in enumerate(rows):
        for column, text in zip(header, row):
            value = table[column].iloc[i]
            where = f"row {i} ({row[0]}), column {column}"
            if column in ("file", "calibration_source", "status", "error"):
                test.assertEqual(value, text, where)
            elif text == "":
                test.assertTrue(value is None or value is np.nan or (isinstance(value, float) and math.isnan(value))
                                or str(value) == "<NA>", where)
            else:
                test.assertEqual(float(value), float(text), where)


def folder_files(root):
    """Every file below root (relative name -> bytes)."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found
