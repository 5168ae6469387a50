"""The same inputs through every front end: kadmire-batch, kadmire-live (a pipe) and the Python
module (analyse_file, analyse_files and, for the arrays, analyse) agree on every value of the
summary, on what they refuse and in which words, and on the warnings.

Each case is one file written here, with the answer each front end must give:
- a 3 kHz tone at -0.1 dBFS, 94 dB: the prefilters clip (the warnings);
- a tone in the left channel, nothing in the right one: the right channel's levels do not
  exist (empty fields, NaN);
- a mono file at 48000 Hz: heard by both ears, resampled;
- a 48000 Hz float file with a NaN: refused, in the library's words;
- a file without a calibration tag: kadmire-batch and analyse_files refuse it, kadmire-live
  and analyse_file take the default level and say so.
"""

import csv
import math
import os
import struct
import subprocess
import tempfile
import unittest
import warnings

import numpy as np

import kadmire

BATCH = os.environ.get("KADMIRE_BATCH", "")
LIVE = os.environ.get("KADMIRE_LIVE", "")

NAN_MESSAGE = ("1 sample is not a finite number (NaN or infinite), the first in sample frame 1000: such samples "
               "stand for no sound pressure")
NO_CALIBRATION = ("no calibration level: give --calibration L,R or --present-at DB, or a CdB(xx,yy) tag in the "
                  "file's name")


def write_wav(path, samples, rate, float_samples=False):
    """A PCM (16-bit) or IEEE float (32-bit) WAV file, its bytes laid out here."""
    a = np.asarray(samples)
    if a.ndim == 1:
        a = a[:, None]
    if float_samples:
        data, code, width = a.astype("<f4").tobytes(), 3, 4
    else:
        data, code, width = np.clip(np.round(a * 32767), -32768, 32767).astype("<i2").tobytes(), 1, 2
    channels = a.shape[1]
    fmt = struct.pack("<HHIIHH", code, channels, rate, rate * width * channels, width * channels, 8 * width)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def tone(hz, seconds, rate, level):
    t = np.arange(int(seconds * rate)) / rate
    return level * np.sin(2 * np.pi * hz * t)


def noise(seconds, rate, channels, seed):
    return 0.05 * np.random.default_rng(seed).standard_normal((int(seconds * rate), channels))


class Case:
    def __init__(self, name, samples, rate, calibration, float_samples=False, refusal=None):
        self.name, self.samples, self.rate, self.calibration = name, samples, rate, calibration
        self.float_samples, self.refusal = float_samples, refusal


def with_nan(x):
    x = x.copy()
    x[1000, 0] = np.nan
    return x


CASES = [
    Case("clipped.wav", np.stack([tone(3000, 1.5, 32000, 10 ** (-0.1 / 20))] * 2, axis=1), 32000, 94),
    Case("silent_right.wav", np.stack([tone(1000, 1.2, 32000, 0.1), np.zeros(int(1.2 * 32000))], axis=1), 32000, 80),
    Case("mono48k.wav", noise(1.0, 48000, 1, seed=3), 48000, 90),
    Case("float48k_nan.wav", with_nan(noise(1.0, 48000, 2, seed=4)), 48000, 90, float_samples=True,
         refusal=NAN_MESSAGE),
    Case("untagged.wav", np.stack([tone(1000, 1.0, 48000, 0.1)] * 2, axis=1), 48000, None),
]


def read_summary(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def log_summary(path):
    """The fields of the '# summary:' line that closes a per-file CSV or a live log."""
    with open(path, newline="") as f:
        lines = [line[len("# summary: "):] for line in f if line.startswith("# summary: ")]
    assert len(lines) == 1, lines
    return next(csv.reader([lines[0]]))


def number(text):
    return math.nan if text == "" else float(text)


def same_number(test, text, value, what):
    """A summary's text (nine significant digits) against the value of a Result."""
    if text == "":
        test.assertTrue(math.isnan(value), f"{what}: {value} where the summary has none")
    else:
        test.assertEqual(float(text), float(f"{value:.9g}"), what)


@unittest.skipUnless(BATCH and LIVE, "KADMIRE_BATCH and KADMIRE_LIVE name no kadmire-batch and kadmire-live")
class FrontEndsAgree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.cwd = os.getcwd()
        os.chdir(cls.folder.name)
        for case in CASES:
            write_wav(case.name, case.samples, case.rate, case.float_samples)

    @classmethod
    def tearDownClass(cls):
        os.chdir(cls.cwd)
        cls.folder.cleanup()

    def batch(self, case):
        out = "batch_" + case.name
        options = [] if case.calibration is None else ["--calibration", f"{case.calibration},{case.calibration}"]
        run = subprocess.run([BATCH, "--out", out, "--quiet", *options, case.name], capture_output=True, text=True)
        rows = read_summary(os.path.join(out, "summary.csv"))
        self.assertEqual(len(rows), 1)
        return run, rows[0], os.path.join(out, case.name + ".csv")

    def live(self, case):
        log = "live_" + case.name + ".csv"
        options = [] if case.calibration is None else ["--calibration", f"{case.calibration},{case.calibration}"]
        with open(case.name, "rb") as source:
            run = subprocess.run([LIVE, "--json", "--log", log, *options, "-"], stdin=source, capture_output=True,
                                 text=True)
        return run, log_summary(log)

    def python_file(self, case):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                result, error = kadmire.analyse_file(case.name, calibration_db=case.calibration), None
            except (ValueError, OSError) as e:  # a file's samples refused: OSError, as unreadable
                result, error = None, str(e)
        return result, error, caught

    def python_files(self, case):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            table = kadmire.analyse_files(case.name, calibration_db=case.calibration)
        return table, caught

    def test_every_front_end_gives_the_same_answer(self):
        for case in CASES:
            with self.subTest(case=case.name):
                batch_run, row, csv_path = self.batch(case)
                live_run, live_fields = self.live(case)
                result, python_error, python_warnings = self.python_file(case)
                table, table_warnings = self.python_files(case)
                columns = list(kadmire.SUMMARY_COLUMNS)
                batch_fields = [row[c] for c in columns[1:]]

                if case.refusal is not None:
                    # Refused by all, in the library's words.
                    self.assertEqual(row["status"], "failed")
                    self.assertEqual(row["error"], f'cannot read "{case.name}": {case.refusal}')
                    self.assertEqual(live_run.returncode, 1)
                    self.assertEqual(live_run.stderr, f"kadmire-live: cannot read standard input: {case.refusal}\n")
                    self.assertEqual(python_error, row["error"])
                    self.assertEqual(table["error"][0], row["error"])
                    continue

                if case.calibration is None:
                    # kadmire-batch and analyse_files refuse a file nothing calibrates; kadmire-live and
                    # analyse_file take the default level and say so, in the summary's word.
                    self.assertEqual((row["status"], row["error"]), ("failed", NO_CALIBRATION))
                    self.assertEqual(batch_run.returncode, 1)
                    self.assertEqual(table["error"][0], NO_CALIBRATION)
                    self.assertEqual(live_run.returncode, 0, live_run.stderr)
                    self.assertEqual(live_fields[columns.index("calibration_source") - 1], "default")
                    self.assertEqual(result.settings["calibration_source"], "default")
                    self.assertEqual([w.category for w in python_warnings], [UserWarning])
                    self.assertIn("100 dB SPL is taken for full scale", str(python_warnings[0].message))
                    # The live run and the Python result measure the same at the default level.
                    live = dict(zip(columns[1:], live_fields))
                    same_number(self, live["max_short_term_sone"], result.maxima.short_term_sone.value, "maximum")
                    same_number(self, live["n5_sone"], result.n5, "N5")
                    continue

                # Every value of the summary: kadmire-batch's row, kadmire-live's closing row, the
                # per-file CSV's own summary line and analyse_files's row.
                self.assertEqual(batch_run.returncode, 0, batch_run.stderr)
                self.assertEqual(live_run.returncode, 0, live_run.stderr)
                self.assertEqual(row["status"], "ok")
                live = dict(zip(columns[1:], live_fields))
                for column in columns[1:]:
                    if column == "calibration_source":
                        continue
                    self.assertEqual(live[column], row[column], f"kadmire-live's {column}")
                self.assertEqual((row["calibration_source"], live["calibration_source"]), ("option", "option"))
                self.assertEqual(log_summary(csv_path), batch_fields)
                expected = kadmire.read_summary(os.path.join("batch_" + case.name, "summary.csv"))
                for column in columns[1:]:
                    a, b = table[column][0], expected[column][0]
                    if isinstance(b, float) and math.isnan(b):
                        self.assertTrue(math.isnan(a), f"analyse_files's {column}: {a}")
                    else:
                        self.assertEqual(a, b, f"analyse_files's {column}")

                # The Python result holds the same numbers (nine significant digits in the summary).
                for ch, side in enumerate(("left", "right")):
                    levels = result.levels[ch]
                    same_number(self, row[f"peak_{side}_db"], levels.peak_db, f"peak_{side}_db")
                    same_number(self, row[f"rms_{side}_db"], levels.rms_db, f"rms_{side}_db")
                    same_number(self, row[f"active_{side}_db"], levels.active_db, f"active_{side}_db")
                    self.assertEqual(int(row[f"clipped_conversion_{side}"]), result.clipped_conversion[ch])
                    self.assertEqual(int(row[f"clipped_prefilter_{side}"]), result.clipped_prefilter[ch])
                same_number(self, row["max_short_term_sone"], result.maxima.short_term_sone.value, "maximum")
                same_number(self, row["max_long_term_phon"], result.maxima.long_term_phon.value, "long-term maximum")
                same_number(self, row["n5_sone"], result.n5, "N5")
                same_number(self, row["n10_phon"], result.n10_phon, "N10 in phons")
                self.assertEqual(int(row["input_channels"]), result.input.input_channels)

                # A mono file's samples given as an (n, 1) array at its rate: the same as the file.
                if case.samples.shape[1] == 1:
                    with warnings.catch_warnings():
                        warnings.simplefilter("error")
                        array = kadmire.analyse(np.round(case.samples * 32767).astype(np.int16), fs=case.rate,
                                                calibration_db=case.calibration)
                        stream = kadmire.Stream(fs=case.rate, calibration_db=case.calibration)
                        pcm = np.round(case.samples * 32767).astype(np.int16)
                        parts = [stream.add(pcm[i:i + 4410]) for i in range(0, len(pcm), 4410)] + [stream.finish()]
                    np.testing.assert_array_equal(array.short_term_sone, result.short_term_sone)
                    np.testing.assert_array_equal(kadmire.Frames.concatenate(parts).short_term_sone,
                                                  result.short_term_sone)

                # A silent channel: no level, in every record (the command line's report keeps -99999).
                if case.name.startswith("silent"):
                    for column in ("peak_right_db", "rms_right_db", "active_right_db"):
                        self.assertEqual(row[column], "", column)
                    self.assertTrue(math.isnan(table["peak_right_db"][0]))

                # The warnings: clipping is said by each front end, in the summary's words where the
                # summary says it (kadmire-batch's standard error, analyse_files).
                clipped = int(row["clipped_prefilter_left"]) + int(row["clipped_prefilter_right"])
                batch_lines = [line for line in batch_run.stderr.splitlines() if "clipped" in line]
                table_lines = [str(w.message) for w in table_warnings if w.category is kadmire.ClippingWarning]
                python_clipping = [w for w in python_warnings if w.category is kadmire.ClippingWarning]
                if clipped:
                    expected_line = (f"{case.name}: {clipped} samples clipped by the prefilter "
                                     f"(left {row['clipped_prefilter_left']}, right {row['clipped_prefilter_right']})")
                    self.assertEqual(batch_lines, ["kadmire-batch: " + expected_line])
                    self.assertEqual(table_lines, [expected_line])
                    self.assertEqual(len(python_clipping), 2)  # one per ear's prefilter
                    # kadmire-live says it in its closing lines, with each ear's count.
                    with open(case.name, "rb") as source:
                        shown = subprocess.run([LIVE, "--calibration", f"{case.calibration},{case.calibration}", "-"],
                                               stdin=source, capture_output=True, text=True)
                    closing = [line for line in shown.stdout.splitlines() if "CLIPPING" in line]
                    self.assertEqual(len(closing), 1, shown.stdout)
                    for side in ("left", "right"):
                        self.assertIn(f"{side} {row['clipped_conversion_' + side]} in the conversion to 16 bits, "
                                      f"{row['clipped_prefilter_' + side]} by the prefilter", closing[0])
                else:
                    self.assertEqual((batch_lines, table_lines, python_clipping), ([], [], []))

    def test_pairs_are_read_alike_with_or_without_brackets(self):
        case = CASES[1]
        for given in ("80,80", "(80,80)"):
            with self.subTest(given=given):
                batch = subprocess.run([BATCH, "--out", "pairs", "--quiet", "--force", "--calibration", given, case.name],
                                       capture_output=True, text=True)
                self.assertEqual(batch.returncode, 0, batch.stderr)
                with open(case.name, "rb") as source:
                    live = subprocess.run([LIVE, "--json", "--calibration", given, "-"], stdin=source,
                                          capture_output=True, text=True)
                self.assertEqual(live.returncode, 0, live.stderr)
        for given in ("80", "(80,x)"):
            with self.subTest(given=given):
                message = f"--calibration needs two levels in dB, L,R (for example 100,100), not '{given}'"
                batch = subprocess.run([BATCH, "--out", "pairs", "--calibration", given, case.name],
                                       capture_output=True, text=True)
                live = subprocess.run([LIVE, "--calibration", given, "-"], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True)
                self.assertEqual((batch.returncode, live.returncode), (2, 2))
                self.assertEqual(batch.stderr.splitlines()[0], "kadmire-batch: " + message)
                self.assertEqual(live.stderr.splitlines()[0], "kadmire-live: " + message)


if __name__ == "__main__":
    unittest.main()
