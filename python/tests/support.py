"""Shared helpers of the Python module's tests: the built programs, signals, audio files, reports.

ctest sets KADMIRE_PROGRAM and KADMIRE_TABLE (the built kadmire and kadmire-table),
KADMIRE_SOURCE_DIR (the source tree) and PYTHONPATH (the build's python folder).
"""

import os
import re
import subprocess
import tempfile
import unittest
import wave

import numpy as np

SOURCE_DIR = os.environ.get("KADMIRE_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PROGRAM = os.environ.get("KADMIRE_PROGRAM", "")
TABLE = os.environ.get("KADMIRE_TABLE", "")
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "tone_1k_70dB_CdB(100,100).wav")
RATE = 32000


def need_programs(test_case: unittest.TestCase):
    if not (PROGRAM and os.path.isfile(PROGRAM) and TABLE and os.path.isfile(TABLE)):
        test_case.skipTest("KADMIRE_PROGRAM and KADMIRE_TABLE must name the built programs (run under ctest)")


def write_wav(path, samples, rate=RATE):
    """A 16-bit PCM WAV file of an (n, channels) or 1-D int16 array."""
    a = np.asarray(samples, dtype=np.int16)
    if a.ndim == 1:
        a = a[:, None]
    with wave.open(os.fspath(path), "wb") as w:
        w.setnchannels(a.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(a.astype("<i2").tobytes())


def write_wav_24(path, samples, rate):
    """A 24-bit PCM WAV file of an (n, channels) or 1-D array of integers in the 24-bit range."""
    a = np.asarray(samples, dtype=np.int64)
    if a.ndim == 1:
        a = a[:, None]
    if a.max(initial=0) > 2**23 - 1 or a.min(initial=0) < -2**23:
        raise ValueError("samples beyond the 24-bit range")
    low_bytes = a.astype("<i4").reshape(-1, 1).view(np.uint8)[:, :3]
    with wave.open(os.fspath(path), "wb") as w:
        w.setnchannels(a.shape[1])
        w.setsampwidth(3)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(low_bytes).tobytes())


# libsndfile's format codes (sndfile.h), for the files the wave module cannot write.
SF_FORMAT_WAV = 0x010000
SF_FORMAT_FLAC = 0x170000
SF_FORMAT_PCM_16 = 0x0002
SF_FORMAT_FLOAT = 0x0006
_SFM_WRITE = 0x20


def _libsndfile():
    """libsndfile through ctypes (the library reads recordings with it, so it is installed), or
    None."""
    import ctypes
    import ctypes.util
    for name in (ctypes.util.find_library("sndfile"), "libsndfile.so.1"):
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError:
            continue
    return None


def write_with_libsndfile(path, samples, rate, file_format):
    """A file of file_format (e.g. SF_FORMAT_FLAC | SF_FORMAT_PCM_16) written by libsndfile:
    int16 samples are written as they are, float samples (full scale 1.0) as floats, for a
    floating-point format. Returns False when libsndfile cannot be loaded."""
    import ctypes

    lib = _libsndfile()
    if lib is None:
        return False

    class SfInfo(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    a = np.asarray(samples)
    if a.ndim == 1:
        a = a[:, None]
    info = SfInfo(0, rate, a.shape[1], file_format, 0, 0)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    lib.sf_strerror.restype = ctypes.c_char_p
    lib.sf_strerror.argtypes = [ctypes.c_void_p]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    handle = lib.sf_open(os.fsencode(path), _SFM_WRITE, ctypes.byref(info))
    if not handle:
        raise OSError(f"libsndfile cannot write {path}: {lib.sf_strerror(None).decode()}")
    try:
        if a.dtype == np.int16:
            data, write = np.ascontiguousarray(a), lib.sf_writef_short
        else:
            data, write = np.ascontiguousarray(a, dtype=np.float64), lib.sf_writef_double
        write.restype = ctypes.c_int64
        write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
        if write(handle, data.ctypes.data, data.shape[0]) != data.shape[0]:
            raise OSError(f"libsndfile could not write all of {path}: {lib.sf_strerror(handle).decode()}")
    finally:
        lib.sf_close(handle)
    return True


def speech_like(seconds=1.5, seed=7):
    """A speech-like stereo int16 signal: syllables of a voiced harmonic complex with formants.

    About four syllables a second, 80 to 250 ms long with raised-cosine edges and pauses
    between them, a fundamental of 100 to 220 Hz gliding within each syllable, harmonics up to
    5 kHz weighted by three formant resonances, and a noise burst (a fricative) before some
    syllables. The right channel is the left one 0.4 ms later and 6 dB weaker, so that the two
    ears differ. The peak is near -6 dB re full scale.
    """
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    x = np.zeros(n)
    t0 = 0.03
    while t0 < seconds - 0.1:
        dur = rng.uniform(0.08, 0.25)
        start, stop = int(t0 * RATE), min(n, int((t0 + dur) * RATE))
        m = stop - start
        t = np.arange(m) / RATE
        f0 = rng.uniform(100, 220) * (1 + rng.uniform(-0.15, 0.15) * t / dur)
        phase = 2 * np.pi * np.cumsum(f0) / RATE
        formants = rng.uniform([300, 900, 2200], [800, 1800, 3200])
        voiced = np.zeros(m)
        for k in range(1, int(5000 / f0.max()) + 1):
            fk = k * f0.mean()
            gain = sum(1.0 / (1.0 + ((fk - f) / 120.0) ** 2) for f in formants) / k ** 0.5
            voiced += gain * np.sin(k * phase)
        edge = min(m // 2, int(0.02 * RATE))
        env = np.ones(m)
        ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(edge) / edge)
        env[:edge], env[m - edge:] = ramp, ramp[::-1]
        x[start:stop] += voiced * env * rng.uniform(0.3, 1.0)
        if rng.random() < 0.4 and start > 0.04 * RATE:
            b = int(0.04 * RATE)
            burst = np.diff(rng.standard_normal(b + 1)) * np.hanning(b) * 0.2
            x[start - b:start] += burst
        t0 += dur + rng.uniform(0.03, 0.15)
    x *= 0.5 / np.max(np.abs(x))
    delay = int(round(0.0004 * RATE))
    right = np.concatenate((np.zeros(delay), x[:-delay])) * 10 ** (-6 / 20)
    return np.round(np.stack((x, right), axis=1) * 32767).astype(np.int16)


# ---- The command line's report ------------------------------------------------------------------

_ROW = re.compile(r"^\s*(\d+):\s+(\S+)\s+(\S+) \|\s+(\S+)\s+(\S+) \|\s+(\S+)\s+(\S+)\s*$")
_LEVEL = re.compile(r"^SIG (InstPeak|RMS|P56)LevelMeasure\s+(\S+) dB$")
_MAXIMUM = re.compile(r"^maximum:\s+\|\s+(\S+)\s+(\S+) \|\s+(\S+)\s+(\S+)\s*$")

# Printed digits of each column of a report row: time, then the six series.
ROW_FORMATS = ("{:.2f}", "{:.1f}", "{:.2f}", "{:.2f}", "{:.2f}", "{:.1f}")
MAXIMUM_FORMATS = ("{:.2f}", "{:.1f}", "{:.2f}", "{:.1f}")


class Report:
    """The numbers of a report, as the printed texts."""

    def __init__(self, text):
        self.text = text
        self.rows = []       # [time text, six value texts]
        self.levels = []     # per channel: [peak, rms, p56] texts
        self.maximum = None  # four texts
        for line in text.splitlines():
            if m := _ROW.match(line):
                self.rows.append(list(m.groups()))
            elif m := _LEVEL.match(line):
                if m.group(1) == "InstPeak":
                    self.levels.append([])
                self.levels[-1].append(m.group(2))
            elif m := _MAXIMUM.match(line):
                self.maximum = list(m.groups())


def run_program(wav_path, *args):
    """The report of the built program on a WAV file, run in a folder of its own (the program
    leaves its working files in the current folder)."""
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([PROGRAM, "-i", os.path.abspath(wav_path), *args], cwd=folder,
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"kadmire ended with status {done.returncode}: {done.stderr}")
    return Report(done.stdout)


def table_statistics(report_text):
    """{(statistic, series, unit): value text} of kadmire-table on a report."""
    done = subprocess.run([TABLE], input=report_text, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"kadmire-table ended with status {done.returncode}: {done.stderr}")
    stats = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[0] in ("maximum", "N5", "N10"):
            stats[(parts[0], parts[1], parts[3])] = parts[2]
    return stats


def printed_rows(result):
    """The rows of a result as the report prints them."""
    from kadmire import SERIES
    columns = [getattr(result, name) for name in SERIES]
    return [[str(int(t))] + [f.format(v) for f, v in zip(ROW_FORMATS, values)]
            for t, *values in zip(result.time_ms, *columns)]
