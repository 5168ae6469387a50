// The loudness report end to end, by running the program on generated stereo files.
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

constexpr double pi = 3.14159265358979323846;

// Holds one printed table line, with the fields in the order the columns are printed: the time,
// then a pair of sones and phons for each of the three loudness figures.
struct row {
  int ms;
  double inst_sones, inst_phons, avg1_sones, avg1_phons, avg2_sones, avg2_phons;
};

// The maxima start at 0, which is also a possible printed value, so has_maximum has to be checked
// before they are trusted as figures read from the output.
struct report {
  std::vector<row> rows;
  double max_avg1_sones = 0, max_avg1_phons = 0, max_avg2_sones = 0, max_avg2_phons = 0;
  bool has_maximum = false;
};

// Tries both patterns on each line and lets lines that match neither fall through, so headings,
// level reports and verbose lines need no special handling.
report parse_report(const std::string& out)
{
  report r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    row x{};
    // All seven conversions must succeed before a row is kept. A blank in the pattern matches any
    // run of blanks, so column widths are not checked here; tests that care about layout search
    // the raw text instead.
    if (std::sscanf(line.c_str(), "%d: %lf %lf | %lf %lf | %lf %lf", &x.ms, &x.inst_sones, &x.inst_phons,
                    &x.avg1_sones, &x.avg1_phons, &x.avg2_sones, &x.avg2_phons) == 7)
      r.rows.push_back(x);
    // sscanf stores each figure as it converts it, so a broken line can leave some maxima changed
    // while has_maximum stays false.
    if (std::sscanf(line.c_str(), "maximum: | %lf %lf | %lf %lf", &r.max_avg1_sones, &r.max_avg1_phons,
                    &r.max_avg2_sones, &r.max_avg2_phons) == 4)
      r.has_maximum = true;
  }
  return r;
}

// A 1 kHz sinusoid of the given amplitude per channel (0 for silence), frames long.
std::string stereo_tone(std::size_t frames, double left_amplitude, double right_amplitude)
{
  std::vector<int16_t> s;
  for (std::size_t i = 0; i < frames; ++i) {
    // At 32000 samples a second one period is 32 frames, exactly 1 ms, so frames / 32 is the
    // length in ms: 3200 frames make 100 ms.
    const double v = std::sin(2 * pi * 1000.0 * static_cast<double>(i) / 32000.0);
    // Left goes before right to give the interleaved order. Amplitudes must stay within 32767 for
    // the cast to int16_t to hold. A very quiet tone is coarse: at an amplitude of 32.767 the peak
    // sample rounds to 33.
    s.push_back(static_cast<int16_t>(std::lround(left_amplitude * v)));
    s.push_back(static_cast<int16_t>(std::lround(right_amplitude * v)));
  }
  return wav_bytes(2, 32000, s);
}

// Writes the bytes as in.wav in a scratch directory named after the test and runs the program
// there, at 100 dB for both channels and with filtering off. Tests that need other calibrations or
// filters call run_kadmire themselves.
run_result run_on(const std::string& test, const std::string& bytes, std::vector<std::string> extra)
{
  const std::string dir = scratch_dir(test);
  write_file(dir + "/in.wav", bytes);
  std::vector<std::string> args = {"-i", "in.wav", "-c", "(100,100)", "-F", "(none,none)"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_kadmire(args, dir);
}

// 40 dB SPL at a calibration of 100 dB: 60 dB below full scale.
const double amplitude_40_db = 32767.0 * 1e-3;

}  // namespace

TEST(loudness_program, tone_at_40_db_in_both_ears_is_one_sone_and_40_phons)
{
  const run_result r = run_on("calibration_point", stereo_tone(64000, amplitude_40_db, amplitude_40_db), {});
  ASSERT_EQ(r.status, 0) << r.err;
  const report rep = parse_report(r.out);
  ASSERT_EQ(rep.rows.size(), 2000u);
  EXPECT_EQ(rep.rows.back().ms, 1999);
  // Settled well before the end; the last 32 ms see the tone's end inside the longest window.
  const row& settled = rep.rows[1950];
  EXPECT_EQ(settled.ms, 1950);
  // The printed figure has two decimals, so an exact comparison here asks for agreement to the
  // printed precision, not for a loudness of exactly one sone.
  EXPECT_DOUBLE_EQ(settled.avg1_sones, 1.00);
  EXPECT_DOUBLE_EQ(settled.avg1_phons, 40.0);
  EXPECT_DOUBLE_EQ(settled.avg2_sones, 1.00);
  EXPECT_DOUBLE_EQ(settled.avg2_phons, 40.0);
  // Pins the column widths and decimals, which parse_report ignores. The first average's phons
  // have two decimals where the other phons have one.
  EXPECT_NE(r.out.find("\n 1950:    1.00    40.0 |     1.00   40.00 |    1.00    40.0\n"), std::string::npos);
}

TEST(loudness_program, tone_in_one_ear_is_about_two_thirds_as_loud)
{
  // One ear alone is not inhibited: its loudness L is the binaural total; two equal ears
  // give 2 x L / 1.33333 = 1.5 L, so one ear is two thirds of both.
  const run_result both = run_on("one_ear_both", stereo_tone(32000, amplitude_40_db, amplitude_40_db), {});
  const run_result one = run_on("one_ear_left", stereo_tone(32000, amplitude_40_db, 0.0), {});
  ASSERT_EQ(one.status, 0) << one.err;
  const row b = parse_report(both.out).rows[950];
  // 32000 frames give rows 0 to 999, so row 950 exists and lies well after the onset.
  const row o = parse_report(one.out).rows[950];
  // Both loudnesses are rounded to 0.01 sone, which can move the ratio by nearly 0.01; the
  // tolerance of 0.02 leaves room for that.
  EXPECT_NEAR(o.avg1_sones / b.avg1_sones, 2.0 / 3.0, 0.02);
  // Two thirds is 0.585 of a halving. At the 9.4 phons between 1 and 2 sones that would be about
  // 5.5 phons, so a drop of 4 is a cautious bound.
  EXPECT_LT(o.avg1_phons, b.avg1_phons - 4.0);
}

TEST(loudness_program, silence_in_both_ears)
{
  const run_result r = run_on("silence", stereo_tone(3200, 0.0, 0.0), {});
  ASSERT_EQ(r.status, 0) << r.err;
  const report rep = parse_report(r.out);
  ASSERT_EQ(rep.rows.size(), 100u);
  for (const row& x : rep.rows) {
    EXPECT_EQ(x.avg1_sones, 0.0);
    EXPECT_EQ(x.avg2_sones, 0.0);
    EXPECT_EQ(x.avg1_phons, -25.0);
  }
  // The maximum reaches the silence floor of -25.0 phons, which shows that the rows were counted:
  // a run without rows prints -100.0 here.
  EXPECT_NE(r.out.find("maximum:               |     0.00   -25.0 |    0.00   -25.0 \n\n"), std::string::npos) << r.out;
}

TEST(loudness_program, row_range_and_maxima_follow_begin_and_end)
{
  // A tone that rises in level over its 1000 ms makes every maximum depend on the range.
  std::vector<int16_t> s;
  for (int i = 0; i < 32000; ++i) {
    // The amplitude climbs from 30 to just under 3030, so a later end gives a louder maximum.
    const double a = 30.0 + 3000.0 * i / 32000.0;
    const auto v = static_cast<int16_t>(std::lround(a * std::sin(2 * pi * 1000.0 * i / 32000.0)));
    s.push_back(v);
    s.push_back(v);
  }
  const std::string bytes = wav_bytes(2, 32000, s);
  // first and last are the row times expected, both included. The end time itself is not listed:
  // -e 500 stops at 499. A negative begin without an end starts at 0, and an end past the signal
  // stops at 998, where a run without -e reaches 999.
  struct {
    std::vector<std::string> args;
    int first, last;
  } cases[] = {{{}, 0, 999}, {{"-e", "500"}, 0, 499}, {{"-b", "200", "-e", "500"}, 200, 499},
               {{"-b", "-20"}, 0, 999}, {{"-e", "5000"}, 0, 998}};
  for (const auto& c : cases) {
    const run_result r = run_on("row_range", bytes, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const report rep = parse_report(r.out);
    // front() and back() on an empty vector are undefined, so the test has to stop here if no row
    // was read.
    ASSERT_FALSE(rep.rows.empty());
    EXPECT_EQ(rep.rows.front().ms, c.first);
    EXPECT_EQ(rep.rows.back().ms, c.last);
    EXPECT_EQ(rep.rows.size(), static_cast<std::size_t>(c.last - c.first + 1));
    // The start value lies below the -25 phon floor, so any row replaces it.
    double m1s = -100, m1p = -100, m2s = -100, m2p = -100;
    for (const row& x : rep.rows) {
      m1s = std::max(m1s, x.avg1_sones);
      m1p = std::max(m1p, x.avg1_phons);
      m2s = std::max(m2s, x.avg2_sones);
      m2p = std::max(m2p, x.avg2_phons);
    }
    ASSERT_TRUE(rep.has_maximum);
    // Rounding keeps order, so the largest of the rounded rows equals the rounded maximum and can
    // be compared exactly.
    EXPECT_DOUBLE_EQ(rep.max_avg1_sones, m1s);
    EXPECT_NEAR(rep.max_avg1_phons, m1p, 0.051);  // printed with one decimal instead of two
    EXPECT_DOUBLE_EQ(rep.max_avg2_sones, m2s);
    EXPECT_DOUBLE_EQ(rep.max_avg2_phons, m2p);
  }
}

// An end of 0 leaves an empty range although the signal is 100 ms long. The maximum line is still
// printed, with its start values of -100.
TEST(loudness_program, end_zero_gives_no_rows)
{
  const run_result r = run_on("end_zero", stereo_tone(3200, 1000.0, 1000.0), {"-e", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(parse_report(r.out).rows.empty());
  EXPECT_NE(r.out.find("maximum:               |  -100.00  -100.0 | -100.00  -100.0 \n\n"), std::string::npos)
      << r.out;
}

TEST(loudness_program, fixed_listing_has_200_lines)
{
  const run_result r = run_on("fixed_listing", stereo_tone(19232, 1000.0, 1000.0), {"-4"});  // 601 ms
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the blank lines after the coefficient-file check come before the listing.
  ASSERT_EQ(r.out.substr(0, 6), "\n\n200\n");
  // Skips the six characters checked above: two newlines, the line count 200 and its newline.
  std::istringstream in(r.out.substr(6));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int ms = -1;
    double phons = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d, %lf", &ms, &phons), 2) << line;
    EXPECT_EQ(ms, 400 + count);
    // The time is right-aligned in five columns: "  400" has two blanks before three digits.
    EXPECT_EQ(line.substr(0, 5), (ms < 1000 ? "  " : " ") + std::to_string(ms));
    ++count;
  }
  EXPECT_EQ(count, 200);
}

TEST(loudness_program, fixed_listing_refuses_input_too_short_for_it)
{
  const run_result r = run_on("fixed_listing_short", stereo_tone(9600, 1000.0, 1000.0), {"-4"});  // 300 ms
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n\n");
  EXPECT_NE(r.err.find("-4 lists frames 400 to 599 and needs 601 frames; in.wav gives 301"), std::string::npos)
      << r.err;
}

TEST(loudness_program, frame_count_of_a_whole_second)
{
  const run_result r = run_on("frame_count", stereo_tone(32000, 0.0, 0.0), {"-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("total_ms = 1000.0\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nATTACK1  0.0450 RELEASE1   0.0330 ATTACK2  0.0100 RELEASE2  0.0013\n\n"), std::string::npos);
  EXPECT_EQ(parse_report(r.out).rows.back().ms, 999);
}

TEST(loudness_program, verbose_run_prints_the_same_table)
{
  // Verbose mode analyses block after block with all its lines; the loudness it prints must
  // be the same as a plain run's, to the byte.
  std::vector<int16_t> s;
  for (int i = 0; i < 6400; ++i) {
    const double t = i / 32000.0;
    // The left level swings between 0 and full at 8 Hz, 1.6 cycles in these 200 ms, while the
    // right channel holds two steady tones. Changing levels and unlike channels make a difference
    // between the two modes show up.
    const double am = 0.5 * (1.0 + std::sin(2 * pi * 8.0 * t));
    s.push_back(static_cast<int16_t>(std::lround(3000.0 * am * std::sin(2 * pi * 1000.0 * t))));
    s.push_back(static_cast<int16_t>(std::lround(1500.0 * std::sin(2 * pi * 3100.0 * t) + 800.0 * std::sin(2 * pi * 240.0 * t))));
  }
  const std::string bytes = wav_bytes(2, 32000, s);
  const std::string dir = scratch_dir("verbose_table");
  write_file(dir + "/in.wav", bytes);
  const run_result plain = run_kadmire({"-i", "in.wav", "-c", "(100,95)"}, dir);
  const run_result verbose = run_kadmire({"-v", "-i", "in.wav", "-c", "(100,95)"}, dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // Cuts from the table heading to the end, which drops the extra lines verbose mode prints before
  // it. substr throws if the heading is not found.
  const auto table = [](const std::string& out) { return out.substr(out.find("\n\nBOTH CHANNELS (STEREO)")); };
  // Checked before table() is called, so that output without the heading fails with a message
  // instead of an exception.
  ASSERT_NE(plain.out.find("BOTH CHANNELS"), std::string::npos);
  ASSERT_NE(verbose.out.find("BOTH CHANNELS"), std::string::npos);
  EXPECT_EQ(table(verbose.out), table(plain.out));
  EXPECT_EQ(parse_report(plain.out).rows.size(), 200u);
}
