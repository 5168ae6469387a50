"""The C interface through Python's ctypes, against the Python module (the C++ stream).

The same samples through libkadmire.so.0 and through kadmire.analyse give the same frames bit
for bit (binaural and each ear's six series, and the specific loudness before and after the
inhibition), the same maxima, N5 and N10 and levels; the example's short-term maximum is the
README's 8.54 sones, 71.2 phons; a refusal gives the C status code and the library's message,
as the module raises it.

Environment: KADMIRE_C_LIBRARY (the path of libkadmire.so.0), KADMIRE_SOURCE_DIR, and the
module on PYTHONPATH.
"""
import ctypes
import os
import unittest

import numpy as np

import kadmire

POINTS = 150


class EarFrame(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in (
        "instantaneous_sone", "instantaneous_phon", "short_term_sone", "short_term_phon",
        "long_term_sone", "long_term_phon")]


class Frame(ctypes.Structure):
    _fields_ = [("ms", ctypes.c_int64)] + EarFrame._fields_ + [("ear", EarFrame * 2)]


class Settings(ctypes.Structure):
    _fields_ = [("calibration_db", ctypes.c_double * 2), ("filter", ctypes.c_char_p * 2),
                ("discard_db", ctypes.c_double), ("end_ms", ctypes.c_int64), ("threads", ctypes.c_int),
                ("keep_specific", ctypes.c_int), ("low_latency", ctypes.c_int)]


class Maximum(ctypes.Structure):
    _fields_ = [("value", ctypes.c_double), ("ms", ctypes.c_int64)]


class Levels(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in ("peak_db", "rms_db", "active_db", "activity_percent")]


class ClipCount(ctypes.Structure):
    _fields_ = [("overflows", ctypes.c_int64), ("underflows", ctypes.c_int64),
                ("largest", ctypes.c_double), ("smallest", ctypes.c_double)]


class Report(ctypes.Structure):
    _fields_ = [("frame_count", ctypes.c_int64), ("short_term_sone", Maximum), ("short_term_phon", Maximum),
                ("long_term_sone", Maximum), ("long_term_phon", Maximum), ("n5", ctypes.c_double),
                ("n10", ctypes.c_double), ("n5_phon", ctypes.c_double), ("n10_phon", ctypes.c_double),
                ("levels", Levels * 2), ("prefilter_clipped", ClipCount * 2),
                ("conversion_clipped", ctypes.c_int64 * 2)]


lib = ctypes.CDLL(os.environ["KADMIRE_C_LIBRARY"])
lib.kadmire_version.restype = ctypes.c_char_p
lib.kadmire_status_string.restype = ctypes.c_char_p
lib.kadmire_stream_message.restype = ctypes.c_char_p
lib.kadmire_stream_message.argtypes = [ctypes.c_void_p]
lib.kadmire_settings_init.argtypes = [ctypes.POINTER(Settings)]
lib.kadmire_stream_new.argtypes = [ctypes.POINTER(Settings), ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p,
                                   ctypes.c_size_t]
lib.kadmire_stream_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
lib.kadmire_stream_add_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
lib.kadmire_stream_add_double_planar.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
lib.kadmire_stream_frames_ready.argtypes = [ctypes.c_void_p]
lib.kadmire_stream_frames_ready.restype = ctypes.c_size_t
lib.kadmire_stream_read.argtypes = [ctypes.c_void_p, ctypes.POINTER(Frame), ctypes.c_void_p, ctypes.c_void_p,
                                    ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
lib.kadmire_stream_finish.argtypes = [ctypes.c_void_p]
lib.kadmire_stream_report.argtypes = [ctypes.c_void_p, ctypes.POINTER(Report)]

EXAMPLE = os.path.join(os.environ["KADMIRE_SOURCE_DIR"], "examples", "tone_1k_70dB_CdB(100,100).wav")


def example_samples():
    with open(EXAMPLE, "rb") as f:
        data = f.read()
    assert data[36:40] == b"data"
    return np.frombuffer(data[44:], dtype="<i2").reshape(-1, 2).astype(np.int16)


def run_c(samples, piece=20000, specific=False, planar_double=False, **changes):
    """Frames (a list of Frame), the specific arrays ((2, frames, 150) each) and the Report."""
    s = Settings()
    lib.kadmire_settings_init(ctypes.byref(s))
    for name, value in changes.items():
        if name == "filter":
            s.filter[0] = s.filter[1] = value
        elif name == "calibration_db":
            s.calibration_db[0], s.calibration_db[1] = value
        else:
            setattr(s, name, value)
    s.keep_specific = int(specific)
    stream = ctypes.c_void_p()
    message = ctypes.create_string_buffer(1024)
    status = lib.kadmire_stream_new(ctypes.byref(s), ctypes.byref(stream), message, len(message))
    if status != 0:
        return status, message.value.decode()
    frames, specific_loudness, inhib = [], [], []
    buffer = (Frame * 512)()
    spec_buffer = np.zeros((512, 2, POINTS))
    inhib_buffer = np.zeros((512, 2, POINTS))
    count = ctypes.c_size_t()

    def take():
        while True:
            status = lib.kadmire_stream_read(
                stream, buffer, spec_buffer.ctypes.data if specific else None,
                inhib_buffer.ctypes.data if specific else None, 512, ctypes.byref(count))
            assert status == 0, lib.kadmire_stream_message(stream)
            if count.value == 0:
                return
            frames.extend(Frame.from_buffer_copy(buffer[i]) for i in range(count.value))
            if specific:
                specific_loudness.append(spec_buffer[:count.value].copy())
                inhib.append(inhib_buffer[:count.value].copy())

    try:
        for start in range(0, len(samples), piece):
            p = np.ascontiguousarray(samples[start:start + piece])
            if planar_double:
                left = np.ascontiguousarray(p[:, 0] / 32768.0)
                right = np.ascontiguousarray(p[:, 1] / 32768.0)
                status = lib.kadmire_stream_add_double_planar(stream, left.ctypes.data, right.ctypes.data, len(p))
            else:
                status = lib.kadmire_stream_add_short(stream, p.ctypes.data, len(p))
            assert status == 0, lib.kadmire_stream_message(stream)
            take()
        assert lib.kadmire_stream_finish(stream) == 0
        take()
        report = Report()
        assert lib.kadmire_stream_report(stream, ctypes.byref(report)) == 0
    finally:
        lib.kadmire_stream_destroy(ctypes.byref(stream))
    assert stream.value is None
    if specific:
        # (frames, ear, point) -> (ear, frames, point), as the module holds them.
        specific_loudness = np.concatenate(specific_loudness).transpose(1, 0, 2)
        inhib = np.concatenate(inhib).transpose(1, 0, 2)
    return frames, specific_loudness, inhib, report


SERIES = ("instantaneous_sone", "instantaneous_phon", "short_term_sone", "short_term_phon", "long_term_sone",
          "long_term_phon")


class CInterfaceAgainstTheModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.samples = example_samples()
        # A second signal whose ears differ: the example's right channel 12 dB down and a
        # quarter of a second late, so that inhibition and the ears' series are not symmetric.
        s = cls.samples.astype(np.float64)
        right = np.zeros_like(s[:, 1])
        right[8000:] = s[:-8000, 1] / 4
        cls.uneven = np.stack([s[:, 0], right], axis=1).astype(np.int16)

    def compare(self, samples, **c_changes):
        specific = c_changes.pop("specific", False)
        frames, specific_loudness, inhib, report = run_c(samples, specific=specific, **c_changes)
        keywords = {}
        if "calibration_db" in c_changes:
            keywords["calibration_db"] = c_changes["calibration_db"]
        if "filter" in c_changes:
            name = c_changes["filter"].decode()
            keywords["filters"] = (name, name)
        r = kadmire.analyse(samples, specific=specific, **keywords)
        self.assertEqual(len(frames), len(r.time_ms))
        self.assertEqual(report.frame_count, len(r.time_ms))
        np.testing.assert_array_equal([f.ms for f in frames], r.time_ms)
        for name in SERIES:
            np.testing.assert_array_equal([getattr(f, name) for f in frames], getattr(r, name), err_msg=name)
            for ear, side in enumerate(("left", "right")):
                np.testing.assert_array_equal([getattr(f.ear[ear], name) for f in frames],
                                              getattr(r, f"{side}_{name}"), err_msg=f"{side} {name}")
        for name in ("short_term_sone", "short_term_phon", "long_term_sone", "long_term_phon"):
            mine, theirs = getattr(report, name), getattr(r.maxima, name)
            self.assertEqual((mine.value, mine.ms), (theirs.value, theirs.time_ms), name)
        self.assertEqual((report.n5, report.n10, report.n5_phon, report.n10_phon), (r.n5, r.n10, r.n5_phon, r.n10_phon))
        for ch in range(2):
            theirs = r.levels[ch]
            self.assertEqual((report.levels[ch].peak_db, report.levels[ch].rms_db, report.levels[ch].active_db),
                             (theirs.peak_db, theirs.rms_db, theirs.active_db))
        if specific:
            np.testing.assert_array_equal(specific_loudness, r.specific)
            np.testing.assert_array_equal(inhib, r.specific_inhibited)
        return report

    def test_example_as_the_module_gives_it_and_as_the_readme_states(self):
        report = self.compare(self.samples)
        self.assertAlmostEqual(report.short_term_sone.value, 8.54, delta=0.005)
        self.assertAlmostEqual(report.short_term_phon.value, 71.2, delta=0.05)

    def test_uneven_ears_other_settings_and_specific_loudness(self):
        self.compare(self.uneven, specific=True)
        self.compare(self.uneven, filter=b"ff.32k", calibration_db=(90.0, 105.0))
        self.compare(self.uneven, filter=b"none", planar_double=True)

    def test_refusal_with_code_and_message(self):
        status, message = run_c(self.samples, filter=b"xx.32k")
        self.assertEqual(lib.kadmire_status_string(status), b"not found")
        with self.assertRaises(FileNotFoundError) as raised:
            kadmire.analyse(self.samples, filters=("xx.32k", "xx.32k"))
        # The same words; the folders looked in are those of each shared object.
        self.assertTrue(message.startswith('cannot find the coefficient file "xx.32k": looked in the current folder, '),
                        message)
        self.assertEqual(message.split(":")[0], str(raised.exception).split(":")[0])
        status, message = run_c(self.samples, calibration_db=(100.0, 201.0))
        self.assertEqual(lib.kadmire_status_string(status), b"bad settings")
        self.assertIn("201", message)

    def test_status_codes_keep_their_values(self):
        # A caller through ctypes holds the codes as numbers: each keeps its value, and a
        # damaged recording has its own code, after the others.
        words = [b"success", b"bad settings", b"not found", b"unreadable input", b"unsupported layout",
                 b"output failure", b"out of memory or threads", b"invalid call", b"internal failure",
                 b"damaged input"]
        self.assertEqual([lib.kadmire_status_string(code) for code in range(len(words) + 1)],
                         words + [b"unknown status"])

    def test_version(self):
        self.assertEqual(lib.kadmire_version().decode(), kadmire.version())


if __name__ == "__main__":
    unittest.main()
