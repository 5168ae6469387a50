"""analyse_file: the calibration tag of the name and who beats it, the file's samples, files
beyond the program's format (mono, another rate) that it now reads, and the refusals of files
(OSError) and of unsuitable contents (ValueError)."""

import os
import warnings
import tempfile
import unittest

import numpy as np

import kadmire
import support


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.samples = support.speech_like(seconds=0.3, seed=4)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_tag_default_and_explicit_calibration(self):
        tagged = self.path("speech_CdB(85,90).wav")
        plain = self.path("speech.wav")
        support.write_wav(tagged, self.samples)
        support.write_wav(plain, self.samples)
        cases = [
            # (file, calibration_db argument, calibration used)
            (tagged, None, (85.0, 90.0)),            # the tag
            (tagged, (100.0, 100.0), (100.0, 100.0)),  # an explicit value beats the tag
            (tagged, (70, 70), (70.0, 70.0)),
            (plain, None, (100.0, 100.0)),           # no tag: 100 dB, with a warning
        ]
        for path, calibration, used in cases:
            with self.subTest(path=os.path.basename(path), calibration=calibration):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    r = kadmire.analyse_file(path, calibration_db=calibration)
                untagged = [w for w in caught if "no CdB(xx,yy) tag" in str(w.message)]
                self.assertEqual(len(untagged), 1 if path == plain and calibration is None else 0)
                for w in untagged:
                    self.assertIs(w.category, UserWarning)
                    self.assertEqual(str(w.message), f"{path}: no calibration_db and no CdB(xx,yy) tag in the name: "
                                     "100 dB SPL is taken for full scale in both channels (give "
                                     "calibration_db=(left, right), one number for both, or present_at_db)")
                self.assertEqual(r.settings["calibration_db"], used)
                self.assertEqual(r.title, path)
                expected = kadmire.analyse(self.samples, calibration_db=used)
                for name in ("time_ms",) + kadmire.SERIES:
                    np.testing.assert_array_equal(getattr(r, name), getattr(expected, name))
                self.assertEqual(r.levels, expected.levels)
                self.assertTrue(r.input.program_format)

    def test_mono_and_other_rates_are_read(self):
        # A mono file at 32000 Hz: its one channel heard by both ears, sample for sample.
        mono = self.path("mono.wav")
        support.write_wav(mono, self.samples[:, 0])
        r = kadmire.analyse_file(mono)
        expected = kadmire.analyse(self.samples[:, 0])
        for name in ("time_ms",) + kadmire.SERIES:
            np.testing.assert_array_equal(getattr(r, name), getattr(expected, name))
        self.assertEqual((r.input.input_channels, r.input.channels, r.input.mono), (1, (1, 1), True))
        self.assertEqual((r.input.resampled, r.input.program_format), (False, False))
        # The same samples declared as 44100 Hz: resampled to the frames of 32000 Hz.
        rate = self.path("rate.wav")
        support.write_wav(rate, self.samples, rate=44100)
        r = kadmire.analyse_file(rate)
        self.assertEqual((r.input.input_rate_hz, r.input.input_channels, r.input.resampled), (44100, 2, True))
        resampled_length = round(len(self.samples) * 32000 / 44100)
        self.assertEqual(len(r), len(kadmire.analyse(np.zeros((resampled_length, 2), np.int16))))

    def test_refusals(self):
        missing = self.path("missing.wav")
        text = self.path("text.wav")
        with open(text, "w") as f:
            f.write("this is not a WAV file at all, just some text of some length\n")
        half_tag = self.path("speech_CdB(85).wav")
        support.write_wav(half_tag, self.samples)
        cases = [
            (missing, {}, FileNotFoundError, "missing.wav"),
            (text, {}, OSError, "text.wav.*not recognised"),
            (text, {"channels": (1, 2)}, OSError, "text.wav.*not recognised"),
            (half_tag, {}, ValueError, "both levels"),
            (self.folder.name, {}, OSError, ""),
        ]
        for path, keywords, exception, message in cases:
            with self.subTest(path=os.path.basename(path)):
                with self.assertRaisesRegex(exception, message) as caught:
                    kadmire.analyse_file(path, **keywords)
                text_of = str(caught.exception)
                self.assertFalse(text_of.startswith("\n") or text_of.endswith("\n"), repr(text_of))
        # The incomplete tag is no obstacle when the calibration is given.
        self.assertEqual(kadmire.analyse_file(half_tag, calibration_db=(80, 80)).settings["calibration_db"],
                         (80.0, 80.0))


if __name__ == "__main__":
    unittest.main()
