"""A damaged recording (a WAV header stating one second over half a second of data) in
analyse_files: a failed row with what can be read, or with accept_damaged=True a row "damaged"
analysed that far, as kadmire-batch --accept-damaged gives it."""

import os
import struct
import tempfile
import unittest

import kadmire


def half_wav(path):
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
            reason = ("its header states 32000 sample frames, the file holds 16000: it is cut short "
                      "(0.500 of 1.000 s can be read)")
            refused = kadmire.analyse_files([path], calibration_db=(90, 90), lufs=False)
            self.assertEqual(refused["status"][0], "failed")
            self.assertTrue(refused["error"][0].endswith(reason), refused["error"][0])
            accepted = kadmire.analyse_files([path], calibration_db=(90, 90), lufs=False, accept_damaged=True)
            self.assertEqual(accepted["status"][0], "damaged")
            self.assertEqual(accepted["error"][0], reason)
            self.assertAlmostEqual(accepted["duration_s"][0], 0.5)


if __name__ == "__main__":
    unittest.main()
