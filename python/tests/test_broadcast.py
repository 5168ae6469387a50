"""The broadcast loudness of Result (integrated_lufs, loudness_range_lu, true_peak_dbtp, the
momentary and short-term series) against the EBU Tech 3341 and 3342 signals generated here, the
BS.1770 sum in closed form, and kadmire-batch's summary of the same files."""

import math
import os
import tempfile
import unittest
import warnings

import numpy as np

import kadmire
import support

FS = 48000


def sine(dbfs, seconds, hz=1000.0, phase=0.0, fs=FS):
    t = np.arange(int(round(seconds * fs))) / fs
    return 10 ** (dbfs / 20) * np.sin(2 * np.pi * hz * t + phase)


def stereo(x):
    return np.stack([x, x], axis=1)


def measured(samples, **keywords):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return kadmire.analyse(samples, fs=FS, calibration_db=(80, 80), threads=0, **keywords)


@unittest.skipUnless(kadmire._kadmire.BroadcastMeter.available(), "a build without libebur128")
class Tech3341And3342(unittest.TestCase):
    def test_steady_tones_give_their_loudness_in_every_measure(self):
        for level in (-23.0, -33.0):
            with self.subTest(level=level):
                r = measured(stereo(sine(level, 5)))
                self.assertAlmostEqual(r.integrated_lufs, level, delta=0.1)
                self.assertAlmostEqual(r.max_momentary_lufs, level, delta=0.1)
                self.assertAlmostEqual(r.max_short_term_lufs, level, delta=0.1)

    def test_two_levels_give_the_published_loudness_range(self):
        for first, second, expected in ((-20, -30, 10), (-20, -15, 5), (-40, -20, 20)):
            with self.subTest(first=first, second=second):
                r = measured(stereo(np.concatenate([sine(first, 20), sine(second, 20)])))
                self.assertAlmostEqual(r.loudness_range_lu, expected, delta=1.0)

    def test_true_peak_between_the_samples_of_a_12_khz_sine(self):
        r = measured(stereo(sine(-6.02, 3, hz=12000, phase=np.pi / 4)))
        self.assertAlmostEqual(r.sample_peak_dbfs, -9.03, delta=0.01)
        self.assertLessEqual(r.true_peak_dbtp, -6.02 + 0.2)
        self.assertGreaterEqual(r.true_peak_dbtp, -6.02 - 0.4)
        self.assertEqual(len(r.channel_true_peak_dbtp), 2)


@unittest.skipUnless(kadmire._kadmire.BroadcastMeter.available(), "a build without libebur128")
class Measures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_mono_is_one_channel_and_silence_has_no_measures(self):
        # One channel at -23 dBFS is half the energy of the stereo case: -26.0 LUFS.
        self.assertAlmostEqual(measured(sine(-23.0, 4)).integrated_lufs, -23.0 - 3.01, delta=0.05)
        quiet = measured(np.zeros((FS * 2, 2)))
        for name in ("integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "true_peak_dbtp"):
            self.assertTrue(math.isnan(getattr(quiet, name)), name)

    def test_lufs_false_leaves_them_out(self):
        r = measured(stereo(sine(-23.0, 1)), lufs=False)
        for name in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "channel_true_peak_dbtp",
                     "momentary_lufs", "short_term_lufs"):
            self.assertIsNone(getattr(r, name), name)

    def test_series_lie_on_the_frames_time_axis(self):
        # Silence, then from 2 s a steady tone: the momentary window (400 ms) that ends with
        # frame 2199 is half tone, 3.01 dB under the tone's loudness, and all tone from frame
        # 2399; the short-term window (3 s) is half tone at frame 3499.
        x = stereo(np.concatenate([np.zeros(2 * FS), sine(-23.0, 4)]))
        r = measured(x, lufs_series=True, end_ms=5000)
        self.assertEqual(r.momentary_lufs.shape, r.time_ms.shape)
        self.assertEqual(int(r.time_ms[-1]), 4999)
        self.assertTrue(math.isnan(r.momentary_lufs[1999]))
        self.assertAlmostEqual(r.momentary_lufs[2199], -26.01, delta=0.1)
        self.assertAlmostEqual(r.momentary_lufs[2399], -23.0, delta=0.1)
        self.assertAlmostEqual(r.short_term_lufs[3499], -26.01, delta=0.1)
        self.assertEqual(r.max_momentary_lufs, measured(x).max_momentary_lufs)

    def test_files_and_arrays_and_the_batch_agree(self):
        # A 44.1 kHz stereo file of float samples: analyse_file measures the file at its rate
        # as analyse measures the same samples, and kadmire-batch's summary says the same.
        rate = 44100
        left = sine(-20.0, 4, hz=440, fs=rate) + sine(-30, 4, hz=3000, fs=rate)
        right = 0.5 * sine(-20.0, 4, hz=700, fs=rate)
        samples = np.stack([left, right], axis=1)
        path = os.path.join(self.folder.name, "mix_CdB(80,80).wav")
        self.assertTrue(support.write_with_libsndfile(path, samples, rate, support.SF_FORMAT_WAV | support.SF_FORMAT_FLOAT))
        from_file = kadmire.analyse_file(path)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            from_array = kadmire.analyse(samples.astype(np.float32).astype(np.float64), fs=rate, calibration_db=(80, 80))
        for name in ("integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "max_short_term_lufs",
                     "channel_true_peak_dbtp", "channel_sample_peak_dbfs"):
            self.assertEqual(getattr(from_file, name), getattr(from_array, name), name)
        table = kadmire.analyse_files(path)
        row = table.iloc[0]
        self.assertAlmostEqual(row["integrated_lufs"], from_file.integrated_lufs, delta=1e-6)
        self.assertAlmostEqual(row["true_peak_dbtp"], from_file.true_peak_dbtp, delta=1e-6)
        self.assertTrue(math.isnan(kadmire.analyse_files(path, lufs=False).iloc[0]["integrated_lufs"]))

    def test_a_file_in_the_programs_format_is_measured_too(self):
        samples = support.speech_like(seconds=1.0, seed=3)
        path = os.path.join(self.folder.name, "speech_CdB(80,80).wav")
        support.write_wav(path, samples)
        r = kadmire.analyse_file(path, lufs_series=True)
        self.assertTrue(r.input.program_format)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            a = kadmire.analyse(samples, calibration_db=(80, 80), lufs_series=True)
        self.assertEqual(r.integrated_lufs, a.integrated_lufs)
        np.testing.assert_array_equal(r.short_term_lufs, a.short_term_lufs)


if __name__ == "__main__":
    unittest.main()
