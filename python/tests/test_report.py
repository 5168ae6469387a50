"""The module's numbers equal those of the command line's report for the same input and settings,
to the digits the report prints; N5 and N10 equal kadmire-table's on that report."""

import os
import tempfile
import unittest

import numpy as np

import kadmire
import support


class ReportIdentity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.speech = os.path.join(cls.folder.name, "speech.wav")
        cls.speech_samples = support.speech_like()
        support.write_wav(cls.speech, cls.speech_samples)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check_same_numbers(self, result, report):
        self.assertGreater(len(report.rows), 0)
        self.assertEqual(len(result), len(report.rows))
        printed = support.printed_rows(result)
        for mine, theirs in zip(printed, report.rows):
            self.assertEqual(mine, theirs)
        self.assertEqual([f.format(v) for f, v in zip(support.MAXIMUM_FORMATS,
                                                       (m.value for m in result.maxima))], report.maximum)
        self.assertEqual(len(report.levels), 2)
        for mine, theirs in zip(result.levels, report.levels):
            self.assertEqual([f"{mine.peak_db:.1f}", f"{mine.rms_db:.1f}", f"{mine.active_db:.1f}"], theirs)
        # The time of each maximum is the first frame that reaches it.
        for name, m in result.maxima._asdict().items():
            series = getattr(result, name)
            self.assertEqual(m.value, series.max())
            self.assertEqual(m.time_ms, int(result.time_ms[np.argmax(series)]))

    def check_statistics(self, result, report):
        stats = support.table_statistics(report.text)
        self.assertEqual(f"{result.n5:.2f}", stats[("N5", "short-term", "sone")])
        self.assertEqual(f"{result.n10:.2f}", stats[("N10", "short-term", "sone")])
        self.assertEqual(f"{result.n5_phon:.2f}", stats[("N5", "short-term", "phon")])
        self.assertEqual(f"{result.n10_phon:.2f}", stats[("N10", "short-term", "phon")])

    def test_bundled_example_with_its_calibration_tag(self):
        support.need_programs(self)
        report = support.run_program(support.EXAMPLE)
        result = kadmire.analyse_file(support.EXAMPLE)
        self.assertEqual(result.settings["calibration_db"], (100.0, 100.0))
        self.assertTrue(result.input.program_format)  # read as the program reads it
        self.check_same_numbers(result, report)
        self.check_statistics(result, report)
        # The example is a 70 dB tone: 8.54 sones heard diffuse-field at its steady part.
        self.assertAlmostEqual(result.maxima.short_term_sone.value, 8.54, delta=0.005)

    def test_speech_like_signal_in_settings_of_the_command_line(self):
        support.need_programs(self)
        cases = [
            # (program options, module keywords)
            (["-c", "(90,80)", "-F", "(ff.32k,df.32k)", "-x", "50"],
             dict(calibration_db=(90.0, 80.0), filters=("ff.32k", "df.32k"), discard_db=50.0)),
            (["-c", "(75,85)", "-F", "(none,none)", "-e", "700"],
             dict(calibration_db=(75, 85), filters=None, end_ms=700)),
        ]
        for options, keywords in cases:
            with self.subTest(options=options):
                report = support.run_program(self.speech, *options)
                from_file = kadmire.analyse_file(self.speech, **keywords)
                self.check_same_numbers(from_file, report)
                self.check_statistics(from_file, report)
                from_array = kadmire.analyse(self.speech_samples, **keywords)
                for name in ("time_ms",) + kadmire.SERIES:
                    np.testing.assert_array_equal(getattr(from_array, name), getattr(from_file, name))


class Statistics(unittest.TestCase):
    def test_nearest_rank_of_the_sorted_values(self):
        # Values 1..20 in shuffled order: at most 5 % (one value) may exceed N5, so N5 is 19;
        # at most 10 % (two values) may exceed N10, so N10 is 18.
        values = np.random.default_rng(1).permutation(np.arange(1.0, 21.0))
        self.assertEqual(kadmire.exceeded_percentile(values, 5), 19.0)
        self.assertEqual(kadmire.exceeded_percentile(values, 10), 18.0)
        # Fewer than 20 values: the rank floor(5 n / 100) is 0, the largest value.
        self.assertEqual(kadmire.exceeded_percentile([3.0, 1.0, 2.0], 5), 3.0)
        self.assertTrue(np.isnan(kadmire.exceeded_percentile([], 5)))
        # Ties: the value itself, whatever its count.
        self.assertEqual(kadmire.exceeded_percentile([2.0] * 50 + [1.0] * 50, 10), 2.0)


if __name__ == "__main__":
    unittest.main()
