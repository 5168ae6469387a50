"""analyse_files over a Dask cluster (a distributed.LocalCluster of two worker processes): the
same outputs and table as kadmire-batch on the same folder, a task that fails on its worker as
its file's failed row, the other files' rows untouched, and the README's Dask example as printed."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import support

import pandas.testing

import corpus_support
import kadmire

try:
    import distributed
except ImportError:  # ctest registers this test only where distributed is installed
    distributed = None


class OnDask(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (corpus_support.BATCH and os.path.isfile(corpus_support.BATCH)):
            raise unittest.SkipTest("KADMIRE_BATCH must name the built kadmire-batch (run under ctest)")
        if distributed is None:
            raise unittest.SkipTest("Dask's distributed is not installed (Debian: python3-distributed)")
        cls.folder = tempfile.TemporaryDirectory()
        cls.cwd = os.getcwd()
        # The workers start in this folder, so that they read the relative paths as given.
        os.chdir(cls.folder.name)
        cls.files = corpus_support.write_corpus("corpus")
        cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None, silence_logs=40)
        cls.client = distributed.Client(cls.cluster)
        corpus_support.run_batch(["--calibration", "100,100", "--out", "batch_out", "corpus"], cwd=".")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        os.chdir(cls.cwd)
        cls.folder.cleanup()

    def test_the_batch_tools_outputs_and_table(self):
        workers = self.client.scheduler_info()["workers"]
        self.assertEqual(len(workers), 2)
        self.assertEqual(len({w["id"] for w in workers.values()}), 2)
        table = kadmire.analyse_files("corpus", out="dask_out", client=self.client, calibration_db=(100, 100))
        expected = corpus_support.folder_files("batch_out")
        got = corpus_support.folder_files("dask_out")
        self.assertEqual(sorted(got), sorted(expected))
        for name, content in got.items():
            self.assertEqual(content, expected[name], name)
        corpus_support.assert_table_is_summary(self, table, os.path.join("batch_out", "summary.csv"))
        pandas.testing.assert_frame_equal(table, kadmire.read_summary(os.path.join("batch_out", "summary.csv")))
        # Both workers took files.
        self.assertEqual(len(self.client.run(os.getpid)), 2)

    def test_without_out(self):
        table = kadmire.analyse_files("corpus", client=self.client, calibration_db=(100, 100), threads=2)
        pandas.testing.assert_frame_equal(table, kadmire.read_summary(os.path.join("batch_out", "summary.csv")))

    def test_a_task_that_fails_is_its_files_row(self):
        victim = "corpus/b/mono_44k.wav"

        # On the workers only, the module's analysis of one file fails as a worker can (memory,
        # a lost connection): the task raises instead of returning a row.
        def break_one(path):
            import os
            import kadmire._files as files
            real = files._kadmire.batch_analyse

            def failing(setup, file, threads):
                if os.fsdecode(file[0]) == path:  # the path crosses as bytes
                    raise MemoryError("the worker ran out of memory")
                return real(setup, file, threads)
            failing.real = real
            files._kadmire.batch_analyse = failing

        def mend():
            import kadmire._files as files
            files._kadmire.batch_analyse = getattr(files._kadmire.batch_analyse, "real",
                                                   files._kadmire.batch_analyse)

        self.client.run(break_one, victim)
        try:
            table = kadmire.analyse_files("corpus", client=self.client, calibration_db=(100, 100))
        finally:
            self.client.run(mend)
        expected = kadmire.read_summary(os.path.join("batch_out", "summary.csv"))
        self.assertEqual(list(table["file"]), list(expected["file"]))
        lost = table.index[table["file"] == victim][0]
        self.assertEqual(table["status"][lost], "failed")
        self.assertIn("MemoryError: the worker ran out of memory", table["error"][lost])
        self.assertEqual(table["calibration_source"][lost], "")
        self.assertTrue(table.drop(columns=["file", "calibration_source", "status", "error"]).iloc[lost].isna().all())
        pandas.testing.assert_frame_equal(table.drop(index=lost), expected.drop(index=lost))

    def test_the_readme_example(self):
        with open(os.path.join(support.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = re.search(r"^## Many files, many machines\n(.*?)^## ", readme, re.S | re.M)
        self.assertIsNotNone(section)
        blocks = re.findall(r"^```python\n(.*?)^```$", section.group(1), re.S | re.M)
        self.assertEqual(len(blocks), 1, "one Python example in the section")
        self.assertIn('out="results"', blocks[0])
        with open("readme_example.py", "w", encoding="utf-8") as f:
            f.write(blocks[0])
        run = subprocess.run([sys.executable, "readme_example.py"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("corpus/b/not_audio.wav", run.stdout)  # the failed row it prints
        self.assertIn("n5_sone", run.stdout)
        expected = corpus_support.folder_files("batch_out")
        got = corpus_support.folder_files("results")
        self.assertEqual(sorted(got), sorted(expected))
        for name, content in got.items():
            self.assertEqual(content, expected[name], name)


if __name__ == "__main__":
    unittest.main()
