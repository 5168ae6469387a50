"""A signal added to a Stream piece by piece gives what one analyse() call gives; the stream's
rules (finished, interrupted) hold; Ctrl-C stops an analysis in the middle."""

import signal
import threading
import time
import traceback
import unittest

import numpy as np

import kadmire
import support


def same_frames(test, a, b, specific=False):
    test.assertEqual(len(a), len(b))
    for name in ("time_ms",) + kadmire.SERIES:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    if specific:
        np.testing.assert_array_equal(a.specific_left, b.specific_left)
        np.testing.assert_array_equal(a.specific_right, b.specific_right)


class PiecesGiveTheWholeAnalysis(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.samples = support.speech_like(seconds=0.8, seed=3)
        cls.keywords = dict(calibration_db=(95.0, 90.0), filters=("df.32k", "ff.32k"), specific=True)
        cls.whole = kadmire.analyse(cls.samples, **cls.keywords)
        # Two threads: the stream analyses a batch of blocks as soon as each thread has a few,
        # so frames come out before finish(). The results do not depend on the thread count.
        cls.keywords["threads"] = 2

    def test_pieces_of_random_sizes(self):
        rng = np.random.default_rng(11)
        # Pieces from none at all to longer than the look-ahead, cut anywhere.
        cuts = np.sort(rng.choice(len(self.samples), size=25, replace=False))
        cuts[3] = cuts[2]  # an empty piece
        stream = kadmire.Stream(**self.keywords)
        parts = [stream.add(piece) for piece in np.split(self.samples, cuts)]
        parts.append(stream.finish())
        # Frames come out as they are completed, not all at the end.
        self.assertGreater(sum(len(p) for p in parts[:-1]), 0)
        same_frames(self, kadmire.Frames.concatenate(parts), self.whole, specific=True)
        self.assertEqual(stream.maxima, self.whole.maxima)
        self.assertEqual(stream.levels, self.whole.levels)
        self.assertEqual(stream.fir_clipping, self.whole.fir_clipping)
        self.assertEqual(stream.frame_count, self.whole.frame_count)

    def test_float_pieces_like_int16(self):
        stream = kadmire.Stream(**self.keywords)
        floats = self.samples / 32768.0
        parts = [stream.add(floats[:10000]), stream.add(floats[10000:].astype(np.float32)), stream.finish()]
        same_frames(self, kadmire.Frames.concatenate(parts), self.whole, specific=True)
        self.assertEqual(stream.clipped_samples, (0, 0))

    def test_finished_stream_takes_nothing_more(self):
        stream = kadmire.Stream(filters=None)
        stream.add(np.zeros((100, 2), np.int16))
        stream.finish()
        with self.assertRaisesRegex(RuntimeError, "finished"):
            stream.add(np.zeros((100, 2), np.int16))
        with self.assertRaisesRegex(RuntimeError, "finished"):
            stream.finish()


class Interrupt(unittest.TestCase):
    def test_ctrl_c_stops_the_analysis_between_two_pieces(self):
        # Long enough that the analysis is still running when the signal comes; the analysis
        # takes the interrupt at the end of the one-second piece it is working on.
        noise = np.random.default_rng(5).integers(-8000, 8000, size=(32000 * 60, 2), dtype=np.int16)
        main = threading.main_thread().ident
        timer = threading.Timer(0.3, signal.pthread_kill, args=(main, signal.SIGINT))
        timer.start()
        caught = None
        try:
            kadmire.analyse(noise, threads=2)
        except KeyboardInterrupt as e:
            caught = e
        finally:
            timer.cancel()
        self.assertIsNotNone(caught, "the analysis ran to its end")
        # Raised inside the analysis (not before it began).
        last = traceback.extract_tb(caught.__traceback__)[-1]
        self.assertEqual(last.name, "analyse")
        self.assertIn("stream.add", last.line)
        # The interpreter goes on, and a new analysis runs: 100 ms give 100 frames.
        self.assertEqual(len(kadmire.analyse(noise[:3200], filters=None)), 100)

    def test_ctrl_c_stops_the_plain_model_within_a_second(self):
        # The plain model takes seconds for a second of signal: it is fed in pieces of 32 ms
        # (some 0.3 s each on two busy processors).
        noise = np.random.default_rng(6).integers(-8000, 8000, size=(32000 * 30, 2), dtype=np.int16)
        main = threading.main_thread().ident
        sent = []

        def interrupt():
            sent.append(time.monotonic())
            signal.pthread_kill(main, signal.SIGINT)

        timer = threading.Timer(0.5, interrupt)
        timer.start()
        caught = None
        try:
            kadmire.analyse(noise, model="plain", threads=2, filters=None)
        except KeyboardInterrupt as e:
            caught = time.monotonic()
        finally:
            timer.cancel()
        self.assertIsNotNone(caught, "the analysis ran to its end")
        self.assertLess(caught - sent[0], 1.0)


if __name__ == "__main__":
    unittest.main()
