"""The optional parts: to_pandas() with pandas, plot() with matplotlib, and the example script.
Each skips when its package is not installed."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import kadmire
import support

HAVE_PANDAS = importlib.util.find_spec("pandas") is not None
HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None


class Optional(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = kadmire.analyse(support.speech_like(seconds=0.3, seed=2), calibration_db=(90, 90))

    def test_importing_the_module_imports_neither(self):
        code = "import sys, kadmire; print('pandas' in sys.modules, 'matplotlib' in sys.modules)"
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        self.assertEqual(done.stdout.split(), ["False", "False"])

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not installed")
    def test_to_pandas(self):
        r = self.result
        df = r.to_pandas()
        self.assertEqual(df.index.name, "time_s")
        np.testing.assert_array_equal(df.index.to_numpy(), r.time_ms / 1000.0)
        self.assertEqual(list(df.columns), ["time_ms"] + list(kadmire.SERIES) + list(kadmire.EAR_SERIES))
        for name in kadmire.ALL_SERIES:
            np.testing.assert_array_equal(df[name].to_numpy(), getattr(r, name))
        self.assertEqual(df.attrs["version"], kadmire.version())
        self.assertEqual(df.attrs["settings"]["calibration_db"], (90.0, 90.0))

    @unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")
    def test_plot(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        top, bottom = self.result.plot(title="speech")
        fig = top.figure
        try:
            self.assertEqual(fig.axes, [top, bottom])
            self.assertEqual(top.get_ylabel(), "loudness (sone)")
            self.assertEqual(bottom.get_ylabel(), "loudness level (phon)")
            self.assertEqual(bottom.get_xlabel(), "time (s)")
            self.assertEqual(top.get_title(), "speech\ncalibration 90 dB SPL, prefilter df.32k")
            legend = [t.get_text() for t in top.get_legend().get_texts()]
            self.assertEqual([t for t in legend if not t.startswith("inaudible")],
                             ["instantaneous", "short-term (attack 21.7 ms, release 29.8 ms)",
                              "long-term (attack 99.5 ms, release 751 ms)"])
            lines = {line.get_label(): line for line in top.get_lines()}
            short = [v for k, v in lines.items() if k.startswith("short-term")][0]
            np.testing.assert_array_equal(short.get_ydata(), self.result.short_term_sone)
            np.testing.assert_array_equal(short.get_xdata(), self.result.time_ms / 1000.0)
            # Into axes of the caller's own figure.
            _, (a, b) = plt.subplots(1, 2)
            self.assertEqual(self.result.plot(axes=(a, b)), (a, b))
            self.assertEqual(b.get_xlabel(), "time (s)")
            plt.close(a.figure)
        finally:
            plt.close(fig)

    @unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")
    def test_example_script(self):
        script = os.path.join(support.SOURCE_DIR, "examples", "loudness_of_a_file.py")
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "plot.png")
            done = subprocess.run([sys.executable, script, support.EXAMPLE, picture], capture_output=True,
                                  text=True, env=dict(os.environ, MPLBACKEND="Agg"), timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(picture, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn("N5", done.stdout)
        self.assertIn("8.54 sone", done.stdout)


if __name__ == "__main__":
    unittest.main()
