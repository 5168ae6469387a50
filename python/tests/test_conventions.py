"""The conventions Python shares with kadmire-batch: samples at another rate resampled as a file
of that rate is read, present_at_db, the discard range, calibration pairs, prefilter names, the
clipped counts by source, and the percentile rule of the library."""

import math
import os
import tempfile
import unittest
import warnings

import numpy as np

import kadmire
import support


class Conventions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(11)
        t = np.arange(int(0.4 * 48000)) / 48000.0
        left = 0.2 * np.sin(2 * np.pi * 440 * t) + 0.02 * rng.standard_normal(t.size)
        right = 0.1 * np.sin(2 * np.pi * 1250 * t + 0.3)
        cls.samples_48k = np.stack((left, right), axis=1)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_samples_at_48k_equal_the_same_samples_as_a_48k_file(self):
        path = os.path.join(self.folder.name, "speech_48k_CdB(90,90).wav")
        self.assertTrue(support.write_with_libsndfile(path, self.samples_48k, 48000,
                                                      support.SF_FORMAT_WAV | support.SF_FORMAT_FLOAT))
        from_file = kadmire.analyse_file(path)
        self.assertTrue(from_file.input.resampled)
        # The file holds the samples in single precision: the same values are given here.
        samples = self.samples_48k.astype(np.float32)
        from_array = kadmire.analyse(samples, fs=48000, calibration_db=(90, 90))
        # round(19200 x 32000 / 48000) = 12800 samples at 32 kHz: 400 frames of 1 ms.
        self.assertEqual(len(from_array), 400)
        for name in ("time_ms",) + kadmire.SERIES:
            np.testing.assert_array_equal(getattr(from_array, name), getattr(from_file, name))
        self.assertEqual(from_array.levels, from_file.levels)
        self.assertEqual(from_array.settings["fs"], 48000)
        # int16 samples at 48 kHz are value / 32768 of full scale, as a 16-bit file's are.
        pcm = np.round(self.samples_48k * 32768).astype(np.int16)
        pcm_path = os.path.join(self.folder.name, "pcm_48k.wav")
        self.assertTrue(support.write_with_libsndfile(pcm_path, pcm, 48000, support.SF_FORMAT_WAV | support.SF_FORMAT_PCM_16))
        a = kadmire.analyse(pcm, fs=48000, calibration_db=(90, 90))
        b = kadmire.analyse_file(pcm_path, calibration_db=(90, 90))
        np.testing.assert_array_equal(a.short_term_sone, b.short_term_sone)
        # A 1-D array at 48 kHz is one channel heard by both ears, as a mono file.
        mono = kadmire.analyse(self.samples_48k[:, 0], fs=48000, calibration_db=(90, 90))
        np.testing.assert_array_equal(mono.left_short_term_sone, mono.right_short_term_sone)

    def test_samples_beyond_full_scale_at_another_rate_are_counted_as_the_conversion_clips(self):
        loud = self.samples_48k * 6.0
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            r = kadmire.analyse(loud, fs=48000, filters=None, calibration_db=(60, 60))
        self.assertGreater(r.clipped_conversion[0], 0)
        self.assertEqual(r.clipped_conversion, r.clipped_samples)
        self.assertEqual(r.clipped_prefilter, (0, 0))
        self.assertTrue(any(issubclass(w.category, kadmire.ClippingWarning) for w in caught))

    def test_present_at_sets_the_louder_channel_to_the_level(self):
        pcm = np.round(self.samples_48k[:12800] * 32768).astype(np.int16)  # taken as 32 kHz samples
        levels = kadmire.analyse(pcm, filters=None).levels
        for by, key in (("rms", "rms_db"), ("p56", "active_db")):
            with self.subTest(by=by):
                r = kadmire.analyse(pcm, present_at_db=65.0, by=by, filters=None)
                louder = max(getattr(lv, key) for lv in levels)
                self.assertAlmostEqual(r.settings["calibration_db"][0], 65.0 - louder, places=12)
                self.assertEqual(r.settings["calibration_db"][0], r.settings["calibration_db"][1])
        path = os.path.join(self.folder.name, "present.wav")
        support.write_wav(path, pcm)
        f = kadmire.analyse_file(path, present_at_db=65.0, by="p56", filters=None)
        a = kadmire.analyse(pcm, present_at_db=65.0, by="p56", filters=None)
        self.assertEqual(f.settings["calibration_db"], a.settings["calibration_db"])
        np.testing.assert_array_equal(f.short_term_sone, a.short_term_sone)

    def test_refusals(self):
        silent = np.zeros((3200, 2), np.int16)
        cases = [
            (dict(discard_db=-5), ValueError,
             "discard range -5 dB is negative: give 0 dB or more (components more than this many dB below each "
             "block's maximum are discarded)"),
            (dict(discard_db=float("inf")), ValueError, "discard range inf dB is not a finite number"),
            (dict(calibration_db=(90, 90, 90)), ValueError,
             "calibration_db needs a level in dB SPL for both channels, or two, one per channel"),
            (dict(calibration_db=(90, 90), present_at_db=65), ValueError,
             "calibration_db and present_at_db both set the calibration: give one of them"),
            (dict(by="p56"), ValueError, "by applies to present_at_db, which is not given"),
            (dict(present_at_db=65, by="leq"), ValueError, 'by must be "rms" or "p56"'),
            (dict(present_at_db=65), ValueError,
             "no RMS level in either channel: the sound cannot be presented at a level"),
            (dict(filters="ff"), FileNotFoundError, 'cannot find the coefficient file "ff": looked in the current folder'),
            (dict(fs=44100.5), ValueError, "fs must be a sample rate in Hz, a whole number from 1"),
        ]
        for arguments, exception, message in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(exception) as raised:
                    kadmire.analyse(silent, **arguments)
                self.assertIn(message, str(raised.exception))

    def test_percentiles_are_the_library_rule(self):
        values = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0, 5.0, 3.0])
        descending = np.sort(values)[::-1]
        for percent in (0, 5, 10, 50, 90, 100):
            rank = min(percent * values.size // 100, values.size - 1)
            self.assertEqual(kadmire.exceeded_percentile(values, percent), descending[rank])
        self.assertTrue(math.isnan(kadmire.exceeded_percentile([], 5)))


if __name__ == "__main__":
    unittest.main()
