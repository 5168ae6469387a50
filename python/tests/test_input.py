"""Samples as int16, as floats and as one signal for both ears; clipping; every bad argument
raises its exception with a clear message, and the interpreter goes on."""

import os
import tempfile
import unittest
import warnings

import numpy as np

import kadmire
import support


def same_frames(test, a, b):
    test.assertEqual(len(a), len(b))
    for name in ("time_ms",) + kadmire.SERIES:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)


class Samples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.samples = support.speech_like(seconds=0.4, seed=5)
        cls.reference = kadmire.analyse(cls.samples)

    def test_floats_scaled_by_32768_and_rounded_give_the_int16_result(self):
        # Each float is within 0.3 of a step of the int16 value it must round to.
        offsets = np.random.default_rng(2).uniform(-0.3, 0.3, size=self.samples.shape)
        for dtype in (np.float64, np.float32):
            with self.subTest(dtype=dtype.__name__):
                floats = ((self.samples + offsets) / 32768.0).astype(dtype)
                with warnings.catch_warnings():
                    warnings.simplefilter("error")  # no clipping, no warning
                    result = kadmire.analyse(floats, calibration_db=100)
                same_frames(self, result, self.reference)
                self.assertEqual(result.levels, self.reference.levels)
                self.assertEqual(result.clipped_samples, (0, 0))

    def test_halves_of_a_step_round_away_from_zero_as_a_file_of_floats_is_read(self):
        # Every float lies exactly half-way between two int16 steps: k + 0.5 becomes k + 1 for
        # k >= 0 and k for k < 0 (away from zero), at 32000 Hz as at any other rate; rounding
        # to even would give the even neighbour instead, which differs for half of them.
        steps = self.samples.astype(np.float64)
        floats = (steps + np.where(steps >= 0, 0.5, -0.5)) / 32768.0
        away = np.clip(steps + np.where(steps >= 0, 1, -1), -32768, 32767).astype(np.int16)
        result = kadmire.analyse(floats)
        same_frames(self, result, kadmire.analyse(away))
        stream = kadmire.Stream()
        parts = [stream.add(floats[:1000]), stream.add(floats[1000:]), stream.finish()]
        same_frames(self, kadmire.Frames.concatenate(parts), kadmire.analyse(away))

    def test_non_finite_samples_are_refused_in_the_file_readers_words(self):
        x = np.full((3200, 2), 0.1)
        x[7, 1] = np.inf
        x[9:, 0] = np.nan
        for fs in (32000, 48000):
            with self.subTest(fs=fs), self.assertRaises(ValueError) as caught:
                kadmire.analyse(x, fs=fs, calibration_db=(90, 90))
            self.assertEqual(str(caught.exception),
                             "cannot read \"samples\": 3192 samples are not finite numbers (NaN or infinite), the "
                             "first in sample frame 7: such samples stand for no sound pressure")

    def test_one_dimensional_signal_is_heard_by_both_ears(self):
        left = self.samples[:, 0]
        same_frames(self, kadmire.analyse(left), kadmire.analyse(np.stack((left, left), axis=1)))
        # Not contiguous in memory: a column of a Fortran-ordered array.
        same_frames(self, kadmire.analyse(np.asfortranarray(self.samples)), self.reference)

    def test_clipped_float_samples_are_counted_and_warned(self):
        floats = self.samples / 32768.0
        floats[100:103, 0] = [1.0, 1.5, -1.2]   # 32768 and 49152 are beyond +32767, -39322 below -32768
        floats[200, 1] = -1.0                    # -32768 is in range
        expected = self.samples.copy()
        expected[100:103, 0] = [32767, 32767, -32768]
        expected[200, 1] = -32768
        with self.assertWarnsRegex(kadmire.ClippingWarning, "3 input samples"):
            result = kadmire.analyse(floats)
        self.assertEqual(result.clipped_samples, (3, 0))
        same_frames(self, result, kadmire.analyse(expected))

    def test_clipping_of_the_prefilter_is_counted_and_warned(self):
        # Loud noise through the frontal free-field filter, whose gain exceeds 1 at some
        # frequencies: the outputs beyond +-32767 are those of a direct convolution.
        noise = np.clip(np.random.default_rng(8).normal(0, 12000, size=(6400, 2)), -32768, 32767).astype(np.int16)
        title, c = kadmire._kadmire.read_fir_filter(os.path.join(os.path.dirname(kadmire.__file__), "ff.32k"))
        delay = (len(c) - 1) // 2
        expected = []
        for ch in range(2):
            y = np.convolve(noise[:, ch].astype(np.float64), c.astype(np.float64))[delay:delay + len(noise)]
            expected.append((int(np.count_nonzero(y > 32767)), int(np.count_nonzero(y < -32767))))
        self.assertGreater(min(min(e) for e in expected), 0)
        with self.assertWarnsRegex(kadmire.ClippingWarning, "prefilter's output was clipped"):
            r = kadmire.analyse(noise, filters="ff.32k")
        self.assertEqual([(f.overflows, f.underflows) for f in r.fir_clipping], expected)

    def test_coefficient_arrays_are_used_as_given(self):
        # A unit impulse is no filter at all; a half-gain impulse is a 6 dB quieter sound.
        same_frames(self, kadmire.analyse(self.samples, filters=np.array([1.0])),
                    kadmire.analyse(self.samples, filters=None))
        impulse = np.zeros(31)
        impulse[15] = 1.0
        same_frames(self, kadmire.analyse(self.samples, filters=np.stack((impulse, impulse))),
                    kadmire.analyse(self.samples, filters=(None, None)))
        halved = kadmire.analyse(self.samples, filters=np.array([0.5]))
        quieter = kadmire.analyse(self.samples, filters=None, calibration_db=(100.0 - 20 * np.log10(2),) * 2)
        np.testing.assert_allclose(halved.short_term_sone, quieter.short_term_sone, rtol=0.02, atol=0.01)
        self.assertEqual(halved.settings["filters"], ("array of 1 coefficients", "array of 1 coefficients"))

    def test_settings_and_version_are_reported(self):
        r = kadmire.analyse(self.samples, calibration_db=(90, 80), filters=("ff.32k", None), end_ms=200)
        self.assertEqual(r.settings["calibration_db"], (90.0, 80.0))
        self.assertEqual(r.settings["filters"], ("ff.32k", None))
        self.assertEqual(r.settings["end_ms"], 200)
        self.assertEqual(r.version, kadmire.version())
        self.assertEqual(r.time_ms[-1], 199)


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.broken = os.path.join(cls.folder.name, "broken.32k")
        with open(cls.broken, "w") as f:
            f.write("a title and no count\n")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_bad_argument_raises_its_exception(self):
        good = np.zeros((3200, 2), np.int16)
        cases = [
            # (arguments, exception, part of the message)
            (dict(samples=np.zeros((2, 3200), np.int16)), ValueError, r"samples\.T"),
            (dict(samples=np.zeros((3200, 3), np.int16)), ValueError, "shape"),
            (dict(samples=np.zeros((10, 10, 2), np.int16)), ValueError, "shape"),
            (dict(samples=good.astype(np.int32)), ValueError, "dtype int32"),
            (dict(samples=good.astype(np.complex64)), ValueError, "dtype complex64"),
            (dict(samples=good.astype(bool)), ValueError, "dtype bool"),
            (dict(samples=np.array([["a", "b"]])), ValueError, "dtype"),
            (dict(samples=np.full((100, 2), np.nan)), ValueError, "finite"),
            (dict(fs=0), ValueError, "fs must be a sample rate in Hz"),
            (dict(calibration_db=(100.0,)), ValueError, "calibration_db"),
            (dict(calibration_db=("90", "80")), ValueError, "calibration_db"),
            (dict(calibration_db=(np.inf, 80)), ValueError, "finite"),
            (dict(calibration_db=(100, 250)), ValueError, "200"),   # refused by the library
            (dict(filters=np.zeros((3, 11))), ValueError, r"shape \(3, 11\)"),
            (dict(filters=np.zeros(0)), ValueError, "1 to 4097"),
            (dict(filters=np.zeros(5000)), ValueError, "1 to 4097"),
            (dict(filters=(np.array([1.0, np.nan]), None)), ValueError, "finite"),
            (dict(filters=(None, np.ones(3, np.complex128))), ValueError, "right coefficients"),
            (dict(filters=(None, np.ones((2, 2, 2)))), ValueError, "1-D"),
            (dict(filters=5), ValueError, "filters"),
            (dict(filters=("df.32k", "df.32k", "df.32k")), ValueError, "filters"),
            (dict(filters=("df.32k", "no-such-file.32k")), FileNotFoundError,
             "cannot find the coefficient file \"no-such-file.32k\": looked in the current folder, "),
            (dict(filters="df"), FileNotFoundError, "cannot find the coefficient file \"df\""),
            (dict(filters=self.broken), OSError, "no number of coefficients"),
            (dict(discard_db=float("nan")), ValueError, "finite"),
            (dict(end_ms=-1), ValueError, "end_ms"),
            (dict(end_ms=1.5), TypeError, "end_ms"),
            (dict(threads=-2), ValueError, "threads"),
            (dict(model="slow"), ValueError, "model"),
            (dict(specific="yes"), TypeError, "specific"),
        ]
        for arguments, exception, message in cases:
            arguments = dict(arguments)
            settings_only = "samples" not in arguments
            samples = arguments.pop("samples", good)
            with self.subTest(arguments=arguments, exception=exception.__name__):
                with self.assertRaisesRegex(exception, message) as caught:
                    kadmire.analyse(samples, **arguments)
                text = str(caught.exception)
                self.assertFalse(text.startswith("\n") or text.endswith("\n"), repr(text))
                if settings_only:  # a stream refuses the same settings
                    with self.assertRaisesRegex(exception, message):
                        kadmire.Stream(**arguments)
        # After all that, the interpreter and the module still work.
        self.assertEqual(len(kadmire.analyse(good, filters=None)), 100)


if __name__ == "__main__":
    unittest.main()
