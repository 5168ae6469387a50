"""analyse_files on this machine's threads: for each of kadmire-batch's settings the same files
written (per-file CSVs and summary.csv, byte for byte) and the same table as kadmire-batch on the
same folder; the percentile columns against the frames' short-term loudness; reruns that read the
rows back; the arguments it refuses."""

import math
import os
import tempfile
import unittest

import pandas.testing

import corpus_support
import kadmire
import support


class AnalyseFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (corpus_support.BATCH and os.path.isfile(corpus_support.BATCH)):
            raise unittest.SkipTest("KADMIRE_BATCH must name the built kadmire-batch (run under ctest)")
        cls.folder = tempfile.TemporaryDirectory()
        cls.files = corpus_support.write_corpus(os.path.join(cls.folder.name, "corpus"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        # The paths are given relative, as the README runs the batch: from the corpus's folder.
        self.cwd = os.getcwd()
        os.chdir(self.folder.name)

    def tearDown(self):
        os.chdir(self.cwd)

    def test_same_outputs_and_table_as_the_batch_tool(self):
        cases = [
            # (analyse_files keywords, the same settings for kadmire-batch)
            (dict(calibration_db=(100, 100)), ["--calibration", "100,100"]),
            (dict(), []),  # the names' tags: the files without one fail
            (dict(present_at_db=65, by="p56"), ["--present-at", "65", "--by", "p56"]),
            (dict(present_at_db=70.5), ["--present-at", "70.5"]),
            (dict(calibration_db=(80, 85), filters=("ff.32k", None)), ["--calibration", "80,85", "--filters", "ff.32k,none"]),
            (dict(calibration_db=(90, 90), channels=(2, 1), filters="df.32k"),
             ["--calibration", "90,90", "--channels", "2,1", "--filters", "df.32k,df.32k"]),
            (dict(calibration_db=(100, 100), percentiles=[50, 5, 0, 100, 90], json=True),
             ["--calibration", "100,100", "--percentiles", "50,5,0,100,90", "--json"]),
        ]
        for n, (keywords, options) in enumerate(cases):
            with self.subTest(options=" ".join(options)):
                batch_out, python_out = f"batch_{n}", f"python_{n}"
                status = corpus_support.run_batch([*options, "--out", batch_out, "corpus"], cwd=".")
                table = kadmire.analyse_files("corpus", out=python_out, **keywords)
                expected = corpus_support.folder_files(batch_out)
                self.assertEqual(sorted(corpus_support.folder_files(python_out)), sorted(expected))
                for name, content in corpus_support.folder_files(python_out).items():
                    self.assertEqual(content, expected[name], name)
                corpus_support.assert_table_is_summary(self, table, os.path.join(batch_out, "summary.csv"))
                pandas.testing.assert_frame_equal(table, kadmire.read_summary(os.path.join(batch_out, "summary.csv")))
                self.assertEqual(len(table), self.files)
                self.assertEqual(status, 0 if (table["status"] == "ok").all() else 1)
                self.assertIn("failed", set(table["status"]))  # the file that is not a recording

    def test_percentiles_are_the_short_term_values_at_their_ranks(self):
        # nP: with the frames' short-term values sorted from the largest down, the one at 0-based
        # rank floor(P n / 100) (the smallest for P = 100), at the summary's nine significant
        # digits; then the mean of the frames' short-term sones.
        percents = (50, 5, 0, 100, 37, 90, 10)
        table = kadmire.analyse_files("corpus", calibration_db=(80, 85), percentiles=percents)
        more = [p for p in percents if p not in (5, 10)]
        self.assertEqual(list(table.columns[len(kadmire.SUMMARY_COLUMNS):]),
                         [f"n{p}_{unit}" for p in more for unit in ("sone", "phon")] + ["mean_short_term_sone"])
        ok = table[table["status"] == "ok"]
        self.assertEqual(len(ok), self.files - 1)
        for _, row in ok.iterrows():
            frames = kadmire.analyse_file(row["file"], calibration_db=(80, 85))
            for unit in ("sone", "phon"):
                values = sorted(getattr(frames, "short_term_" + unit), reverse=True)
                for p in percents:
                    rank = min(p * len(values) // 100, len(values) - 1)
                    self.assertEqual(row[f"n{p}_{unit}"], float(f"{values[rank]:.9g}"), f"{row['file']} n{p}_{unit}")
            sones = frames.short_term_sone
            self.assertTrue(math.isclose(row["mean_short_term_sone"], sum(sones) / len(sones), rel_tol=1e-8),
                            row["file"])
        failed = table[table["status"] == "failed"]
        self.assertTrue(failed[table.columns[len(kadmire.SUMMARY_COLUMNS):]].isna().all(axis=None))

    def test_without_out_nothing_is_written(self):
        before = set(os.listdir("."))
        # The scratch folder of the per-file CSVs is removed: a temporary folder of this test's
        # own (others run beside it) is left empty.
        with tempfile.TemporaryDirectory() as scratch:
            shared, tempfile.tempdir = tempfile.tempdir, scratch
            try:
                table = kadmire.analyse_files(["corpus/b", "corpus/a"], calibration_db=(100, 100), threads=1)
            finally:
                tempfile.tempdir = shared
            self.assertEqual(os.listdir(scratch), [])
        self.assertEqual(set(os.listdir(".")), before)
        corpus_support.run_batch(["--calibration", "100,100", "--out", "nothing_out", "corpus/b", "corpus/a"], cwd=".")
        corpus_support.assert_table_is_summary(self, table, os.path.join("nothing_out", "summary.csv"))
        self.assertEqual(list(table["file"]), sorted(table["file"]))
        # More threads than processors are held to the processors (as kadmire-batch --threads).
        pandas.testing.assert_frame_equal(
            kadmire.analyse_files(["corpus/b", "corpus/a"], calibration_db=(100, 100), threads=10**5), table)

    def test_a_rerun_reads_complete_outputs_back(self):
        first = kadmire.analyse_files("corpus/a", out="again", calibration_db=(100, 100))
        csv = os.path.join("again", "corpus", "a", "tone_1k.wav.csv")
        # File times advance in coarse ticks: a file written in the tick of its input may carry
        # the input's time, and a rewrite the time of the write before it. The input is dated
        # 100 s back and its output 50 s back, so the output is the newer and a rewrite shows.
        now = os.stat(csv).st_mtime_ns
        os.utime(os.path.join("corpus", "a", "tone_1k.wav"), ns=(now - 100 * 10**9, now - 100 * 10**9))
        written = now - 50 * 10**9
        os.utime(csv, ns=(written, written))
        pandas.testing.assert_frame_equal(kadmire.analyse_files("corpus/a", out="again", calibration_db=(100, 100)),
                                          first)
        self.assertEqual(os.stat(csv).st_mtime_ns, written)
        # Other settings, or force, analyse again.
        kadmire.analyse_files("corpus/a", out="again", calibration_db=(100, 100), force=True)
        self.assertNotEqual(os.stat(csv).st_mtime_ns, written)
        other = kadmire.analyse_files("corpus/a", out="again", calibration_db=(90, 90))
        self.assertTrue((other["calibration_left_db"] == 90).all())

    def test_refusals(self):
        cases = [
            ((["corpus"],), dict(calibration_db=100, present_at_db=60), ValueError),
            ((["corpus"],), dict(by="p56"), ValueError),
            ((["corpus"],), dict(present_at_db=60, by="peak"), ValueError),
            ((["corpus"],), dict(filters="no_such_coefficients.32k"), OSError),
            ((["corpus"],), dict(filters=3), ValueError),
            ((["corpus"],), dict(filters="df"), OSError),  # the one rule: df.32k
            ((["corpus"],), dict(threads=0), ValueError),
            ((["corpus"],), dict(channels=(0, 1)), ValueError),
            ((["corpus"],), dict(calibration_db=(float("nan"), 100)), ValueError),
            ((["corpus"],), dict(percentiles=(50, 50)), ValueError),
            ((["corpus"],), dict(percentiles=(101,)), ValueError),
            ((["corpus"],), dict(percentiles=(-1,)), ValueError),
            ((["corpus"],), dict(percentiles=(2.5,)), ValueError),
            ((["corpus"],), dict(percentiles="50,90"), ValueError),
            ((["corpus"],), dict(percentiles=()), ValueError),
            (([],), dict(), ValueError),
        ]
        for args, keywords, error in cases:
            with self.subTest(keywords=keywords):
                with self.assertRaises(error):
                    kadmire.analyse_files(*args, out="refused", **keywords)
        self.assertFalse(os.path.exists("refused"))

    def test_names_of_any_bytes(self):
        # Files whose names are not UTF-8 (Latin-1 bytes), beside others: a row for each, named
        # as os.fsdecode gives the name; the outputs those kadmire-batch writes, byte for byte;
        # read_summary reads the summary of either; a file given by its decoded name is found.
        with tempfile.TemporaryDirectory() as root:
            folder = os.path.join(os.fsencode(root), b"names")
            os.mkdir(folder)
            samples = support.speech_like(seconds=0.3, seed=4)
            names = [b"caf\xe9.wav", b"\xff\xfe.wav", "na\u00efve.wav".encode(), b"plain.wav"]
            for name in names:
                support.write_wav(os.fsdecode(os.path.join(folder, name)), samples)
            here = os.getcwd()
            os.chdir(root)
            try:
                table = kadmire.analyse_files("names", out="python", calibration_db=(90, 90))
                expected = sorted(os.fsdecode(b"names/" + n) for n in names)
                self.assertEqual(list(table["file"]), sorted(expected, key=os.fsencode))
                self.assertEqual(set(table["status"]), {"ok"})
                self.assertEqual(len(set(table["n5_sone"])), 1)  # the same samples in each file
                self.assertEqual(corpus_support.run_batch(["--calibration", "90,90", "--out", "batch", "names"], cwd="."), 0)
                self.assertEqual(corpus_support.folder_files("python"), corpus_support.folder_files("batch"))
                for summary in ("batch/summary.csv", "python/summary.csv", b"batch/summary.csv"):
                    pandas.testing.assert_frame_equal(kadmire.read_summary(summary), table)
                one = kadmire.analyse_files(os.fsdecode(b"names/caf\xe9.wav"), calibration_db=(90, 90))
                self.assertEqual(list(one["file"]), [os.fsdecode(b"names/caf\xe9.wav")])
                self.assertEqual(list(one["status"]), ["ok"])
            finally:
                os.chdir(here)

    def test_a_name_that_does_not_exist_is_a_failed_row(self):
        table = kadmire.analyse_files(["corpus/a/tone_1k.wav", "corpus/missing.wav"], calibration_db=(100, 100))
        self.assertEqual(list(table["status"]), ["ok", "failed"])
        self.assertEqual(table["file"].iloc[1], "corpus/missing.wav")
        self.assertNotEqual(table["error"].iloc[1], "")


if __name__ == "__main__":
    unittest.main()
