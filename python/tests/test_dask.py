"""analyse_files over a Dask cluster (a distributed.LocalCluster of two worker processes): the
same outputs and table as kadmire-batch on the same folder, and a task that fails on its worker
as its file's failed row, the other files' rows untouched."""

import os
import tempfile
import unittest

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
            import kadmire._files as files
            real = files._kadmire.batch_analyse

            def failing(setup, file, threads):
                if file[0] == path:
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


if __name__ == "__main__":
    unittest.main()
