// kadmire-table: the command as a user runs it.
#include "tests/report_fixtures.h"

namespace {

using namespace report_fixtures;

// ---------------------------------------------------------------------------------------
// The command as a user runs it

TEST(companion_command, help_and_usage_errors)
{
  const std::string dir = scratch_dir("table_usage");
  const run_result help = run_table({"-h"}, dir);
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at index 0, so a result of 0 means the text
  // starts with this line. The same prefix test is used for the error messages below.
  EXPECT_EQ(help.out.rfind("Usage: kadmire-table [--csv FILE] [--svg FILE] [--html FILE [--embed-audio]] [--phons] [--json] [--percentiles P,...] [REPORT | -]\n", 0),
            0u);
  EXPECT_NE(help.out.find("Exit status: 0 success, 1 unreadable input or not a KADMIRE report, 2 usage error."),
            std::string::npos);

  // A real report has to be in place: several cases name it as an output file, and the read at the
  // end of the test shows that none of them touched it.
  write_file(dir + "/r.txt", full_report(fake_rows(0, 3)));
  // Files such as a.txt, b.txt and x.txt are never created, yet status 2 is expected and not the 1
  // of an unreadable input. Mistakes in the arguments must therefore be found before any input is
  // opened. The cases with ./r.txt need r.txt and ./r.txt to count as one file, which a plain
  // comparison of the two strings would miss.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "kadmire-table: unknown option '--bogus'\n"},
      {{"a.txt", "b.txt"}, "kadmire-table: one report at a time: 'a.txt' and 'b.txt' given\n"},
      {{"--csv"}, "kadmire-table: option --csv needs a file name\n"},
      {{"--svg", "-", "--csv", "-", "r.txt"}, "kadmire-table: --csv and --svg name the same file '-'\n"},
      {{"--csv", "x", "--svg", "x", "r.txt"}, "kadmire-table: --csv and --svg name the same file 'x'\n"},
      {{"--html", "x", "--svg", "x", "r.txt"}, "kadmire-table: --svg and --html name the same file 'x'\n"},
      {{"--html", "r.txt", "r.txt"}, "kadmire-table: 'r.txt' is the report itself: choose another output file\n"},
      {{"--compare", "r.txt"}, "kadmire-table: option --compare needs two reports, A and B\n"},
      {{"--compare", "r.txt", "r.txt", "--csv", "x"}, "kadmire-table: --compare A B writes the page of two reports: give it with --html FILE alone\n"},
      {{"--embed-audio", "r.txt"}, "kadmire-table: --embed-audio puts the input file inside the page of --html, which is not given\n"},
      {{"--csv", "./r.txt", "r.txt"}, "kadmire-table: './r.txt' is the report itself: choose another output file\n"},
      // The page of a comparison over either report compared.
      {{"--html", "r.txt", "--compare", "x.txt", "r.txt"}, "kadmire-table: 'r.txt' is the report itself: choose another output file\n"},
      {{"--compare", "./r.txt", "x.txt", "--html", "r.txt"}, "kadmire-table: 'r.txt' is the report itself: choose another output file\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_table(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.message;
    // Only the start is compared, because the usage text follows the message on the same stream.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: kadmire-table"), std::string::npos);
    // Standard output stays empty, so a command reading from a pipe gets no usage text as data.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir + "/r.txt"), full_report(fake_rows(0, 3)));  // the report was not overwritten
}

// Each refusal here ends with status 1, which keeps a file that cannot be read or written apart
// from a mistake in the arguments, status 2. The messages name the file as the user typed it, or
// "standard input" when there is no name.
TEST(companion_command, refuses_bad_input_on_standard_error_with_status_1)
{
  const std::string dir = scratch_dir("table_bad");
  write_file(dir + "/notes.txt", "some notes\nmore\n");
  const run_result bad = run_table({"notes.txt", "--csv", "out.csv"}, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "kadmire-table: notes.txt, line 1: not a KADMIRE report: cannot read \"some notes\" (a report holds "
                     "a \"BOTH CHANNELS (STEREO)\" loudness table or the fixed listing)\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.csv"));  // nothing written from a refused report

  // With no arguments the command reads standard input. The lambda cuts the 30-row report just
  // before the label of row 20, so the text starts as a proper report and stops in mid-table. Were
  // that label not found, the whole report would be passed on and the status check below would
  // fail.
  const run_result cut = run_table({}, dir, [] {
    const std::string whole = full_report(fake_rows(0, 30));
    return whole.substr(0, whole.find("   20:"));
  }());
  EXPECT_EQ(cut.status, 1);
  // The number of the last line depends on how long the fixture's heading is, so the comparison
  // stops just before it.
  EXPECT_EQ(cut.err.rfind("kadmire-table: standard input: the report ends after line ", 0), 0u) << cut.err;

  // The report itself is good here, so the failure can come only from the output path, whose
  // directory does not exist.
  write_file(dir + "/r.txt", full_report(fake_rows(0, 3)));
  const run_result unwritable = run_table({"r.txt", "--csv", "no/such/dir/x.csv"}, dir);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "kadmire-table: cannot create no/such/dir/x.csv: No such file or directory\n");

  const run_result missing = run_table({"nothing.txt"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kadmire-table: cannot open nothing.txt: No such file or directory\n");

  // A directory does exist, so the message for a missing file would mislead. The test asks for a
  // wording of its own.
  const run_result directory = run_table({"."}, dir);
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "kadmire-table: .: is a directory, not a report\n");
}

TEST(companion_command, writes_csv_svg_and_json_statistics_from_standard_input)
{
  const std::string dir = scratch_dir("table_outputs");
  const std::string text = full_report(fake_rows(0, 500), true);
  // One call covers both ways of giving a value, "--csv t.csv" and "--svg=t.svg", and the explicit
  // "-" for standard input.
  const run_result r = run_table({"--csv", "t.csv", "--svg=t.svg", "--json", "-"}, dir, text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json j = parse_json(r.out);
  const scanned_rows rows = scan_rows(text);
  std::vector<double> short_sone, short_phon;
  for (const auto& v : rows.v) {
    // In a scanned row, index 2 is the short-term loudness in sones and index 3 the same in phons.
    // Indices 4 and 5 hold the long-term pair.
    short_sone.push_back(v[2]);
    short_phon.push_back(v[3]);
  }
  EXPECT_EQ(j["input_file"].text, "in dir/tone CdB(100,90).wav");
  EXPECT_EQ(j["calibration_db"]["right"].number, 90.0);
  EXPECT_EQ(j["filters"]["right"].text, "none");
  EXPECT_EQ(j["levels_db"]["left"]["active"].number, -6.6);
  EXPECT_EQ(j["window"]["rows"].number, 500.0);
  EXPECT_EQ(j["window"]["last_ms"].number, 499.0);
  // By the definition the command prints, at most 5 % of the rows may exceed N5. With 500 rows
  // that is 25, so for distinct values N5 is the 26th largest and N10 the 51st largest.
  EXPECT_DOUBLE_EQ(j["N5"]["short_term_sone"].number, brute_exceeded(short_sone, 5));
  EXPECT_DOUBLE_EQ(j["N10"]["short_term_sone"].number, brute_exceeded(short_sone, 10));
  EXPECT_DOUBLE_EQ(j["N5"]["short_term_phon"].number, brute_exceeded(short_phon, 5));
  // max_element returns the first of equal maxima, so when rows tie the command has to report the
  // earliest time.
  const auto top = std::max_element(short_sone.begin(), short_sone.end());
  EXPECT_DOUBLE_EQ(j["maximum"]["short_term_sone"]["value"].number, *top);
  // The index of the row serves as its time only because these rows start at 0 ms and are 1 ms
  // apart. The test on program output looks the time up in the rows instead.
  EXPECT_EQ(j["maximum"]["short_term_sone"]["time_ms"].number, static_cast<double>(top - short_sone.begin()));
  EXPECT_NE(j["percentile_definition"].text.find("nearest rank"), std::string::npos);

  // 500 rows and the record of column names.
  EXPECT_EQ(parse_csv(read_file(dir + "/t.csv")).records.size(), 501u);
  const xml_check x = check_xml(read_file(dir + "/t.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  EXPECT_EQ(polylines_of(x).size(), 3u);

  // The table form names the window and the definition.
  const run_result t = run_table({}, dir, text);
  ASSERT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("window: 0 ms to 499 ms, 500 rows of 1 ms (0.500 s)\n"), std::string::npos) << t.out;
  // The expected line is built with the column widths of the table, so a change of padding or of
  // the two decimals breaks this check even if the value is right.
  EXPECT_NE(t.out.find(printf_text("%-10s %-11s %9s  %-4s  %8s\n", "N5", "short-term",
                                   printf_text("%.2f", brute_exceeded(short_sone, 5)).c_str(), "sone", "-")),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("N5 (N10): the smallest short-term value that at most 5 % (10 %) of the rows exceed"),
            std::string::npos);
}

TEST(companion_command, more_percentiles_and_the_mean_when_asked)
{
  const std::string dir = scratch_dir("table_percentiles");
  const std::string text = full_report(fake_rows(0, 700), false);
  std::vector<double> short_sone, short_phon;
  for (const auto& v : scan_rows(text).v) {
    short_sone.push_back(v[2]);
    short_phon.push_back(v[3]);
  }
  double sum = 0.0;
  for (double v : short_sone) sum += v;
  const double mean = sum / static_cast<double>(short_sone.size());

  // The list is out of order on purpose and holds both limits. By the definition N0 is the largest
  // value, which no row exceeds, and N100 the smallest. N5 over 700 rows lets 35 rows lie above
  // it.
  const run_result r = run_table({"--json", "--percentiles", "50,0,100,5", "-"}, dir, text);
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = parse_json(r.out);
  for (int p : {0, 5, 50, 100}) {
    SCOPED_TRACE(p);
    std::string name(1, 'N');
    name += std::to_string(p);
    EXPECT_DOUBLE_EQ(j[name]["short_term_sone"].number, brute_exceeded(short_sone, p));
    EXPECT_DOUBLE_EQ(j[name]["short_term_phon"].number, brute_exceeded(short_phon, p));
  }
  // The tolerance is half a unit of the fourth decimal, which allows for a mean rounded to four
  // decimals, as the table form below prints it.
  EXPECT_NEAR(j["mean_short_term_sone"].number, mean, 0.5e-4);
  // 5 was there already: it is not written twice.
  EXPECT_EQ(r.out.find("\"N5\""), r.out.rfind("\"N5\""));

  const run_result t = run_table({"--percentiles=90", "-"}, dir, text);
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find(printf_text("%-10s %-11s %9s  %-4s  %8s\n", "N90", "short-term",
                                   printf_text("%.2f", brute_exceeded(short_sone, 90)).c_str(), "sone", "-")),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find(printf_text("%-10s %-11s %9s  %-4s  %8s\n", "mean", "short-term",
                                   printf_text("%.4f", mean).c_str(), "sone", "-")),
            std::string::npos)
      << t.out;

  // Without the option the statistics hold N5 and N10 only; a bad list is a usage error.
  const run_result plain = run_table({"--json", "-"}, dir, text);
  EXPECT_EQ(plain.out.find("mean_short_term_sone"), std::string::npos);
  // The bad lists are a repeated value, a value above 100, a negative one, an empty item at either
  // end and a word. Repeating 50 within the list is an error, whereas naming 5, which is reported
  // anyway, was accepted above.
  for (const char* bad : {"50,50", "101", "-1", "5,", ",5", "x"}) {
    SCOPED_TRACE(bad);
    // The list is passed as an argument of its own, so "-1" must be taken as the value of
    // --percentiles and not as an unknown option: the message expected is the one about percents.
    const run_result u = run_table({"--percentiles", bad, "-"}, dir, text);
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("--percentiles needs whole percents from 0 to 100"), std::string::npos) << u.err;
  }
}

// An empty table is a valid report: the status is 0, the remark goes to standard error, and the
// output files are still written, only without data.
TEST(companion_command, a_report_without_rows_is_read_and_said_to_be_empty)
{
  const std::string dir = scratch_dir("table_empty");
  write_file(dir + "/r.txt", full_report({}));
  const run_result r = run_table({"r.txt", "--json", "--csv", "e.csv", "--svg", "e.svg"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the report has no rows"), std::string::npos);
  const json j = parse_json(r.out);
  EXPECT_EQ(j["window"]["rows"].number, 0.0);
  // The value has to be null and not 0, since 0 sone would read as a measured loudness.
  EXPECT_EQ(j["N5"]["short_term_sone"].kind, json::null_v);
  EXPECT_EQ(j["maximum"]["long_term_phon"].kind, json::null_v);
  EXPECT_EQ(parse_csv(read_file(dir + "/e.csv")).records.size(), 1u);  // the column names only
  const xml_check x = check_xml(read_file(dir + "/e.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  // at() throws when the attribute is missing, so a polyline without a point count fails the test
  // too.
  for (const auto& l : polylines_of(x)) EXPECT_EQ(l.attrs.at("data-points"), "0");

  const run_result t = run_table({"r.txt"}, dir);
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("window: the report has no rows"), std::string::npos);
}

// The listing carries phon levels but no sones. The sone statistics are therefore null, and the
// plot has one curve in phons where the full report gives three.
TEST(companion_command, the_fixed_listing_gives_short_term_levels_and_a_phon_plot)
{
  const std::string dir = scratch_dir("table_listing");
  write_file(dir + "/l.txt", listing(200));
  const run_result r = run_table({"l.txt", "--svg", "l.svg", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the plot shows phons"), std::string::npos);
  const json j = parse_json(r.out);
  EXPECT_EQ(j["report_form"].text, "fixed_listing");
  // The listing starts at 400 ms, not at 0, so the window must take its start from the rows.
  EXPECT_EQ(j["window"]["first_ms"].number, 400.0);
  EXPECT_EQ(j["N5"]["short_term_sone"].kind, json::null_v);
  EXPECT_EQ(j["N5"]["short_term_phon"].kind, json::number_v);
  const xml_check x = check_xml(read_file(dir + "/l.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  ASSERT_EQ(polylines_of(x).size(), 1u);
  EXPECT_EQ(points_of(polylines_of(x)[0]).size(), 200u);
}

// ---------------------------------------------------------------------------------------
// On the reports the program prints

// 620 ms of stereo sound: 100 ms of silence, then a 1 kHz tone on the left and a 500 Hz
// tone on the right, both swelling and fading four times a second, so that the loudness
// varies and N5, N10 and the maxima differ.
std::string swelling_tones_wav()
{
  std::vector<int16_t> samples;
  // 32000 * 62 / 100 is 19840 frames, or 620 ms. The product is formed first, so the integer
  // division loses nothing.
  for (int i = 0; i < 32000 * 62 / 100; ++i) {
    const double t = i / 32000.0;
    // After the silence the envelope runs between 0.1 and 1.0. At t = 0.1 the cosine is 1, giving
    // 0.55 - 0.45 = 0.1; half a cycle later, at t = 0.225, it is -1, giving 1.0. The peak
    // amplitudes are thus the full 6000 and 3000, well inside 16 bits.
    const double envelope = t < 0.1 ? 0.0 : 0.55 - 0.45 * std::cos(2 * M_PI * 4.0 * (t - 0.1));
    // Samples are interleaved, left before right, so the order of these two calls decides which
    // channel gets which tone.
    samples.push_back(static_cast<int16_t>(std::lround(6000.0 * envelope * std::sin(2 * M_PI * 1000.0 * t))));
    samples.push_back(static_cast<int16_t>(std::lround(3000.0 * envelope * std::sin(2 * M_PI * 500.0 * t))));
  }
  return wav_bytes(2, 32000, samples);
}

// The program's report of tone.wav with these extra options, or nothing when it printed
// no loudness table (or, with -4, no fixed listing).
std::optional<std::string> program_report(const std::string& dir, std::vector<std::string> extra)
{
  // The caller must have written tone.wav into dir beforehand. The two calibration values differ
  // so that a swap of left and right shows up in the statistics.
  std::vector<std::string> args = {"-i", "tone.wav", "-F", "(none,none)", "-c", "(90,80)"};
  args.insert(args.end(), extra.begin(), extra.end());
  const run_result r = run_kadmire(args, dir);
  // An ASSERT macro returns without a value and cannot be used in a function that returns one. The
  // check therefore only records the failure, and callers stop by asserting on the optional.
  EXPECT_EQ(r.status, 0) << r.err;
  const bool fixed = std::find(extra.begin(), extra.end(), "-4") != extra.end();
  // The fixed listing has no title to look for. It is recognised by a line holding the count 200,
  // followed at once by the row for 400 ms.
  if (r.out.find(fixed ? "\n200\n  400, " : "BOTH CHANNELS (STEREO)") == std::string::npos) return std::nullopt;
  return r.out;
}

// The order of the rows is kept, so an index into the result is also an index into rows.ms. The
// look-up of the time of a maximum relies on this.
std::vector<double> column_of_rows(const scanned_rows& rows, std::size_t col)
{
  std::vector<double> v;
  for (const auto& r : rows.v) v.push_back(r[col]);
  return v;
}

TEST(companion_on_program_output, csv_statistics_and_plot_agree_with_the_report)
{
  const std::string dir = scratch_dir("table_program");
  write_file(dir + "/tone.wav", swelling_tones_wav());
  const auto report = program_report(dir, {"-e", "300"});
  ASSERT_TRUE(report) << "the program printed no loudness table";
  write_file(dir + "/run.txt", *report);

  const run_result r = run_table({"run.txt", "--csv", "run.csv", "--svg", "run.svg", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const scanned_rows rows = scan_rows(*report);
  ASSERT_EQ(rows.ms.size(), 300u);  // -e 300: rows 0 to 299
  ASSERT_EQ(rows.ms.front(), 0);

  // CSV: the report's numbers, digit for digit.
  const csv_text csv = parse_csv(read_file(dir + "/run.csv"));
  ASSERT_EQ(csv.records.size(), rows.ms.size() + 1);
  for (std::size_t k = 0; k < rows.ms.size(); ++k) {
    EXPECT_EQ(csv.records[k + 1][0], std::to_string(rows.ms[k]));
    // The fields are compared as text, so 1.5 in place of 1.50 would fail. The record index is
    // shifted by one for the column names, the field index by one for the time column.
    for (std::size_t c = 0; c < 6; ++c) ASSERT_EQ(csv.records[k + 1][c + 1], rows.text[k][c]) << "row " << k;
  }

  // Statistics, against the rows read here.
  const json j = parse_json(r.out);
  EXPECT_EQ(j["input_file"].text, "tone.wav");
  EXPECT_EQ(j["calibration_db"]["left"].number, 90.0);
  EXPECT_EQ(j["calibration_db"]["right"].number, 80.0);
  EXPECT_EQ(j["filters"]["left"].text, "none");
  double peak_left = 0;
  ASSERT_EQ(std::sscanf(report->c_str() + report->find("SIG InstPeakLevelMeasure"), "SIG InstPeakLevelMeasure %lf",
                        &peak_left), 1);
  EXPECT_EQ(j["levels_db"]["left"]["peak"].number, peak_left);
  // 20 log10(6000 / 32768) is about -14.75 dB, the peak of the left tone relative to full scale.
  // This ties the printed level to the sound that was generated, not just to the report.
  EXPECT_NEAR(peak_left, 20 * std::log10(6000.0 / 32768.0), 0.1);
  EXPECT_EQ(j["window"]["rows"].number, static_cast<double>(rows.ms.size()));
  const char* names[4] = {"short_term_sone", "short_term_phon", "long_term_sone", "long_term_phon"};
  // These are the indices into a scanned row, in the order of the names above. The short-term pair
  // comes first so that the percentile loop can stop after two.
  const std::size_t cols[4] = {2, 3, 4, 5};
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> v = column_of_rows(rows, cols[k]);
    const auto top = std::max_element(v.begin(), v.end());
    EXPECT_EQ(j["maximum"][names[k]]["value"].number, *top) << names[k];
    EXPECT_EQ(j["maximum"][names[k]]["time_ms"].number, static_cast<double>(rows.ms[static_cast<std::size_t>(top - v.begin())]));
  }
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> v = column_of_rows(rows, cols[k]);
    // With 300 rows, 15 may lie above N5 and 30 above N10. For distinct values these are the 16th
    // and the 31st largest.
    EXPECT_EQ(j["N5"][names[k]].number, brute_exceeded(v, 5)) << names[k];
    EXPECT_EQ(j["N10"][names[k]].number, brute_exceeded(v, 10)) << names[k];
  }
  // Were the loudness constant, the maximum, N5 and N10 would coincide and a wrong rank would pass
  // unnoticed.
  EXPECT_GT(j["maximum"]["short_term_sone"]["value"].number, j["N10"]["short_term_sone"].number);  // the sound varies

  // SVG: one polyline per series, one point per row.
  const xml_check x = check_xml(read_file(dir + "/run.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  const auto lines = polylines_of(x);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(points_of(l).size(), rows.ms.size());

  // The same report on standard input, as in kadmire -i x.wav | kadmire-table.
  const run_result piped = run_table({"--json"}, dir, *report);
  EXPECT_EQ(piped.status, 0);
  // The first run read a named file and wrote a CSV and an SVG as well. Equal output shows that
  // the statistics depend neither on the name of the report nor on those options.
  EXPECT_EQ(piped.out, r.out);

  // A verbose run prints many more lines before the table, and the same table.
  const auto verbose = program_report(dir, {"-e", "300", "-v"});
  ASSERT_TRUE(verbose);
  const run_result v = run_table({"--json"}, dir, *verbose);
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, r.out);
}

TEST(companion_on_program_output, no_rows_and_the_fixed_listing)
{
  const std::string dir = scratch_dir("table_program_forms");
  write_file(dir + "/tone.wav", swelling_tones_wav());
  // Even with no rows the title of the table must be printed, since program_report returns a value
  // only when it finds it.
  const auto empty = program_report(dir, {"-e", "0"});
  ASSERT_TRUE(empty) << "the program printed no loudness table";
  const run_result e = run_table({"--json"}, dir, *empty);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find("the report has no rows"), std::string::npos);
  EXPECT_EQ(parse_json(e.out)["window"]["rows"].number, 0.0);

  const auto fixed = program_report(dir, {"-4", "-e", "600"});
  ASSERT_TRUE(fixed);
  const run_result f = run_table({"--json", "--svg", "f.svg"}, dir, *fixed);
  ASSERT_EQ(f.status, 0) << f.err;
  std::vector<double> levels;
  for (const auto& line : lines_of(*fixed)) {
    int ms = 0;
    double phon = 0;
    // Both numbers must be read for a line to count as a row. The line with only the count 200
    // yields one number and is skipped, and %d passes over the indentation of the rows.
    if (std::sscanf(line.c_str(), "%d, %lf", &ms, &phon) == 2) levels.push_back(phon);
  }
  // The exact count also guards the scan itself: another line of the form "number, number" would
  // make it 201.
  ASSERT_EQ(levels.size(), 200u);
  const json j = parse_json(f.out);
  EXPECT_EQ(j["report_form"].text, "fixed_listing");
  // Of 200 levels, 10 may exceed N5 and 20 may exceed N10.
  EXPECT_EQ(j["N5"]["short_term_phon"].number, brute_exceeded(levels, 5));
  EXPECT_EQ(j["N10"]["short_term_phon"].number, brute_exceeded(levels, 10));
  EXPECT_EQ(j["maximum"]["short_term_phon"]["value"].number, *std::max_element(levels.begin(), levels.end()));
  const xml_check x = check_xml(read_file(dir + "/f.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  ASSERT_EQ(polylines_of(x).size(), 1u);
  EXPECT_EQ(points_of(polylines_of(x)[0]).size(), 200u);
}

}  // namespace

// An output named "-" goes to standard output in place of the statistics: the CSV there is the
// file --csv FILE writes.
TEST(table_command, an_output_named_dash_goes_to_standard_output)
{
  const std::string dir = scratch_dir("table_dash");
  write_file(dir + "/r.txt", full_report(fake_rows(0, 40)));
  // The run that writes a file comes first and supplies the text that the output of the dash run
  // is compared with.
  const run_result file = run_table({"--csv", "x.csv", "r.txt"}, dir);
  ASSERT_EQ(file.status, 0) << file.err;
  const run_result dash = run_table({"--csv", "-", "r.txt"}, dir);
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.err, "");
  // Comparing the whole output, not just its start, rules out statistics before or after the CSV.
  EXPECT_EQ(dash.out, read_file(dir + "/x.csv"));
  const run_result svg = run_table({"--svg=-", "r.txt"}, dir);
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u) << svg.out.substr(0, 80);
  EXPECT_EQ(svg.out.find("N5"), std::string::npos) << "the statistics were printed too";
}
