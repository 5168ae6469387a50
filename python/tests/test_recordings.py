"""analyse_file on ordinary recordings: a 48 kHz mono FLAC file and a 44.1 kHz stereo 24-bit WAV
file give the loudness of the same signal computed directly at 32000 Hz (within 0.05 sone and
0.1 phon after resampling); a floating-point WAV file beyond full scale is clipped, counted and
warned about; a file of three channels needs the two the ears hear."""

import os
import tempfile
import unittest
import warnings

import numpy as np

import kadmire
import support

SONE_TOLERANCE = 0.05
PHON_TOLERANCE = 0.1


def multitone(rate, seconds=1.0, seed=3, peak=0.9):
    """A noise-like signal that can be sampled at any rate: 60 sinusoids of random phase from
    80 Hz to 9 kHz (falling 1.5 dB per octave), amplitude-modulated at 2.5 Hz, with 20-ms
    raised-cosine edges, scaled so that its peak stays below `peak` of full scale. The same
    formula at two rates gives the same sound, band-limited well below either Nyquist
    frequency."""
    rng = np.random.default_rng(seed)
    freqs = np.geomspace(80, 9000, 60) * rng.uniform(0.97, 1.03, 60)
    phases = rng.uniform(0, 2 * np.pi, 60)
    gains = rng.uniform(0.3, 1.0, 60) / (freqs / 80) ** 0.25
    n = int(round(seconds * rate))
    t = np.arange(n) / rate
    x = np.zeros(n)
    for f, p, g in zip(freqs, phases, gains):
        x += g * np.sin(2 * np.pi * f * t + p)
    envelope = 0.55 + 0.45 * np.sin(2 * np.pi * 2.5 * t)
    edge = int(0.02 * rate)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(edge) / edge)
    envelope[:edge] *= ramp
    envelope[n - edge:] *= ramp[::-1]
    return x * envelope * (peak / gains.sum())


def to_bits(x, bits):
    """Full-scale units to integers of `bits` bits: v stands for v / 2^(bits-1)."""
    return np.round(x * 2.0 ** (bits - 1)).astype(np.int64)


class Recordings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def check_close(self, result, expected):
        self.assertEqual(len(result), len(expected))
        np.testing.assert_array_equal(result.time_ms, expected.time_ms)
        for name in kadmire.SERIES:
            tolerance = SONE_TOLERANCE if name.endswith("sone") else PHON_TOLERANCE
            np.testing.assert_allclose(getattr(result, name), getattr(expected, name), rtol=0, atol=tolerance,
                                       err_msg=name)
        for name, m in result.maxima._asdict().items():
            tolerance = SONE_TOLERANCE if name.endswith("sone") else PHON_TOLERANCE
            self.assertAlmostEqual(m.value, getattr(expected.maxima, name).value, delta=tolerance, msg=name)
        self.assertAlmostEqual(result.n5, expected.n5, delta=SONE_TOLERANCE)
        self.assertAlmostEqual(result.n10, expected.n10, delta=SONE_TOLERANCE)
        self.assertAlmostEqual(result.n5_phon, expected.n5_phon, delta=PHON_TOLERANCE)
        self.assertAlmostEqual(result.n10_phon, expected.n10_phon, delta=PHON_TOLERANCE)
        for got, want in zip(result.levels, expected.levels):
            self.assertAlmostEqual(got.rms_db, want.rms_db, delta=0.01)
            self.assertAlmostEqual(got.active_db, want.active_db, delta=0.01)

    def test_mono_flac_at_48k(self):
        path = self.path("noise_48k_mono.flac")
        if not support.write_with_libsndfile(path, to_bits(multitone(48000), 16).astype(np.int16), 48000,
                                             support.SF_FORMAT_FLAC | support.SF_FORMAT_PCM_16):
            self.skipTest("libsndfile cannot be loaded to write the FLAC file")
        with warnings.catch_warnings():
            warnings.simplefilter("error", kadmire.ClippingWarning)
            result = kadmire.analyse_file(path)
        self.assertTrue(result.input.format.startswith("FLAC"), result.input.format)
        self.assertEqual((result.input.input_rate_hz, result.input.input_channels, result.input.input_frames),
                         (48000, 1, 48000))
        self.assertEqual((result.input.channels, result.input.mono, result.input.resampled), ((1, 1), True, True))
        self.assertEqual(result.clipped_samples, (0, 0))
        self.assertFalse(result.input.program_format)
        # The same signal at 32000 Hz, one signal heard by both ears.
        self.check_close(result, kadmire.analyse(to_bits(multitone(32000), 16).astype(np.int16)))

    def test_stereo_24_bit_wav_at_44k1_with_its_calibration_tag(self):
        def stereo(rate):
            return np.stack((multitone(rate), 0.5 * multitone(rate, seed=9)), axis=1)

        path = self.path("music_44k1_CdB(90,95).wav")
        support.write_wav_24(path, to_bits(stereo(44100), 24), 44100)
        result = kadmire.analyse_file(path)
        self.assertEqual(result.settings["calibration_db"], (90.0, 95.0))
        self.assertIn("24 bit", result.input.format)
        self.assertEqual((result.input.input_rate_hz, result.input.input_channels), (44100, 2))
        self.assertEqual((result.input.channels, result.input.mono, result.input.resampled), ((1, 2), False, True))
        expected = kadmire.analyse(to_bits(stereo(32000), 16).astype(np.int16), calibration_db=(90, 95))
        self.check_close(result, expected)

    def test_float_wav_beyond_full_scale_is_clipped_and_counted(self):
        # At 32000 Hz nothing is resampled: the file's samples rounded (halves away from zero)
        # and clipped to 16 bits are what the analysis hears.
        x = np.stack((multitone(32000, seconds=0.4), multitone(32000, seconds=0.4, seed=5)), axis=1)
        x[:, 0] *= 4.0  # the left channel beyond full scale at its peaks
        x = x.astype(np.float32)
        path = self.path("float.wav")
        if not support.write_with_libsndfile(path, x, 32000, support.SF_FORMAT_WAV | support.SF_FORMAT_FLOAT):
            self.skipTest("libsndfile cannot be loaded to write the float WAV file")
        scaled = x.astype(np.float64) * 32768.0
        rounded = np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)
        beyond = (rounded > 32767) | (rounded < -32768)
        expected_clipped = (int(beyond[:, 0].sum()), int(beyond[:, 1].sum()))
        self.assertGreater(expected_clipped[0], 0)
        self.assertEqual(expected_clipped[1], 0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = kadmire.analyse_file(path, filters=None)
        self.assertEqual(result.clipped_samples, expected_clipped)
        self.assertEqual(result.input.clipped_samples, expected_clipped)
        self.assertFalse(result.input.resampled)
        self.assertIn("float", result.input.format)
        clipping = [str(w.message) for w in caught if issubclass(w.category, kadmire.ClippingWarning)]
        self.assertTrue(any(f"left {expected_clipped[0]}" in m for m in clipping), clipping)
        expected = kadmire.analyse(np.clip(rounded, -32768, 32767).astype(np.int16), filters=None)
        for name in ("time_ms",) + kadmire.SERIES:
            np.testing.assert_array_equal(getattr(result, name), getattr(expected, name))

    def test_files_that_lie_raise(self):
        # A WAV whose data chunk states a second and holds half of it, and float samples that
        # are not numbers: refused, not read as something else.
        samples = support.speech_like(seconds=1.0, seed=4)
        path = self.path("cut_short.wav")
        support.write_wav(path, samples)
        with open(path, "rb") as f:
            whole = f.read()
        with open(path, "wb") as f:
            f.write(whole[:44 + 2 * samples.size // 2])
        with self.assertRaisesRegex(OSError, "states 32000 sample frames, the file holds 16000"):
            kadmire.analyse_file(path, calibration_db=(90, 90))
        x = np.full((3200, 2), 0.1, dtype=np.float32)
        x[:, 0] = np.nan
        nan_path = self.path("nan.wav")
        if not support.write_with_libsndfile(nan_path, x, 32000, support.SF_FORMAT_WAV | support.SF_FORMAT_FLOAT):
            self.skipTest("libsndfile cannot be loaded to write the float WAV file")
        with self.assertRaisesRegex(OSError, "3200 samples are not finite numbers"):
            kadmire.analyse_file(nan_path, calibration_db=(90, 90))

    def test_three_channels_need_the_choice_of_two(self):
        samples = support.speech_like(seconds=0.3, seed=2)
        third = (samples[:, 0] // 2).astype(np.int16)
        three = np.stack((samples[:, 0], samples[:, 1], third), axis=1)
        path = self.path("three.wav")
        support.write_wav(path, three)
        with self.assertRaisesRegex(ValueError, "3 channels.*channels="):
            kadmire.analyse_file(path)
        with self.assertRaisesRegex(ValueError, "no channel 4"):
            kadmire.analyse_file(path, channels=(1, 4))
        for bad in ((0, 1), (1,), "12", (1.0, 2.0)):
            with self.subTest(channels=bad), self.assertRaisesRegex(ValueError, "counted from 1"):
                kadmire.analyse_file(path, channels=bad)
        # Channel 3 to the left ear, channel 1 to the right, sample for sample.
        result = kadmire.analyse_file(path, channels=(3, 1))
        self.assertEqual((result.input.input_channels, result.input.channels, result.input.mono), (3, (3, 1), False))
        expected = kadmire.analyse(np.stack((third, samples[:, 0]), axis=1))
        for name in ("time_ms",) + kadmire.SERIES:
            np.testing.assert_array_equal(getattr(result, name), getattr(expected, name))
        self.assertEqual(result.levels, expected.levels)
        # The ears of a stereo file swapped: no longer the program's format as it reads it.
        stereo = self.path("stereo.wav")
        support.write_wav(stereo, samples)
        swapped = kadmire.analyse_file(stereo, channels=(2, 1))
        self.assertFalse(swapped.input.program_format)
        np.testing.assert_array_equal(swapped.short_term_sone,
                                      kadmire.analyse(samples[:, ::-1]).short_term_sone)


if __name__ == "__main__":
    unittest.main()
