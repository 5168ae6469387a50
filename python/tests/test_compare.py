"""Result.compare(other).to_html(path): the page of two results side by side, read back from the
page's own data and checked against the two results computed here: each series of A, of B and
A minus B over the milliseconds both have, and each ear's specific loudness of A minus B."""

import base64
import json
import os
import re
import tempfile
import unittest
import zlib

import numpy as np

import kadmire
import support

RATE = 32000


def tones(seconds, *parts):
    """A stereo signal of sine tones (amplitude of full scale, Hz), the same in both ears."""
    t = np.arange(int(seconds * RATE)) / RATE
    x = sum(a * np.sin(2 * np.pi * f * t) for a, f in parts)
    return np.column_stack([x, x])


def page_data(path):
    """The data a page carries, as the page's script reads it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r'<script id="page-data" type="application/json">(.*?)</script>', text, re.S)
    return json.loads(found.group(1))


def unpacked(page, data):
    raw = base64.b64decode(data)
    return zlib.decompress(raw) if page["compressed"] else raw


def series_values(page, s):
    """A series as the page holds it: differences of whole numbers of its last decimal."""
    steps = np.frombuffer(unpacked(page, s["data"]), dtype=np.int16 if s["bits"] == 16 else np.int32)
    return np.cumsum(steps.astype(np.int64)) / 10.0 ** s["decimals"]


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A: a 1 kHz tone with a softer 3 kHz one; B: the 1 kHz tone softer and longer, so that
        # the difference is positive near 1 kHz, negative near 3 kHz, and the page compares
        # the 0.6 s both have.
        cls.a = kadmire.analyse(tones(0.6, (0.05, 1000), (0.005, 3000)), calibration_db=(90, 90), specific=True)
        cls.b = kadmire.analyse(tones(0.9, (0.02, 1000), (0.03, 3000)), calibration_db=(90, 90), specific=True)

    def test_the_page_holds_a_b_and_a_minus_b_of_every_series_and_of_each_ears_specific_loudness(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "compare.html")
            comparison = self.a.compare(self.b)
            self.assertEqual(comparison.to_html(path, title="Before and after"), path)
            page = page_data(path)
        self.assertEqual(page["title"], "Before and after")
        n = min(len(self.a), len(self.b))
        self.assertEqual(page["frames"], n)
        self.assertEqual(page["first_ms"], 0)
        held = {(s["kind"], s["who"], s["unit"]): s for s in page["series"]}
        self.assertEqual({who for _, who, _ in held}, {"A", "B", "A minus B"})
        for kind, name in (("instantaneous", "instantaneous"), ("short-term", "short_term"), ("long-term", "long_term")):
            for unit in ("sone", "phon"):
                a = getattr(self.a, f"{name}_{unit}")[:n]
                b = getattr(self.b, f"{name}_{unit}")[:n]
                decimals = held[(kind, "A minus B", unit)]["decimals"]
                half = 0.5 * 10.0 ** -decimals + 1e-9
                for who, expected in (("A", a), ("B", b), ("A minus B", a - b)):
                    got = series_values(page, held[(kind, who, unit)])
                    self.assertLessEqual(np.max(np.abs(got - expected)), half, (kind, who, unit))
        patterns = page["patterns"]
        self.assertEqual(patterns["frames_per_column"], 1)
        self.assertEqual(patterns["stage"], "after the inhibition by the other ear")
        ears = {e["who"]: e for e in patterns["ears"]}
        self.assertEqual(patterns["ears"][0]["who"], "A minus B, left ear")  # the heat map shown first
        points = len(patterns["cams"])
        for k, ear in enumerate(("left ear", "right ear")):
            difference = ears["A minus B, " + ear]
            self.assertTrue(difference.get("difference"))
            self.assertNotIn("difference", ears["A, " + ear])
            cells = np.frombuffer(unpacked(page, difference["data"]), dtype="<f4").reshape(n, points)
            expected = (self.a.specific_inhibited[k][:n] - self.b.specific_inhibited[k][:n]).astype(np.float32)
            np.testing.assert_array_equal(cells, expected)
            a_cells = np.frombuffer(unpacked(page, ears["A, " + ear]["data"]), dtype="<f4").reshape(n, points)
            np.testing.assert_array_equal(a_cells, self.a.specific_inhibited[k][:n].astype(np.float32))
        # Both signs are there: A louder near 1 kHz, B near 3 kHz.
        steady = cells[400]
        cams = np.asarray(patterns["cams"])
        self.assertGreater(steady[np.argmin(np.abs(cams - 15.6))], 0)
        self.assertLess(steady[np.argmin(np.abs(cams - 24.6))], 0)

    def test_a_result_without_its_specific_loudness_is_compared_by_its_series_and_the_page_says_so(self):
        plain = kadmire.analyse(tones(0.3, (0.02, 1000)), calibration_db=(90, 90))
        with tempfile.TemporaryDirectory() as folder:
            path = plain.compare(self.a).to_html(os.path.join(folder, "page.html"))
            page = page_data(path)
        self.assertIsNone(page["patterns"])
        self.assertEqual(page["patterns_note"], "The difference of the specific loudness cannot be drawn: A (a result of "
                                                "the Python module) holds no specific loudness: it was analysed without "
                                                "specific=True.")
        self.assertEqual(page["frames"], 300)
        self.assertTrue(page["title"].startswith("A: samples given to kadmire.analyse() compared with B: "))

    def test_what_is_refused(self):
        with self.assertRaisesRegex(TypeError, "compare\\(\\) takes another Result, not ndarray"):
            self.a.compare(np.zeros(3))
        with tempfile.TemporaryDirectory() as folder:
            recording = os.path.join(folder, "tone.wav")
            support.write_wav(recording, tones(0.2, (0.05, 1000)) * 32767)
            result = kadmire.analyse_file(recording, calibration_db=(90, 90))
            with self.assertRaisesRegex(ValueError, "is the recording .* itself: choose another file for the page"):
                result.compare(self.a).to_html(recording)
            self.assertGreater(os.path.getsize(recording), 1000)


if __name__ == "__main__":
    unittest.main()
