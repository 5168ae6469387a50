// The report's formats: reading reports, statistics, CSV and SVG output.
#include "tests/report_fixtures.h"

#include "report/html_page.h"
#include "report/page_reader.h"
#include "report/series_csv.h"

#include <cstring>
#include <random>

namespace {

using namespace report_fixtures;

// ---------------------------------------------------------------------------------------
// Reading reports

// The CSV of a report read back (as kadmire-table --compare and kadmire-batch --compare read
// the CSVs they compare): the report's rows, as it printed them, and its input's name; and the
// faults, each with its line.
TEST(series_csv_reader, reads_back_the_rows_of_the_report_and_refuses_what_is_not_a_whole_series)
{
  // The rows run from 17 ms to 266 ms, so a reader that assumed a start at 0 would fail the check
  // of first_ms.
  const std::string text = full_report(fake_rows(17, 250));
  const kadmire_report report = read_ok(text);
  std::ostringstream csv;
  write_csv(csv, report, "tone");
  // The same CSV goes through both entries: read_series_csv, which is told what it gets, and
  // read_report_or_series, which has to recognise the series from its text. Each turn has a new
  // stream and a new report, so nothing is left over from the first reading.
  for (const bool detected : {false, true}) {
    std::istringstream in(csv.str());
    kadmire_report back;
    const auto error = detected ? read_report_or_series(in, back) : read_series_csv(in, back);
    ASSERT_FALSE(error) << error->line << ": " << error->message;
    EXPECT_EQ(back.first_ms, 17);
    EXPECT_EQ(back.input_file, report.input_file);
    EXPECT_EQ(back.values, report.values);
  }
  {
    // A report is still read as one.
    std::istringstream in(text);
    kadmire_report back;
    EXPECT_FALSE(read_report_or_series(in, back));
    EXPECT_EQ(back.values, report.values);
  }
  const std::string whole = csv.str();
  // The first find lands on the line of column names, the inner one on that line's end, the outer
  // one on the end of the row for 17 ms. second_row is therefore where the row for 18 ms begins,
  // and whole.substr(0, second_row) is a sound CSV of one row to which a faulty one can be added.
  const std::size_t header = whole.find("time_ms,");
  const std::size_t second_row = whole.find('\n', whole.find('\n', header) + 1) + 1;
  // A line of 0 means here that the line number is not checked, and an empty starts accepts
  // whatever message comes. The added rows carry 18 as their time, the millisecond due after 17,
  // so that the fault met is the one in their fields; only the row with 9999 breaks the sequence.
  const struct {
    std::string text;
    int line;
    std::string starts;
  } faults[] = {
      {"time_ms,a\n1,2\n", 1, "not a KADMIRE loudness time series"},
      {whole.substr(0, header), 0, "no column names"},
      {whole.substr(0, header) + "time_ms,instantaneous_sone\n", 0, ""},
      {whole.substr(0, second_row) + "9999,1,2,3,4,5,6\n", 0, "the rows are not consecutive milliseconds (9999 after 17)"},
      {whole.substr(0, second_row) + "18,1,x,3,4,5,6\n", 0, "the instantaneous_phon field is not a number"},
      {whole.substr(0, second_row) + "18,1,2,3\n", 0, "a row of 4 fields, not 7"},
  };
  for (const auto& f : faults) {
    std::istringstream in(f.text);
    kadmire_report back;
    const auto error = read_series_csv(in, back);
    // Only the last 60 characters are shown on failure, since the fault is at the end of the long
    // texts.
    ASSERT_TRUE(error) << f.text.substr(f.text.size() > 60 ? f.text.size() - 60 : 0);
    if (f.line > 0) {
      EXPECT_EQ(error->line, f.line);
    }
    // rfind with position 0 can match only at the very start, so this is a test of the prefix; the
    // message may go on after it.
    EXPECT_EQ(error->message.rfind(f.starts, 0), 0u) << error->message;
  }
}

// A page's heat maps read back (as kadmire-batch --compare reads two runs' pages): the grid,
// the stage, the columns of each ear as written, whatever the title holds; a page without
// them, and a text that is no page, say so.
TEST(page_reader, reads_back_the_heat_maps_a_page_was_written_with)
{
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(0.0f, 3.0f);
  recording_page page;
  page.title = "a \"quoted\" <title> & more";
  page.first_ms = 40;
  page.series = {{"short-term", "both ears", "sone", 2, std::vector<double>(7000, 1.0)}};
  page.cams = {1.75, 2.0, 2.25};
  page.hz = {50.5, 60.25, 70.125};
  page.pattern_stage = "after the inhibition by the other ear";
  // Two frames share a column, so 7000 frames make 3500 columns. With the three cams values that
  // is 3500 * 3 = 10500 cells for each ear, the size given to the patterns below. The spoiled
  // texts further down also count on these numbers, hence the ASSERT.
  page.frames_per_column = pattern_frames_per_column(7000);
  ASSERT_EQ(page.frames_per_column, 2u);
  for (const char* who : {"left ear", "right ear"}) {
    page_pattern p{who, std::vector<float>(3500 * 3)};
    for (float& v : p.columns) v = value(random);
    page.patterns.push_back(std::move(p));
  }
  std::ostringstream out;
  write_recording_page(out, page);
  std::istringstream in(out.str());
  std::string why;
  const auto maps = read_page_heat_maps(in, why);
  ASSERT_TRUE(maps) << why;
  EXPECT_EQ(maps->first_ms, 40);
  EXPECT_EQ(maps->frames, 7000u);
  EXPECT_EQ(maps->stage, page.pattern_stage);
  EXPECT_EQ(maps->cams, page.cams);
  EXPECT_EQ(maps->hz, page.hz);
  EXPECT_EQ(maps->frames_per_column, 2u);
  ASSERT_EQ(maps->ears.size(), 2u);
  for (std::size_t e = 0; e < 2; ++e) {
    EXPECT_EQ(maps->ears[e].who, page.patterns[e].who);
    // A float widens to double without change, so equality demands the exact value of every float
    // back from the page's text. A page written with too few digits would fail here.
    EXPECT_EQ(maps->ears[e].columns, std::vector<double>(page.patterns[e].columns.begin(), page.patterns[e].columns.end()));
  }

  // Counts that are not the writer's, that do not fit, or that ask for far more cells than the
  // data can hold, are no page of ours: refused before anything is cast or made of them.
  const std::string written = out.str();
  // Each entry spoils one number and leaves the rest as written. 3501 columns, for instance, are
  // one more than 7000 frames at two to a column give, while 1e30 and 1e300 lie beyond the range
  // of the integer types.
  const struct {
    const char* was;
    const char* is;
  } spoiled[] = {{"\"columns\":3500", "\"columns\":1e30"},
                 {"\"columns\":3500", "\"columns\":3501"},
                 {",\"frames\":7000", ",\"frames\":1e300"},
                 {"\"frames_per_column\":2", "\"frames_per_column\":1.5"},
                 {",\"first_ms\":40", ",\"first_ms\":-1e300"},
                 {",\"frames\":7000", ",\"frames\":-7000"}};
  for (const auto& c : spoiled) {
    std::string text = written;
    // The text to spoil must occur exactly once. If it were absent, nothing could be replaced, and
    // if it occurred twice, the edit might hit another place than the one meant; the case would
    // then prove nothing about its field.
    const std::size_t at = text.find(c.was);
    ASSERT_NE(at, std::string::npos) << c.was;
    ASSERT_EQ(text.find(c.was, at + 1), std::string::npos) << c.was;
    text.replace(at, std::strlen(c.was), c.is);
    std::istringstream spoiled_in(text);
    EXPECT_FALSE(read_page_heat_maps(spoiled_in, why)) << c.is;
    EXPECT_EQ(why, "not a recording's page of this version") << c.is;
  }
  {
    // A trillion frames in columns of one, as the writer would count them, over the data of
    // 3500 columns: no cells are made for them (some twelve terabytes).
    std::string text = written;
    // Both places are changed together so that the counts agree with each other: 1000000000000
    // frames at one to a column are as many columns. A check of frames against columns passes, and
    // only a comparison with the amount of data present can refuse the page.
    for (const auto& [was, is] : {std::pair{",\"frames\":7000", ",\"frames\":1000000000000"},
                                  std::pair{"\"frames_per_column\":2,\"columns\":3500",
                                            "\"frames_per_column\":1,\"columns\":1000000000000"}}) {
      const std::size_t at = text.find(was);
      ASSERT_NE(at, std::string::npos) << was;
      text.replace(at, std::strlen(was), is);
    }
    std::istringstream spoiled_in(text);
    EXPECT_FALSE(read_page_heat_maps(spoiled_in, why));
    EXPECT_EQ(why, "not a recording's page of this version");
  }

  // Without patterns the text is still a page of the writer's, so the reason must differ from the
  // one given for a foreign text.
  page.patterns.clear();
  std::ostringstream plain;
  write_recording_page(plain, page);
  std::istringstream plain_in(plain.str());
  EXPECT_FALSE(read_page_heat_maps(plain_in, why));
  EXPECT_EQ(why, "the page holds no specific loudness");
  std::istringstream text("<html>not one of ours</html>");
  EXPECT_FALSE(read_page_heat_maps(text, why));
  EXPECT_EQ(why, "not a recording's page of this version");
}

TEST(companion_reader, reads_every_row_and_the_settings_before_the_table)
{
  // The verbose lines must change nothing: both turns are held to the same rows and the same
  // settings.
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "with verbose lines" : "plain");
    const std::string text = full_report(fake_rows(17, 250), noise);
    const kadmire_report r = read_ok(text);
    // The expected values are scanned from the printed text, not taken from fake_rows, so they
    // carry the rounding of the print and can be compared with ==.
    const scanned_rows expected = scan_rows(text);
    ASSERT_EQ(expected.ms.size(), 250u);
    EXPECT_EQ(r.form, report_form::table);
    ASSERT_EQ(r.row_count(), 250u);
    EXPECT_EQ(r.first_ms, 17);
    // 250 rows from 17 ms end at 17 + 250 - 1 = 266 ms.
    EXPECT_EQ(r.last_ms(), 266);
    // Column numbers start at 1 for the values, because 0 is the time; the scanned values are
    // indexed from 0, hence col - 1.
    for (std::size_t k = 0; k < expected.ms.size(); ++k)
      for (int col = 1; col < column_count; ++col)
        ASSERT_EQ(r.series(col)[k], expected.v[k][static_cast<std::size_t>(col - 1)]) << "row " << k << " column " << col;
    ASSERT_TRUE(r.input_file);
    EXPECT_EQ(*r.input_file, "in dir/tone CdB(100,90).wav");
    EXPECT_EQ(r.calibration_db[0], 100);
    EXPECT_EQ(r.calibration_db[1], 90);
    // The levels are kept as the text that was printed, so \"-6.0\" keeps its decimal, while the
    // calibrations are compared as numbers.
    EXPECT_EQ(r.peak_db[0], "-6.0");
    EXPECT_EQ(r.rms_db[0], "-9.0");
    EXPECT_EQ(r.active_db[0], "-6.6");
    EXPECT_EQ(r.peak_db[1], "-99999.0");
    EXPECT_EQ(r.filter_name[0], "df.32k");
    // An empty name is what a channel without a filter gives; the CSV writes it as \"none\".
    EXPECT_EQ(r.filter_name[1], "");
    ASSERT_EQ(r.clipping_lines[0].size(), 1u);
    // The figures belong together: 20 * log10(40000 / 32768) is 1.73 dB over the 16-bit full
    // scale.
    EXPECT_NE(r.clipping_lines[0][0].find("3 overflows,  maximum 40000.0 =   1.73 dB"), std::string::npos);
    EXPECT_TRUE(r.clipping_lines[1].empty());
  }
}

TEST(companion_reader, reads_a_report_without_rows_and_a_table_cut_from_its_report)
{
  // A table without rows is still a whole report, not an error, and the settings before it are
  // read as usual.
  const kadmire_report empty = read_ok(full_report({}));
  EXPECT_EQ(empty.row_count(), 0u);
  EXPECT_EQ(empty.calibration_db[1], 90);

  // The table alone, with Windows line ends: the settings are then unknown.
  std::string crlf;
  for (const auto& line : lines_of(table(fake_rows(0, 5)))) crlf += line + "\r\n";
  const kadmire_report alone = read_ok(crlf);
  EXPECT_EQ(alone.row_count(), 5u);
  EXPECT_FALSE(alone.input_file);
  EXPECT_FALSE(alone.calibration_db[0]);
}

TEST(companion_reader, reads_the_fixed_listing_as_short_term_levels_only)
{
  const std::string text = "(df.32k,df.32k)\nFIR filtering left  channel using df.32k coeffts\n"
                           "FIR filtering right channel using df.32k coeffts\n" + listing(200);
  // The listing holds a single column, the short-term phons, for the 200 ms from 400 to 599. The
  // other columns must be reported as absent, not as zeros.
  const kadmire_report r = read_ok(text);
  EXPECT_EQ(r.form, report_form::fixed_listing);
  ASSERT_EQ(r.row_count(), 200u);
  EXPECT_EQ(r.first_ms, 400);
  EXPECT_EQ(r.last_ms(), 599);
  EXPECT_TRUE(r.has_column(short_phon_col));
  EXPECT_FALSE(r.has_column(short_sone_col));
  EXPECT_FALSE(r.has_column(long_phon_col));
  // The tolerance is half a unit of the second decimal, the most that rounding to two decimals can
  // shift a value: at 400 ms the formula gives 30.0106, printed as 30.01.
  EXPECT_NEAR(r.series(short_phon_col)[0], 50.0 + 20.0 * std::sin(400 / 17.0), 0.005);
  EXPECT_EQ(r.filter_name[1], "df.32k");
}

struct refusal_case {
  const char* name;
  std::string text;
  int line;             // expected line of the fault; 0: not tied to a line
  const char* message;  // expected part of the message
};

// line_no counts from 1. The replacement must come without a line feed, since one is added to each
// line here; with its own it would put in an extra line and shift the numbers of all that follow.
std::string with_line_replaced(const std::string& text, int line_no, const std::string& replacement)
{
  auto lines = lines_of(text);
  lines[static_cast<std::size_t>(line_no - 1)] = replacement;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(companion_reader, refuses_what_is_not_a_whole_report_and_names_the_line)
{
  const std::string good = full_report(fake_rows(0, 40));
  const int row5 = line_number_of(good, "    5:");
  const int max_line = line_number_of(good, "maximum:");
  const int title_line = line_number_of(good, "BOTH CHANNELS");
  const int rms_line = line_number_of(good, "SIG RMSLevelMeasure");
  // The cut falls just before the row for 20 ms, so the lines that remain are all sound and the
  // only fault is that the table does not end.
  const std::string cut_mid_table = good.substr(0, good.find("   20:"));
  std::string row6 = row_line(fake_rows(0, 7)[6]);
  row6.pop_back();  // its line feed
  // The row for 6 ms takes the place of the one for 5 ms, which makes the times run 4, 6, 6. The
  // fault to be named is the first, at the line where 6 follows 4.
  const std::string lost_row = with_line_replaced(good, row5, row6);
  // The WAV bytes need the explicit length 16, since a plain C string would end at the first zero
  // byte; the message shows 0x24 as $ and each zero as a question mark. 2147483648 is 2^31, one
  // more than a 32-bit int holds. Where two lines are put before the good report, the line
  // expected is moved by 2.
  const std::vector<refusal_case> cases = {
      {"empty input", "", 0, "the input is empty"},
      {"blank lines only", "\n\n  \n", 0, "the input is empty"},
      {"a CSV file", "time,sone\n1,2\n", 1, "not a KADMIRE report: cannot read \"time,sone\""},
      {"a WAV file", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + "\n", 1, "not a KADMIRE report: cannot read \"RIFF$???WAVEfmt"},
      {"text after blank lines", "\n\nhello\n", 3, "cannot read \"hello\""},
      {"run stopped before the table", good.substr(0, good.find("\n\nBOTH")), 0, "before its loudness table"},
      {"output cut inside the table", cut_mid_table, 0, "inside its loudness table"},
      {"damaged number", with_line_replaced(good, row5, "    5:   10.00  abc |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row of the loudness table: \"    5:   10.00  abc"},
      {"wrong precision", with_line_replaced(good, row5, "    5:   10.0   73.2 |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row"},
      {"a row missing", lost_row, row5, "the row for 6 ms follows the row for 4 ms"},
      {"time beyond the range of the program's times",
       with_line_replaced(good, row5, "2147483648:   10.00   73.2 |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row"},
      {"edited maximum", with_line_replaced(good, max_line, "maximum:               |    99.00    99.0 |    9.00    71.7 "),
       max_line, "the maximum of the short-term sones (99.00) is not the largest value of its rows"},
      {"text after the report", good + "extra\n", static_cast<int>(lines_of(good).size()) + 1, "text after the end of the report"},
      {"damaged level line", with_line_replaced(good, rms_line, "SIG RMSLevelMeasure        loud dB"), rms_line,
       "cannot read the level"},
      {"damaged headings", with_line_replaced(good, title_line + 2, "   Time  sones"), title_line + 2,
       "expected the column headings"},
      {"two reports, the first without its table", "\nINPUT SIGNAL FILE: a.wav\n" + good, line_number_of(good, "INPUT") + 2,
       "a second report begins here"},
      {"listing cut short", listing(150), 0, "150 of its 200 rows"},
      {"listing from another start", "200\n  401,  50.00\n", 2, "must start at 400 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kadmire_report r;
    const auto error = read_text(c.text, r);
    ASSERT_TRUE(error);
    // Unlike in the CSV faults above, a line of 0 is checked too: an error that belongs to no line
    // must say so with 0.
    EXPECT_EQ(error->line, c.line) << error->message;
    EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
  }
}

// ---------------------------------------------------------------------------------------
// Statistics

TEST(companion_statistics, percentiles_follow_their_definition)
{
  // Closed form: over the values 1..100 exactly 5 exceed 95 and 10 exceed 90; over 1..20
  // one exceeds 19 (5 %) and two exceed 18 (10 %); over 19 values 5 % is less than a row.
  std::vector<double> hundred;
  // 101 is prime, so multiplying by 37 modulo 101 only reorders 1..100, with no value lost or
  // doubled: k = 1 gives 37, k = 3 gives 111 - 101 = 10.
  for (int k = 100; k >= 1; --k) hundred.push_back((k * 37) % 101);  // 1..100 shuffled
  EXPECT_EQ(exceeded_percentile(hundred, 5), 95.0);
  EXPECT_EQ(exceeded_percentile(hundred, 10), 90.0);
  std::vector<double> twenty;
  for (int k = 1; k <= 20; ++k) twenty.push_back(k);
  EXPECT_EQ(exceeded_percentile(twenty, 5), 19.0);
  EXPECT_EQ(exceeded_percentile(twenty, 10), 18.0);
  // This leaves 1..19. 5 % of 19 rows is 0.95 of a row, so no row may exceed the result, and it is
  // the maximum, 19.
  twenty.pop_back();
  EXPECT_EQ(exceeded_percentile(twenty, 5), 19.0);
  EXPECT_EQ(exceeded_percentile(std::vector<double>{7.5}, 5), 7.5);

  // A sweep of sizes with many ties, against the definition itself.
  unsigned seed = 12345;
  // The generator's unsigned product wraps by definition, so the values are the same on every
  // platform. They are the nine multiples of 0.5 from 0 to 4, exact in binary, which makes ties
  // certain from ten rows on and lets the results be compared with ==.
  for (std::size_t n = 1; n <= 70; ++n) {
    std::vector<double> v;
    for (std::size_t k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      v.push_back(static_cast<double>((seed >> 16) % 9) * 0.5);
    }
    for (int p : {0, 5, 10, 50, 95, 100})
      ASSERT_EQ(exceeded_percentile(v, p), brute_exceeded(v, p)) << "n " << n << " p " << p;
  }
}

TEST(companion_statistics, maxima_and_percentiles_over_the_rows_present)
{
  std::vector<fake_row> rows = fake_rows(200, 300);
  // v[2] is the short-term sone column. The rows start at 200 ms, so indexes 40 and 150 are 240 ms
  // and 350 ms, and the maximum must be reported at 240. The change has to come before the report
  // is printed from the rows.
  rows[150].v[2] = rows[40].v[2] = 30.0;  // a tie: the first row counts
  const std::string text = full_report(rows);
  const kadmire_report r = read_ok(text);
  const loudness_statistics s = compute_statistics(r);
  const scanned_rows scanned = scan_rows(text);
  EXPECT_EQ(s.rows, 300u);
  EXPECT_EQ(s.first_ms, 200);
  EXPECT_EQ(s.last_ms, 499);
  const int cols[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
  for (int col : cols) {
    double best = -1e300;
    int at = -1;
    for (std::size_t k = 0; k < scanned.ms.size(); ++k) {
      // The strict comparison keeps the first of equal values, the same rule for ties that the
      // statistics must follow.
      if (scanned.v[k][static_cast<std::size_t>(col - 1)] > best) {
        best = scanned.v[k][static_cast<std::size_t>(col - 1)];
        at = scanned.ms[k];
      }
    }
    ASSERT_TRUE(s.maximum[static_cast<std::size_t>(col)]);
    EXPECT_EQ(s.maximum[static_cast<std::size_t>(col)]->value, best) << col;
    EXPECT_EQ(s.maximum[static_cast<std::size_t>(col)]->time_ms, at) << col;
  }
  EXPECT_EQ(s.maximum[short_sone_col]->time_ms, 240);
  for (int col : {short_sone_col, short_phon_col}) {
    std::vector<double> column;
    for (const auto& v : scanned.v) column.push_back(v[static_cast<std::size_t>(col - 1)]);
    EXPECT_EQ(*s.n5[static_cast<std::size_t>(col)], brute_exceeded(column, 5));
    EXPECT_EQ(*s.n10[static_cast<std::size_t>(col)], brute_exceeded(column, 10));
  }
  // The instantaneous sones are in the report, but no maximum is given for them.
  EXPECT_FALSE(s.maximum[inst_sone_col]);

  // With no rows the maxima and percentiles are absent, so that a caller cannot take a 0 for a
  // measured value.
  const loudness_statistics none = compute_statistics(read_ok(full_report({})));
  EXPECT_EQ(none.rows, 0u);
  EXPECT_FALSE(none.maximum[short_sone_col]);
  EXPECT_FALSE(none.n5[short_sone_col]);
}

// ---------------------------------------------------------------------------------------
// CSV

TEST(companion_csv, parses_back_to_the_numbers_of_the_report)
{
  const std::string text = full_report(fake_rows(3, 120));
  std::ostringstream out;
  write_csv(out, read_ok(text), "tone.wav");
  const csv_text csv = parse_csv(out.str());
  const scanned_rows expected = scan_rows(text);

  // 120 rows and the line of column names.
  ASSERT_EQ(csv.records.size(), 121u);
  EXPECT_EQ(csv.records[0], (std::vector<std::string>{"time_ms", "instantaneous_sone", "instantaneous_phon",
                                                      "short_term_sone", "short_term_phon", "long_term_sone",
                                                      "long_term_phon"}));
  for (std::size_t k = 0; k < expected.ms.size(); ++k) {
    const auto& rec = csv.records[k + 1];
    ASSERT_EQ(rec.size(), 7u);
    EXPECT_EQ(std::stoi(rec[0]), expected.ms[k]);
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_EQ(rec[c + 1], expected.text[k][c]) << "row " << k;  // the report's digits, no more, no fewer
      EXPECT_EQ(std::stod(rec[c + 1]), expected.v[k][c]);
    }
  }
  // Each comment gets a line feed here, so an expected text that ends in one must match to the end
  // of its line. The filter_right and version texts have none and match only a beginning. The rows
  // run from 3 to 3 + 120 - 1 = 122 ms.
  const std::string all_comments = [&] {
    std::string s;
    for (const auto& c : csv.comments) s += c + "\n";
    return s;
  }();
  for (const char* expected_line : {"# input_file: in dir/tone CdB(100,90).wav\n", "# calibration_left_db: 100\n",
                                    "# calibration_right_db: 90\n", "# left_peak_db: -6.0\n", "# left_rms_db: -9.0\n",
                                    "# left_active_db: -6.6\n", "# right_active_db: -99999.0\n",
                                    "# filter_left: df.32k\n", "# filter_right: none", "# rows: 120, 3 ms to 122 ms\n",
                                    "# version: kadmire-table "})
    EXPECT_NE(all_comments.find(expected_line), std::string::npos) << expected_line << "\n" << all_comments;
  EXPECT_NE(all_comments.find("# fir_clipping_left: fir_sub (fir_sub1) :        3 overflows"), std::string::npos);
}

TEST(companion_csv, listing_leaves_the_columns_it_lacks_empty_and_names_stay_one_line)
{
  kadmire_report r = read_ok(listing(200));
  r.input_file = std::string("bad\nname.wav");  // a name can hold a line feed: the comment must not break
  std::ostringstream out;
  write_csv(out, r, "x");
  const csv_text csv = parse_csv(out.str());
  ASSERT_EQ(csv.records.size(), 201u);
  // Only the time and the fifth field, the short-term phons, are filled: 400 and 30.01. The empty
  // fields must stay, or the value would move under another column name.
  EXPECT_EQ(csv.records[1], (std::vector<std::string>{"400", "", "", "", printf_text("%.2f", 50.0 + 20.0 * std::sin(400 / 17.0)), "", ""}));
  bool found = false;
  for (const auto& c : csv.comments) found = found || c == "# input_file: bad?name.wav";
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------------------
// SVG

TEST(companion_svg, well_formed_with_one_polyline_per_series_holding_every_row)
{
  const std::string text = full_report(fake_rows(0, 100));
  for (bool phons : {false, true}) {
    SCOPED_TRACE(phons ? "phons" : "sones");
    std::ostringstream out;
    // The title holds the five characters that XML reserves, and the byte 0xff, which cannot occur
    // in UTF-8 and is expected as a question mark.
    write_svg_plot(out, read_ok(text), phons, "a&b <c> \"d\" 'e' \xff.wav");
    const xml_check x = check_xml(out.str());
    ASSERT_TRUE(x.ok) << x.why;
    const auto lines = polylines_of(x);
    ASSERT_EQ(lines.size(), 3u);
    const scanned_rows rows = scan_rows(text);
    for (std::size_t s = 0; s < 3; ++s) {
      const auto pts = points_of(lines[s]);
      EXPECT_EQ(pts.size(), 100u);
      EXPECT_EQ(lines[s].attrs.at("data-points"), "100");
      // Time runs left to right, and a larger value is drawn higher (smaller y).
      const std::size_t col = (phons ? 1 : 0) + 2 * s;
      // All 100 rows are drawn, so point k is row k. The scanned columns alternate sones and
      // phons, which gives col: for the phons the second line (s = 1) is column 1 + 2 = 3, the
      // short-term phons. Equal heights pass, but a larger value must not be drawn lower.
      for (std::size_t k = 1; k < pts.size(); ++k) {
        EXPECT_GT(pts[k].first, pts[k - 1].first);
        if (rows.v[k][col] > rows.v[k - 1][col]) {
          EXPECT_LE(pts[k].second, pts[k - 1].second);
        }
      }
    }
    bool title = false;
    bool axis = false;
    for (const auto& e : x.elements) {
      // The text is compared with its entities still in place, so this checks the escaping as it
      // was written.
      title = title || (e.name == "title" && e.text.find("a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; ?.wav") == 0);
      axis = axis || (e.name == "text" && e.text == (phons ? "loudness level (phon)" : "loudness (sone)"));
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(axis);
  }
}

TEST(companion_svg, ten_minutes_are_thinned_for_drawing_without_losing_peaks)
{
  kadmire_report r;
  const std::size_t n = 600000;
  for (auto& v : r.values) v.assign(n, 5.0);
  // values has no entry for the time, hence the column number less 1. A thinning that took every
  // n-th row would most likely miss these single rows.
  r.values[short_sone_col - 1][123457] = 40.0;  // one millisecond spike
  r.values[short_sone_col - 1][400001] = 0.5;   // and one dip
  std::ostringstream out;
  write_svg_plot(out, r, false, "ten minutes");
  EXPECT_LT(out.str().size(), 300000u);
  const xml_check x = check_xml(out.str());
  ASSERT_TRUE(x.ok) << x.why;
  const auto lines = polylines_of(x);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    const auto pts = points_of(l);
    EXPECT_LE(pts.size(), max_drawn_points);
    // data-points counts the points drawn, not the 600000 rows.
    EXPECT_EQ(std::to_string(pts.size()), l.attrs.at("data-points"));
  }
  const auto pts = points_of(lines[1]);
  // The y of an SVG grows downwards, so the smallest y, lo, is the spike and the largest, hi, is
  // the dip. The first point stands for the steady 5.0.
  const auto [lo, hi] = std::minmax_element(pts.begin(), pts.end(), [](auto a, auto b) { return a.second < b.second; });
  EXPECT_LT(lo->second, pts[0].second - 100.0);  // the spike is drawn, far above the steady line
  EXPECT_GT(hi->second, pts[0].second);          // and the dip below it

  // The thinning itself: indexes ascending, both ends kept, every isolated extreme kept.
  for (std::size_t size : {1u, 10u, 2000u, 2001u, 7919u, 600000u}) {
    std::vector<double> v(size, 1.0);
    // Two thirds along, the spike is at neither end (index 6 of 10, 5279 of 7919), except for size
    // 1, so it is not kept merely as an end point.
    const std::size_t spike = size * 2 / 3;
    v[spike] = 9.0;
    const auto keep = decimate_min_max(v, max_drawn_points);
    ASSERT_LE(keep.size(), std::min(size, max_drawn_points));
    EXPECT_EQ(keep.front(), 0u);
    EXPECT_EQ(keep.back(), size - 1);
    EXPECT_TRUE(std::is_sorted(keep.begin(), keep.end()));
    // Together with the sorted order, no equal neighbours means that no index is kept twice.
    EXPECT_EQ(std::adjacent_find(keep.begin(), keep.end()), keep.end());
    EXPECT_NE(std::find(keep.begin(), keep.end(), spike), keep.end()) << size;
    if (size <= max_drawn_points) {
      EXPECT_EQ(keep.size(), size);
    }
  }
}

TEST(companion_svg, axis_steps_are_one_two_or_five_times_a_power_of_ten)
{
  // The step is near the range divided by the wished count: 2.999 / 8 = 0.375 gives 0.5, and 15.9
  // / 6 = 2.65 gives 2. Widening moves the ends out to multiples of the step, 13 to 14 and 63.2 to
  // 62. A range of no width is opened around its value: -25 becomes -25.6 to -24.4, six steps of
  // 0.2.
  const struct {
    double low, high;
    bool widen;
    double step, out_low, out_high;
  } cases[] = {
      {0.0, 2.999, false, 0.5, 0.0, 2.999}, {0.0, 0.099, false, 0.01, 0.0, 0.099}, {0.0, 599.999, false, 100.0, 0.0, 599.999},
      {0.0, 13.0, true, 2.0, 0.0, 14.0},    {63.2, 79.1, true, 2.0, 62.0, 80.0},   {-25.0, -25.0, true, 0.2, -25.6, -24.4},
  };
  for (const auto& c : cases) {
    // The count is a wish and not a limit: 0 to 14 in steps of 2 makes seven intervals where six
    // were asked for.
    const axis_scale a = nice_axis(c.low, c.high, c.widen ? 6 : 8, c.widen);
    EXPECT_DOUBLE_EQ(a.step, c.step) << c.low << " " << c.high;
    EXPECT_NEAR(a.low, c.out_low, 1e-9);
    EXPECT_NEAR(a.high, c.out_high, 1e-9);
  }
}

}  // namespace
