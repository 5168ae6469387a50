// Final report: exact table text, maxima over the printed rows, the fixed listing and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "apps/kadmire/report.h"
#include "model/temporal.h"

namespace {

// Compared byte for byte with the program's output, so each space and blank line counts.
const char* const table_head =
    "\n\nBOTH CHANNELS (STEREO)\n\n"
    "  Time   instantaneous |      average 1   |     average 2\n"
    "   ms    sones   phons |    sones   phons |   sones   phons\n";

const char* const table_foot_head =
    "                       |                  |                \n"
    "         instantaneous |      average 1   |     average 2\n"
    "                       |                  |                \n"
    "                       |    sones   phons |   sones   phons\n";

// The report of a run of nframes frames: frames 0..nframes-2 are the ones smoothed and printed.
std::string report(int begin_time, int nframes, int fixed_listing, const time_series& ts)
{
  ::testing::internal::CaptureStdout();
  // Capturing has already begun, so anything the printer writes from its construction to finish()
  // is caught.
  report_printer printer(begin_time, fixed_listing);
  // The last frame is left out: nframes 4 adds frames 0 to 2, and nframes 1 adds none.
  for (int k = 0; k + 1 < nframes; ++k) {
    const auto i = static_cast<std::size_t>(k);
    printer.add(kadmire::frame{k, ts.both_inst_sones[i], ts.both_inst_phons[i], ts.both_avg1_sones[i],
                               ts.both_avg1_phons[i], ts.both_avg2_sones[i], ts.both_avg2_phons[i]});
  }
  printer.finish();
  // Text still in the stdio buffer would be missing from the captured output.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

void set_row(time_series& ts, std::size_t j, double inst_s, double inst_p, double avg1_s, double avg1_p,
             double avg2_s, double avg2_p)
{
  ts.both_inst_sones[j] = inst_s;
  ts.both_inst_phons[j] = inst_p;
  ts.both_avg1_sones[j] = avg1_s;
  ts.both_avg1_phons[j] = avg1_p;
  ts.both_avg2_sones[j] = avg2_s;
  ts.both_avg2_phons[j] = avg2_p;
}

// Four frames: rows 0..2 are filled; frame 3 (never smoothed) holds values that must not show.
time_series four_frames()
{
  time_series ts = allocate_time_series(4);
  // This row has the largest averages, 25.5 and 20.0, so the maxima show whether it was counted.
  // Its 88.126 must round up to 88.13 in the two-decimal column.
  set_row(ts, 0, 30.0, 90.0, 25.5, 88.126, 20.0, 86.0);
  set_row(ts, 1, 1.5, 45.26, 2.0, 49.373, 0.5, 30.04);
  set_row(ts, 2, 0.004, -25.0, 2.25, 50.001, 0.75, 31.96);
  set_row(ts, 3, 999.0, 999.0, 999.0, 999.0, 999.0, 999.0);
  return ts;
}

std::string right_aligned(const std::string& text, std::size_t width)
{
  // The sizes are unsigned, so without the test a text longer than width would ask for a huge
  // number of spaces; such a text is returned whole.
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// Listing fixtures hold whole phons, frame i - 350, so the expected line is plain text.
double listing_phons(int frame) { return frame - 350.0; }
std::string fixed_line(int frame)
{
  // Frame 400 gives 50.00, padded to six places, hence two spaces after the comma; 249.00 for
  // frame 599 fills all six and leaves one.
  return right_aligned(std::to_string(frame), 5) + ", " + right_aligned(std::to_string(frame - 350) + ".00", 6) + "\n";
}

}  // namespace

TEST(report, table_rows_and_maxima_over_printed_rows_only)
{
  const auto ts = four_frames();
  // Starting at 1 drops row 0, so the maxima fall from 25.50 to 2.25 and from 20.00 to 0.75. The
  // phons of average 1 have two decimals in the rows but one in the maxima: 50.001 appears as
  // 50.00 and as 50.0.
  const std::string expected = std::string(table_head) +
                               "    1:    1.50    45.3 |     2.00   49.37 |    0.50    30.0\n"
                               "    2:    0.00   -25.0 |     2.25   50.00 |    0.75    32.0\n" +
                               table_foot_head +
                               "maximum:               |     2.25    50.0 |    0.75    32.0 \n\n";
  EXPECT_EQ(report(1, 4, 0, ts), expected);
}

TEST(report, negative_begin_time_starts_at_the_first_frame)
{
  const auto ts = four_frames();
  const std::string expected = std::string(table_head) +
                               "    0:   30.00    90.0 |    25.50   88.13 |   20.00    86.0\n"
                               "    1:    1.50    45.3 |     2.00   49.37 |    0.50    30.0\n"
                               "    2:    0.00   -25.0 |     2.25   50.00 |    0.75    32.0\n" +
                               table_foot_head +
                               "maximum:               |    25.50    88.1 |   20.00    86.0 \n\n";
  EXPECT_EQ(report(-7, 4, 0, ts), expected);
  EXPECT_EQ(report(0, 4, 0, ts), expected);
}

TEST(report, no_rows_gives_maxima_of_minus_one_hundred)
{
  const auto ts = four_frames();
  const std::string expected = std::string(table_head) + table_foot_head +
                               "maximum:               |  -100.00  -100.0 | -100.00  -100.0 \n\n";
  // The last printed frame is 2, so 3 is the smallest begin time that leaves the table empty.
  for (const int begin_time : {3, 4, 100000}) EXPECT_EQ(report(begin_time, 4, 0, ts), expected) << begin_time;
  const time_series one = allocate_time_series(1);  // -e 0: a single frame, nothing filled
  EXPECT_EQ(report(0, 1, 0, one), expected);
}

TEST(report, fixed_listing_has_200_lines_numbered_400_to_599)
{
  // 601 is the shortest run that fills the listing: its last frame, 600, is not added, so frames
  // up to 599 are there.
  for (const int nframes : {601, 1001}) {
    time_series ts = allocate_time_series(nframes);
    for (int i = 0; i < nframes; ++i) ts.both_avg1_phons[static_cast<std::size_t>(i)] = listing_phons(i);
    std::string expected = "200\n";
    for (int i = 400; i <= 599; ++i) expected += fixed_line(i);
    EXPECT_EQ(report(0, nframes, 1, ts), expected) << nframes;
    // 700 lies beyond the end of the shorter run and past the listed frames, where a table would
    // have no rows from it.
    EXPECT_EQ(report(700, nframes, 1, ts), expected) << "begin_time does not matter";
  }
  // Checks the helper against literal text, since a mistake in its padding would otherwise go into
  // each expected listing.
  EXPECT_EQ(fixed_line(400), "  400,  50.00\n");
  EXPECT_EQ(fixed_line(599), "  599, 249.00\n");
}

TEST(report, short_fixed_listing_prints_only_filled_frames)
{
  // 450 frames fill 0..448: frames 400..448 are listed and counted; 449 is never smoothed.
  time_series ts = allocate_time_series(450);
  for (int i = 0; i < 450; ++i) ts.both_avg1_phons[static_cast<std::size_t>(i)] = listing_phons(i);
  // Unlike the regular values, 777 is easy to recognise if frame 449 is printed by mistake.
  ts.both_avg1_phons[449] = 777.0;
  // The first line counts the rows that follow: 448 - 400 + 1 = 49.
  std::string expected = "49\n";
  for (int i = 400; i <= 448; ++i) expected += fixed_line(i);
  EXPECT_EQ(report(0, 450, 1, ts), expected);

  const time_series short_run = allocate_time_series(300);
  // 300 frames end at 298, before the first listed frame, so only the count is printed.
  EXPECT_EQ(report(0, 300, 1, short_run), "0\n");
}
