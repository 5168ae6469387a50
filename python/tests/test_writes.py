"""The files the module writes are checked as written: on a full disk (stood for by the
test-only write limit KADMIRE_TEST_WRITE_LIMIT, read by the output layer only) a page raises
OSError and leaves no file, and analyse_files gives failed rows and no cut-short CSV."""

import os
import subprocess
import sys
import tempfile
import shutil
import textwrap
import unittest

import numpy as np

import kadmire
import support


def run_limited(script, folder, limit):
    """Runs the script in a fresh interpreter whose files may take `limit` bytes each."""
    env = dict(os.environ, KADMIRE_TEST_WRITE_LIMIT=str(limit))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=120)


class Writes(unittest.TestCase):
    def test_a_page_that_cannot_be_written_whole_raises_and_is_removed(self):
        with tempfile.TemporaryDirectory() as folder:
            support.write_wav(os.path.join(folder, "a.wav"), support.speech_like(seconds=0.3, seed=1))
            r = run_limited("""
                import os, kadmire
                result = kadmire.analyse_file("a.wav", calibration_db=(90, 90))
                try:
                    result.to_html("page.html")
                except OSError as e:
                    print("OSError:", e)
                print("exists:", os.path.exists("page.html"))
            """, folder, 1000)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("OSError: cannot write page.html: No space left on device", r.stdout)
            self.assertIn("exists: False", r.stdout)

    def test_analyse_files_gives_failed_rows_for_outputs_cut_short(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "in"))
            support.write_wav(os.path.join(folder, "in", "a.wav"), support.speech_like(seconds=0.3, seed=2))
            r = run_limited("""
                import os, kadmire
                table = kadmire.analyse_files("in", out="out", calibration_db=(90, 90))
                print("status:", list(table["status"]))
                print("error:", list(table["error"]))
                print("csv:", os.path.exists("out/in/a.wav.csv"))
            """, folder, 2000)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("status: ['failed']", r.stdout)
            self.assertIn('/out/in/a.wav.csv": No space left on device', r.stdout)
            self.assertIn("csv: False", r.stdout)

    def test_an_output_that_is_an_input_is_refused_before_anything_is_written(self):
        # The page over the recording it shows, through a second name (a hard link); a run's
        # per-file CSV over one of its files, and its summary over another (a symbolic link).
        with tempfile.TemporaryDirectory() as folder:
            wav = os.path.join(folder, "a.wav")
            support.write_wav(wav, support.speech_like(seconds=0.3, seed=3))
            with open(wav, "rb") as f:
                original = f.read()
            os.link(wav, os.path.join(folder, "again.html"))
            result = kadmire.analyse_file(wav, calibration_db=(90, 90))
            with self.assertRaisesRegex(ValueError, "is the recording .* itself"):
                result.to_html(os.path.join(folder, "again.html"))
            out = os.path.join(folder, "out")
            os.mkdir(out)
            os.symlink(wav, os.path.join(out, "summary.csv"))
            shutil.copy(wav, os.path.join(folder, "a.wav.csv"))
            here = os.getcwd()
            os.chdir(folder)  # the per-file CSV of a relative name is its name below out
            try:
                for files, output, what in ((["a.wav", "a.wav.csv"], ".", "the CSV of"), (["a.wav"], "out", "the summary")):
                    with self.assertRaises(ValueError) as caught:
                        kadmire.analyse_files(files, out=output, calibration_db=(90, 90))
                    self.assertIn(f"({what}", str(caught.exception))
                    self.assertIn("itself: choose another output folder; nothing written", str(caught.exception))
            finally:
                os.chdir(here)
            for name in ("a.wav", "again.html", "a.wav.csv"):
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), original, name)
            self.assertEqual(os.listdir(out), ["summary.csv"])


if __name__ == "__main__":
    unittest.main()
