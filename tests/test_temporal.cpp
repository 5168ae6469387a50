// Temporal integration: step responses of both smoothers, release order, sums and edges.
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/temporal.h"

namespace {

// A run of nframes with the left ear's instantaneous loudness given (right ear silent).
time_series left_ear_run(const std::vector<double>& left_inst)
{
  const int nframes = static_cast<int>(left_inst.size());
  time_series ts = allocate_time_series(nframes);
  ts.inst_sones[0] = left_inst;
  temporal_integration(nframes, ts);
  return ts;
}

}  // namespace

TEST(temporal, allocates_twelve_series_of_nframes)
{
  const time_series ts = allocate_time_series(17);
  for (int ear = 0; ear < 2; ++ear) {
    EXPECT_EQ(ts.inst_sones[ear].size(), 17u);
    EXPECT_EQ(ts.avg1_sones[ear].size(), 17u);
    EXPECT_EQ(ts.avg2_sones[ear].size(), 17u);
  }
  for (const auto* s : {&ts.both_inst_sones, &ts.both_inst_phons, &ts.both_avg1_sones, &ts.both_avg1_phons,
                        &ts.both_avg2_sones, &ts.both_avg2_phons})
    EXPECT_EQ(s->size(), 17u);
}

TEST(temporal, step_response_of_both_smoothers)
{
  const int steps = 400;
  const auto ts = left_ear_run(std::vector<double>(steps + 1, 1.0));  // frames 0..steps-1 smoothed
  EXPECT_NEAR(ts.avg1_sones[0][0], 0.045, 1e-15);
  EXPECT_NEAR(ts.avg1_sones[0][21], 0.637, 5e-4);  // after 22 frames
  for (int n = 1; n <= steps; ++n) {
    const double short_term = 1.0 - std::pow(0.955, n);
    // Long-term: 0.01-weighted smoothing of the short-term series, summed in closed form.
    const double long_term =
        (1.0 - std::pow(0.99, n)) - 0.01 * 0.955 * (std::pow(0.99, n) - std::pow(0.955, n)) / (0.99 - 0.955);
    ASSERT_NEAR(ts.avg1_sones[0][static_cast<std::size_t>(n - 1)], short_term, 1e-13) << "n=" << n;
    ASSERT_NEAR(ts.avg2_sones[0][static_cast<std::size_t>(n - 1)], long_term, 1e-13) << "n=" << n;
    ASSERT_EQ(ts.avg1_sones[1][static_cast<std::size_t>(n - 1)], 0.0);
  }
}

TEST(temporal, decay_after_a_long_steady_loudness)
{
  // 6000 frames at 1 sone bring both states to 1 within rounding; then silence.
  const int steady = 6000;
  const int fall = 300;
  std::vector<double> inst(steady + fall + 1, 0.0);
  for (int i = 0; i < steady; ++i) inst[static_cast<std::size_t>(i)] = 1.0;
  const auto ts = left_ear_run(inst);
  ASSERT_NEAR(ts.avg1_sones[0][steady - 1], 1.0, 1e-14);
  ASSERT_NEAR(ts.avg2_sones[0][steady - 1], 1.0, 1e-14);
  for (int n = 1; n <= fall; ++n) {
    const auto k = static_cast<std::size_t>(steady - 1 + n);
    const double short_term = std::pow(0.967, n);
    // Released at once: s2(n) = 0.99867 s2(n-1) + 0.00133 * 0.967^n from s2(0) = 1.
    const double long_term = std::pow(0.99867, n) +
                             0.00133 * 0.967 * (std::pow(0.99867, n) - std::pow(0.967, n)) / (0.99867 - 0.967);
    ASSERT_NEAR(ts.avg1_sones[0][k], short_term, 1e-12) << "n=" << n;
    ASSERT_NEAR(ts.avg2_sones[0][k], long_term, 1e-12) << "n=" << n;
  }
}

TEST(temporal, long_term_releases_only_once_above_short_term)
{
  // A short burst: the long-term value is still below the short-term one when the sound stops,
  // so it keeps rising until the falling short-term value crosses it.
  const int burst = 150;
  std::vector<double> inst(burst + 200 + 1, 0.0);
  for (int i = 0; i < burst; ++i) inst[static_cast<std::size_t>(i)] = 1.0;
  const auto ts = left_ear_run(inst);
  const auto& s1 = ts.avg1_sones[0];
  const auto& s2 = ts.avg2_sones[0];
  int first_release = -1;
  for (std::size_t k = burst; k + 1 < inst.size(); ++k) {
    if (s1[k] < s2[k - 1]) {
      first_release = static_cast<int>(k);
      break;
    }
    EXPECT_GT(s2[k], s2[k - 1]) << "still attacking at frame " << k;
  }
  ASSERT_GT(first_release, burst + 5);
  for (std::size_t k = static_cast<std::size_t>(first_release); k + 1 < inst.size(); ++k)
    ASSERT_LT(s2[k], s2[k - 1]) << "released from frame " << first_release << ", frame " << k;
}

TEST(temporal, binaural_values_are_sums_of_the_smoothed_ears)
{
  const int nframes = 50;
  time_series ts = allocate_time_series(nframes);
  for (int i = 0; i < nframes; ++i) {
    ts.inst_sones[0][static_cast<std::size_t>(i)] = 0.5;
    ts.inst_sones[1][static_cast<std::size_t>(i)] = (i < 20) ? 0.5 : 0.0;
  }
  temporal_integration(nframes, ts);
  EXPECT_DOUBLE_EQ(ts.both_inst_sones[0], 1.0);
  EXPECT_NEAR(ts.both_inst_phons[0], 40.0, 1e-12);  // one sone is 40 phons
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(nframes); ++i) {
    EXPECT_EQ(ts.both_avg1_sones[i], ts.avg1_sones[0][i] + ts.avg1_sones[1][i]);
    EXPECT_EQ(ts.both_avg2_sones[i], ts.avg2_sones[0][i] + ts.avg2_sones[1][i]);
  }
  // The right ear releases on its own while the left one keeps attacking.
  EXPECT_LT(ts.avg1_sones[1][30], ts.avg1_sones[1][19]);
  EXPECT_GT(ts.avg1_sones[0][30], ts.avg1_sones[0][19]);
  // The last frame is only in the instantaneous series.
  EXPECT_EQ(ts.avg1_sones[0][nframes - 1], 0.0);
  EXPECT_EQ(ts.both_inst_sones[nframes - 1], 0.0);
}

TEST(temporal, silence_stays_zero)
{
  const auto ts = left_ear_run(std::vector<double>(30, 0.0));
  for (std::size_t i = 0; i < 29; ++i) {
    EXPECT_EQ(ts.both_avg1_sones[i], 0.0);
    EXPECT_EQ(ts.both_avg2_sones[i], 0.0);
    EXPECT_EQ(ts.both_avg1_phons[i], -25.0);
  }
}

TEST(temporal, one_frame_computes_nothing)
{
  for (int nframes : {0, 1}) {
    time_series ts = allocate_time_series(1);
    const double marker = 123.0;
    ts.inst_sones[0][0] = ts.inst_sones[1][0] = 5.0;
    for (auto* s : {&ts.avg1_sones[0], &ts.avg2_sones[1], &ts.both_inst_sones, &ts.both_avg1_phons}) (*s)[0] = marker;
    temporal_integration(nframes, ts);
    EXPECT_EQ(ts.avg1_sones[0][0], marker);
    EXPECT_EQ(ts.avg2_sones[1][0], marker);
    EXPECT_EQ(ts.both_inst_sones[0], marker);
    EXPECT_EQ(ts.both_avg1_phons[0], marker);
  }
}

TEST(temporal, time_constant_lines)
{
  const std::string out = time_constants_text();
  EXPECT_EQ(out,
            "\nATTACK1  0.0450 RELEASE1   0.0330 ATTACK2  0.0100 RELEASE2  0.0013\n\n"
            " ATTACK / RELEASE times in ms (rounded)\n"
            " ATTACK1    22.0 ms\n"
            " RELEASE1   30.3 ms\n"
            " ATTACK2   100.0 ms\n"
            " RELEASE2  751.9 ms\n");
}

TEST(temporal_death, impossible_frame_counts_end_the_run)
{
  EXPECT_EXIT(as_program([&] { allocate_time_series(-5); }), ::testing::ExitedWithCode(1),
              "allocate_time_series: cannot allocate the loudness time series of -5 frames\n");
}

TEST(temporal_death, heap_exhaustion_ends_the_run_with_status_one)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  // In the death test's child only: a 1 GB address-space limit cannot hold 16 GB per series.
  const auto limited_allocation = [] {
    const rlimit limit{1L << 30, 1L << 30};
    setrlimit(RLIMIT_AS, &limit);
    allocate_time_series(INT_MAX);
  };
  EXPECT_EXIT(as_program([&] { limited_allocation(); }), ::testing::ExitedWithCode(1),
              "allocate_time_series: cannot allocate the loudness time series of 2147483647 frames\n");
#endif
}
