// The report's layout written by the command line's printer and read back by the reader: what
// one writes, the other reads, value for value.
#include "apps/kadmire/report.h"
#include "report/format.h"
#include "report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Everything printed to a temporary file, as text.
template <typename F>
std::string printed(F&& print)
{
  // The file has no name to clean up and vanishes at fclose; print must leave it open.
  std::FILE* f = std::tmpfile();
  print(f);
  // C requires a repositioning between writing and reading the same stream; this also goes back to
  // the first byte.
  std::rewind(f);
  std::string text;
  // c is an int so that EOF stays distinct from each possible byte.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// A value as printed with the given decimals, computed apart from the printer.
double rounded(double v, int decimals)
{
  // With two decimals 2.316 becomes 231.6, then 232, then 2.32.
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

kadmire::frame frame_at(int ms)
{
  // Values with more digits than printed, rounding up and down, of either sign.
  const double x = ms * 0.73 + 0.126;
  // Each field follows its own formula, so exchanged columns would show. The last one is negative
  // up to ms 6 (-0.494) and positive from ms 7 (0.236).
  return kadmire::frame{ms, x, 40.0 + x, 2.0 * x + 0.004, 60.0 - x, x / 3.0, -5.0 + x};
}

TEST(report_format, a_written_report_reads_back_value_for_value)
{
  // Chosen for their rounding to one decimal: -3.04 must read back as -3.0 and -30.05 as -30.1.
  const std::array<kadmire::channel_levels, 2> levels{kadmire::channel_levels{-3.04, -12.96, -20.25, 50.0},
                                                      kadmire::channel_levels{-6.0, -18.44, -30.05, 20.0}};
  const int calibration[2] = {85, 93};
  kadmire::clip_count clipped;
  clipped.overflows = 12;
  clipped.largest = 40000.0;
  const std::string text = printed([&](std::FILE* out) {
    std::fprintf(out, "\n%s %s\n", input_prefix.data(), "in.wav");
    std::fprintf(out, "%s\n%s\n", levels_intro[0].data(), levels_intro[1].data());
    print_signal_levels(out, levels, calibration);
    print_filter_line(out, 0, "df.32k");
    // Written between the two filter lines, so the reader has to assign it to the left ear; the
    // checks on clipping_lines below depend on this place.
    std::fputs(clipping_report(clipped).c_str(), out);
    print_filter_line(out, 1, "ff.32k");
    // Starting at 3, the 40 frames 0 to 39 leave 37 rows, the first at 3 ms.
    report_printer printer(3, 0, out);
    for (int ms = 0; ms < 40; ++ms) printer.add(frame_at(ms));
    printer.finish();
  });
  std::istringstream in(text);
  kadmire_report r;
  const auto error = read_report(in, r);
  ASSERT_FALSE(error) << error->line << ": " << error->message << "\n" << text;
  EXPECT_EQ(r.input_file, "in.wav");
  EXPECT_EQ(r.calibration_db[0], 85);
  EXPECT_EQ(r.calibration_db[1], 93);
  EXPECT_EQ(r.peak_db[0], "-3.0");
  EXPECT_EQ(r.active_db[1], "-30.1");
  EXPECT_EQ(r.filter_name[0], "df.32k");
  EXPECT_EQ(r.filter_name[1], "ff.32k");
  ASSERT_EQ(r.clipping_lines[0].size(), 1u);
  EXPECT_TRUE(r.clipping_lines[1].empty());
  // Fatal if it fails, because the loop below takes row i to be frame i + 3.
  ASSERT_EQ(r.first_ms, 3);
  ASSERT_EQ(r.row_count(), 37u);
  for (std::size_t i = 0; i < r.row_count(); ++i) {
    const kadmire::frame f = frame_at(static_cast<int>(i) + 3);
    // In the order of the report's columns; these are counted from 1 here, hence values[col - 1].
    const double values[6] = {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone,
                              f.short_term_phon, f.long_term_sone, f.long_term_phon};
    for (int col = inst_sone_col; col <= long_phon_col; ++col)
      EXPECT_NEAR(r.series(col)[i], rounded(values[col - 1], columns[col].decimals), 1e-9) << i << " " << col;
  }
}

TEST(report_format, a_written_fixed_listing_reads_back)
{
  const std::string text = printed([](std::FILE* out) {
    report_printer printer(0, 1, out);
    // More frames than the listing takes, so it must pick out its own range and stop by itself.
    for (int ms = 0; ms < 700; ++ms) printer.add(frame_at(ms));
    printer.finish();
  });
  std::istringstream in(text);
  kadmire_report r;
  ASSERT_FALSE(read_report(in, r)) << text.substr(0, 200);
  EXPECT_EQ(r.form, report_form::fixed_listing);
  // Must hold before the loop, which indexes the series up to listing_rows - 1.
  ASSERT_EQ(r.row_count(), static_cast<std::size_t>(listing_rows));
  EXPECT_EQ(r.first_ms, listing_first_ms);
  for (int i = 0; i < listing_rows; ++i)
    EXPECT_NEAR(r.series(short_phon_col)[static_cast<std::size_t>(i)],
                rounded(frame_at(listing_first_ms + i).short_term_phon, columns[short_phon_col].decimals), 1e-9);
}

}  // namespace
