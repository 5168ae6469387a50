"""One rule per setting: the same settings through kadmire-batch and through analyse_file give
the same acceptance, the same error text (the library's) and the same numbers."""

import csv
import os
import subprocess
import tempfile
import unittest

import numpy as np

import kadmire
import support

BATCH = os.environ.get("KADMIRE_BATCH", "")

# The summary's loudness columns and the Result's values they hold, with the report's decimals.
LOUDNESS = [
    ("max_short_term_sone", lambda r: r.maxima.short_term_sone.value, 2),
    ("max_short_term_phon", lambda r: r.maxima.short_term_phon.value, 2),
    ("n5_sone", lambda r: r.n5, 2),
    ("n10_phon", lambda r: r.n10_phon, 2),
    ("max_long_term_sone", lambda r: r.maxima.long_term_sone.value, 2),
    ("max_long_term_phon", lambda r: r.maxima.long_term_phon.value, 1),
]


def summary_row(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    assert len(rows) == 1, rows
    return rows[0]


@unittest.skipUnless(BATCH, "KADMIRE_BATCH names no kadmire-batch")
class FrontEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.cwd = os.getcwd()
        os.chdir(cls.folder.name)
        support.write_wav("speech.wav", support.speech_like(seconds=0.4, seed=5))
        support.write_wav("silence.wav", np.zeros((6400, 2), np.int16))

    @classmethod
    def tearDownClass(cls):
        os.chdir(cls.cwd)
        cls.folder.cleanup()

    def run_both(self, name, options, keywords, out):
        batch = subprocess.run([BATCH, "--quiet", "--out", out, *options, name], capture_output=True, text=True)
        try:
            result, error = kadmire.analyse_file(name, **keywords), None
        except (ValueError, OSError) as e:
            result, error = None, str(e)
        return batch, result, error

    def test_the_same_settings_through_both(self):
        not_found = 'cannot find the coefficient file "df": looked in the current folder'
        cases = [
            # (file, kadmire-batch options, analyse_file keywords, the library's refusal or None)
            ("speech.wav", ["--calibration", "80,85", "--filters", "ff.32k,none"],
             dict(calibration_db=(80, 85), filters=("ff.32k", "none")), None),
            ("speech.wav", ["--calibration", "90.5,90.5", "--discard-db", "30"],
             dict(calibration_db=(90.5, 90.5), discard_db=30), None),
            ("speech.wav", ["--present-at", "65", "--by", "p56"], dict(present_at_db=65, by="p56"), None),
            ("speech.wav", ["--present-at", "70", "--channels", "2,1"], dict(present_at_db=70, channels=(2, 1)), None),
            ("speech.wav", ["--calibration", "90,90", "--discard-db", "-5"], dict(calibration_db=(90, 90), discard_db=-5),
             "discard range -5 dB is negative: give 0 dB or more (components more than this many dB below each "
             "block's maximum are discarded)"),
            ("speech.wav", ["--calibration", "90,90", "--discard-db", "inf"], dict(calibration_db=(90, 90), discard_db=float("inf")),
             "discard range inf dB is not a finite number"),
            ("speech.wav", ["--calibration", "250,90"], dict(calibration_db=(250, 90)),
             "calibration level of the left channel is 250 dB: at most 200 dB SPL can be analysed"),
            ("speech.wav", ["--calibration", "90,90", "--filters", "df,df"], dict(calibration_db=(90, 90), filters="df"),
             not_found),
            ("speech.wav", ["--calibration", "90,90", "--filters", "none,nowhere/x.32k"],
             dict(calibration_db=(90, 90), filters=(None, "nowhere/x.32k")),
             'cannot find the coefficient file "nowhere/x.32k": no such file'),
            ("speech.wav", ["--calibration", "90,90", "--channels", "3,1"], dict(calibration_db=(90, 90), channels=(3, 1)),
             '"speech.wav" has 2 channels: it has no channel 3'),
            ("silence.wav", ["--present-at", "65"], dict(present_at_db=65),
             "no RMS level in either channel: the sound cannot be presented at a level"),
        ]
        for n, (name, options, keywords, refusal) in enumerate(cases):
            with self.subTest(options=" ".join(options)):
                batch, result, error = self.run_both(name, options, keywords, f"out_{n}")
                if refusal is None:
                    self.assertEqual(batch.returncode, 0, batch.stderr)
                    self.assertIsNone(error)
                    row = summary_row(f"out_{n}/summary.csv")
                    self.assertEqual(row["status"], "ok")
                    for ch, side in enumerate(("left", "right")):
                        self.assertAlmostEqual(float(row[f"calibration_{side}_db"]), result.settings["calibration_db"][ch],
                                               places=2)
                        self.assertEqual(int(row[f"clipped_conversion_{side}"]), result.clipped_conversion[ch])
                        self.assertEqual(int(row[f"clipped_prefilter_{side}"]), result.clipped_prefilter[ch])
                    for column, value, decimals in LOUDNESS:
                        # The summary's text, whatever its precision, is the same number as Python's
                        # value at that precision.
                        text = row[column]
                        places = len(text.split(".")[1]) if "." in text and "e" not in text else None
                        if places is not None and places <= 3:
                            self.assertEqual(text, f"{value(result):.{places}f}", column)
                        else:
                            self.assertAlmostEqual(float(text), value(result), delta=1e-7 * max(1.0, abs(value(result))))
                    continue
                # Refused by both, in the library's words.
                self.assertIsNotNone(error, f"Python took {keywords}")
                self.assertIn(refusal, error)
                if batch.returncode == 2 or not os.path.exists(f"out_{n}/summary.csv"):
                    # A setting refused before any file: on the command line (status 2), or a
                    # prefilter that cannot be read (status 1), with no summary written.
                    self.assertIn(batch.returncode, (1, 2))
                    self.assertIn(f"kadmire-batch: {refusal}", batch.stderr)
                else:  # a file refused: its row says why
                    self.assertEqual(batch.returncode, 1, batch.stderr)
                    row = summary_row(f"out_{n}/summary.csv")
                    self.assertEqual(row["status"], "failed")
                    self.assertIn(refusal, row["error"])
                    if refusal != not_found:  # each front end names the folders beside itself
                        self.assertEqual(row["error"], error)


if __name__ == "__main__":
    unittest.main()
