"""specific=True: each ear's specific loudness per frame and grid point, before the two ears
inhibit each other.

The patterns of the default (fast) model are checked against the plain model, the reference
computed step by step as the model is written, run with model="plain" over the first blocks
only (it is slow); and against closed-form facts: the grid's Cam scale, silence, a pure tone
whose pattern peaks at its own place on the grid, identical ears for identical channels."""

import unittest

import numpy as np

import kadmire
import support


def cam_of(f):
    """The ERB-number scale: the number of ERBs below f, ERB(F) = 24.673 (4.368 F + 1) Hz with F
    in kHz, integrated: Cam(f) = 1000 / (24.673 * 4.368) * ln(4.368 f / 1000 + 1)."""
    return 1000.0 / (24.673 * 4.368) * np.log(4.368 * np.asarray(f) / 1000.0 + 1.0)


class SpecificLoudness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.samples = support.speech_like(seconds=0.3, seed=9)
        cls.result = kadmire.analyse(cls.samples, specific=True, calibration_db=(100, 95))

    def test_one_row_per_frame_on_the_grid(self):
        r = self.result
        for pattern in (r.specific_left, r.specific_right):
            self.assertEqual(pattern.shape, (len(r), kadmire.PATTERN_POINTS))
            self.assertTrue(np.all(pattern >= 0.0))
        np.testing.assert_allclose(r.cams, 1.75 + 0.25 * np.arange(150), rtol=0, atol=1e-12)
        np.testing.assert_allclose(cam_of(r.centre_frequencies_hz), r.cams, rtol=0, atol=1e-3)
        # Keeping the patterns changes nothing else.
        plain = kadmire.analyse(self.samples, calibration_db=(100, 95))
        self.assertIsNone(plain.specific_left)
        for name in kadmire.SERIES:
            np.testing.assert_array_equal(getattr(plain, name), getattr(r, name))

    def test_frames_equal_the_plain_models_columns(self):
        frames = [20, 45, 70, 95]
        reference = kadmire.analyse(self.samples, specific=True, calibration_db=(100, 95), model="plain",
                                    end_ms=frames[-1] + 1)
        for ear in ("specific_left", "specific_right"):
            fast = getattr(self.result, ear)[frames]
            slow = getattr(reference, ear)[frames]
            self.assertGreater(slow.max(), 0.01)  # the frames hold sound
            np.testing.assert_allclose(fast, slow, rtol=1e-8, atol=1e-12, err_msg=ear)

    def test_closed_form_cases(self):
        t = np.arange(16000) / 32000.0
        tone = np.round(0.03 * 32767 * np.sin(2 * np.pi * 1000.0 * t)).astype(np.int16)
        r = kadmire.analyse(tone, specific=True, filters=None)
        # One signal for both ears: identical patterns.
        np.testing.assert_array_equal(r.specific_left, r.specific_right)
        # The steady tone's pattern peaks at the grid point of 1 kHz (15.57 Cam).
        peak = np.argmax(r.specific_left[300])
        self.assertLessEqual(abs(r.cams[peak] - cam_of(1000.0)), 0.25)
        silent = kadmire.analyse(np.zeros(6400, np.int16), specific=True)
        self.assertEqual(silent.specific_left.shape, (200, 150))
        self.assertTrue(np.all(silent.specific_left == 0.0) and np.all(silent.specific_right == 0.0))


if __name__ == "__main__":
    unittest.main()
