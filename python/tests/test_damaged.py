"""A damaged recording (a WAV header stating one second over half a second of data) in
analyse_files: a failed row with what can be read, or with accept_damaged=True a row "damaged"
analysed that far, as kadmire-batch --accept-damaged gives it; analyse_file the same."""

import os
import struct
import tempfile
import unittest
import warnings

import kadmire


# What the library says of half_wav's file: the header's 32000 frames (one second) against the
# 16000 (half a second) the file holds.
REASON = ("its header states 32000 sample frames, the file holds 16000: it is cut short "
          "(0.500 of 1.000 s can be read)")


def half_wav(path):
    """A WAV file of 16000 stereo frames whose header states twice as many."""
    data = b"".join(struct.pack("<hh", (i * 37) % 2000 - 1000, -((i * 11) % 1500)) for i in range(16000))
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 2, 32000, 128000, 4, 16) + b"data" + struct.pack("<I", 2 * len(data)))
    with open(path, "wb") as f:
        f.write(header + data)


class Damaged(unittest.TestCase):
    def test_failed_unless_accepted_then_damaged_with_the_reason(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "half.wav")
            half_wav(path)
            refused = kadmire.analyse_files([path], calibration_db=(90, 90), lufs=False)
            self.assertEqual(refused["status"][0], "failed")
            self.assertTrue(refused["error"][0].endswith(REASON), refused["error"][0])
            accepted = kadmire.analyse_files([path], calibration_db=(90, 90), lufs=False, accept_damaged=True)
            self.assertEqual(accepted["status"][0], "damaged")
            self.assertEqual(accepted["error"][0], REASON)
            self.assertAlmostEqual(accepted["duration_s"][0], 0.5)

    def test_analyse_file_refuses_unless_accepted_then_marks_it_as_analyse_files_does(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "half.wav")
            half_wav(path)
            with self.assertRaises(kadmire.DamagedRecordingError) as refused:
                kadmire.analyse_file(path, calibration_db=(90, 90), lufs=False)
            self.assertIsInstance(refused.exception, OSError)
            self.assertEqual(str(refused.exception), f'cannot read "{path}": {REASON}')
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                result = kadmire.analyse_file(path, calibration_db=(90, 90), lufs=False, accept_damaged=True)
            self.assertEqual(result.damage, REASON)
            self.assertIn(f"{path}: damaged: {REASON}", [str(w.message) for w in caught])
            # Half a second analysed, to the loudness analyse_files gives the same file.
            row = kadmire.analyse_files([path], calibration_db=(90, 90), lufs=False, accept_damaged=True)
            self.assertAlmostEqual(result.maxima.short_term_sone.value, row["max_short_term_sone"][0], places=6)
            page = result.to_html(os.path.join(d, "half.html"))
            with open(page, encoding="utf-8") as f:
                self.assertIn("damaged: its header states 32000 sample frames", f.read())
            undamaged = os.path.join(d, "whole.wav")
            with open(path, "rb") as f:
                whole = bytearray(f.read())
            whole[40:44] = struct.pack("<I", 64000)
            with open(undamaged, "wb") as f:
                f.write(whole)
            self.assertIsNone(kadmire.analyse_file(undamaged, calibration_db=(90, 90), lufs=False,
                                                   accept_damaged=True).damage)


if __name__ == "__main__":
    unittest.main()
