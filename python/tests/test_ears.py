"""Each ear in Python: the left_/right_ arrays, the specific loudness before and after the
inhibition, the long table of to_pandas(specific=True), and the pictures (Agg backend)."""

import importlib.util
import math
import os
import tempfile
import unittest

import numpy as np

import kadmire
import support

HAVE_PANDAS = importlib.util.find_spec("pandas") is not None
HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
RATE = 32000


def tone(seconds, start, stop, amplitude=0.05, hz=1000.0):
    """A sinusoid from `start` to `stop` seconds, silence around it."""
    t = np.arange(int(seconds * RATE)) / RATE
    x = amplitude * np.sin(2 * np.pi * hz * t)
    x[(t < start) | (t >= stop)] = 0.0
    return x


class EachEar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        left = tone(0.6, 0.1, 0.5)
        cls.left_only = kadmire.analyse(np.stack((left, np.zeros_like(left)), axis=1), calibration_db=(100, 100),
                                        specific=True)
        cls.both = kadmire.analyse(left, calibration_db=(100, 100), specific=True)

    def test_identical_channels_give_each_ear_half(self):
        r = self.both
        for name in kadmire.SERIES:
            if name.endswith("_sone"):
                np.testing.assert_array_equal(getattr(r, "left_" + name), 0.5 * getattr(r, name))
                np.testing.assert_array_equal(getattr(r, "right_" + name), 0.5 * getattr(r, name))
        np.testing.assert_array_equal(r.specific[0], r.specific[1])
        np.testing.assert_array_equal(r.specific_left, r.specific[0])

    def test_a_silent_right_ear_stays_at_the_floor(self):
        r = self.left_only
        self.assertLess(r.right_short_term_sone.max(), 1e-10)
        # The floor of the phon scale, -25 phons: the library's constant as the module gives it.
        self.assertEqual(kadmire.FLOOR_PHON, -25.0)
        self.assertTrue(np.all(r.right_short_term_phon == kadmire.FLOOR_PHON))
        np.testing.assert_allclose(r.left_instantaneous_sone, r.instantaneous_sone, rtol=0, atol=1e-9)
        np.testing.assert_allclose(r.left_long_term_sone, r.long_term_sone, rtol=0, atol=1e-9)
        self.assertGreater(r.left_short_term_sone.max(), 5.0)

    def test_inhibited_pattern_integrates_to_each_ears_loudness(self):
        for r in (self.both, self.left_only):
            self.assertEqual(r.specific_inhibited.shape, (2, len(r), kadmire.PATTERN_POINTS))
            integral = 0.25 * r.specific_inhibited.sum(axis=2)
            np.testing.assert_allclose(integral[0], r.left_instantaneous_sone, rtol=0, atol=1e-9)
            np.testing.assert_allclose(integral[1], r.right_instantaneous_sone, rtol=0, atol=1e-9)

    def test_pieces_of_a_stream_join_to_the_whole(self):
        x = np.stack((tone(0.4, 0.05, 0.3), tone(0.4, 0.1, 0.35, hz=3000.0)), axis=1)
        whole = kadmire.analyse(x, specific=True)
        s = kadmire.Stream(specific=True)
        parts = [s.add(x[:5000]), s.add(x[5000:]), s.finish()]
        joined = kadmire.Frames.concatenate(parts)
        for name in kadmire.ALL_SERIES:
            np.testing.assert_array_equal(getattr(joined, name), getattr(whole, name))
        np.testing.assert_array_equal(joined.specific_inhibited, whole.specific_inhibited)

    @unittest.skipUnless(HAVE_PANDAS, "pandas is not installed")
    def test_long_table_of_the_specific_loudness(self):
        r = self.left_only
        df = r.to_pandas(specific=True)
        self.assertEqual(list(df.columns), ["time_s", "time_ms", "ear", "cam", "hz", "specific", "specific_inhibited"])
        self.assertEqual(len(df), len(r) * 2 * kadmire.PATTERN_POINTS)
        # Frame 250, right ear, grid point 57 (16.0 Cam).
        row = df.iloc[(250 * 2 + 1) * kadmire.PATTERN_POINTS + 57]
        self.assertEqual((row["time_ms"], row["ear"], row["cam"]), (250, "right", 16.0))
        self.assertAlmostEqual(row["hz"], kadmire.pattern_frequencies_hz()[57])
        self.assertEqual(row["specific"], r.specific[1][250, 57])
        self.assertEqual(row["specific_inhibited"], r.specific_inhibited[1][250, 57])
        sums = df.groupby(["time_ms", "ear"], observed=True)["specific_inhibited"].sum() * 0.25
        np.testing.assert_allclose(sums.xs("left", level="ear").to_numpy(), r.left_instantaneous_sone, atol=1e-9)
        with self.assertRaises(ValueError):
            kadmire.analyse(tone(0.1, 0, 0.1)).to_pandas(specific=True)


@unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")
class Pictures(unittest.TestCase):
    """The pictures of the README's Python section, drawn as the README draws them."""

    @classmethod
    def setUpClass(cls):
        import matplotlib

        matplotlib.use("Agg")
        cls.result = kadmire.analyse_file(support.EXAMPLE, specific=True)

    def test_plot_with_each_ear_and_the_floor_shaded(self):
        import matplotlib.pyplot as plt

        top, bottom = self.result.plot(ears=True, title=os.path.basename(support.EXAMPLE))
        try:
            self.assertIn("calibration 100 dB SPL, prefilter df", top.get_title())
            labels = [t.get_text() for t in top.get_legend().get_texts()]
            release = -1.0 / math.log(1.0 - 0.033)
            self.assertIn(f"release {release:.3g} ms", " ".join(labels))
            self.assertIn("short-term, left ear", labels)
            self.assertIn("short-term, right ear", labels)
            self.assertTrue(any(t.startswith("inaudible") for t in labels))
            # The phon curves leave out the frames at the floor of the scale.
            line = [x for x in bottom.get_lines() if x.get_label().startswith("instantaneous")][0]
            y = np.asarray(line.get_ydata(), dtype=float)
            floor = self.result.instantaneous_phon <= -25.0
            self.assertTrue(floor.any() and np.all(np.isnan(y[floor])) and not np.isnan(y[~floor]).any())
            self.write("loudness_plot.png", top.figure)
        finally:
            plt.close(top.figure)

    def test_heat_map_of_the_specific_loudness(self):
        import matplotlib.pyplot as plt

        ax = self.result.plot_specific(ear="left", inhibited=True, title=os.path.basename(support.EXAMPLE))
        try:
            mesh = ax.collections[0]
            values = np.asarray(mesh.get_array()).reshape(kadmire.PATTERN_POINTS, len(self.result))
            np.testing.assert_array_equal(values, self.result.specific_inhibited[0].T)
            self.assertEqual(ax.get_ylabel(), "Cam")
            bars = [a for a in ax.figure.axes if a.get_ylabel() == "specific loudness (sones per Cam)"]
            self.assertEqual(len(bars), 1)
            self.assertIn("left ear, after inhibition", ax.get_title())
            # The strongest cell of the 1 kHz tone: at the tone's Cam (about 15.6), while it sounds.
            frame, point = np.unravel_index(np.argmax(self.result.specific_inhibited[0]),
                                            self.result.specific_inhibited[0].shape)
            self.assertLess(abs(kadmire.pattern_cams()[point] - 15.6), 0.5)
            self.write("specific_loudness_plot.png", ax.figure)
        finally:
            plt.close(ax.figure)
        with self.assertRaises(ValueError):
            self.result.plot_specific(ear="middle")

    def test_to_html_writes_the_page_of_kadmire_table_and_kadmire_batch(self):
        import json
        import re

        with tempfile.TemporaryDirectory() as folder:
            path = kadmire.Result.to_html(self.result, os.path.join(folder, "tone.html"))
            with open(path, encoding="utf-8") as f:
                text = f.read()
        self.assertTrue(text.startswith("<!DOCTYPE html>"))
        data = json.loads(re.search(r'<script id="page-data" type="application/json">(.*?)</script>', text, re.S).group(1))
        self.assertEqual(data["kind"], "recording")
        self.assertEqual(data["frames"], len(self.result))
        self.assertEqual(len(data["series"]), 18)
        self.assertEqual({s["who"] for s in data["series"]}, {"both ears", "left ear", "right ear"})
        settings = dict(data["settings"])
        self.assertIn("(name)", settings["calibration"])  # the source in the summary's word
        self.assertEqual(settings["prefilter, left"], str(self.result.settings["filters"][0]))
        self.assertIn("df", settings["prefilter, left"])
        self.assertEqual([e["who"] for e in data["patterns"]["ears"]], ["left ear", "right ear"])
        self.assertEqual(data["patterns"]["stage"], "after the inhibition by the other ear")
        summary = dict(data["summary"])
        m = self.result.maxima.short_term_sone
        self.assertEqual(summary["maximum short-term loudness"],
                         f"{m.value:.2f} sones at {m.time_ms / 1000:.3f} s ({m.time_ms} ms)")
        self.assertEqual(summary["N5 (short-term, sones)"], f"{self.result.n5:.2f} sones")
        # No address outside the page: the only URL is the charting library's project page in
        # its licence comment.
        self.assertEqual(re.findall(r"https?://[^\s\"')]+", text), ["https://github.com/leeoniya/uPlot"])

    def test_help_documents_units_and_arguments(self):
        doc = kadmire.Result.plot_specific.__doc__
        for word in ("sones per Cam", "Hz", "ear", "inhibited", "vmax", "seconds"):
            self.assertIn(word, doc)

    def write(self, name, figure):
        """Writes the picture into KADMIRE_PICTURES (the docs folder when refreshing it), else
        into a temporary folder, and checks it is a PNG file."""
        folder = os.environ.get("KADMIRE_PICTURES") or tempfile.mkdtemp()
        path = os.path.join(folder, name)
        figure.savefig(path, dpi=90)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
