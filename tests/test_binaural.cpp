// Binaural inhibition: identical ears, a silent ear, the floor, and a direct slow computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "model/binaural.h"
#include "model/temporal.h"
#include "dsp/vectors.h"

namespace {

constexpr int rows = 156;

// Both ears' matrices, the work vectors and the series of a run of nframes frames.
struct binaural_run {
  explicit binaural_run(int frames)
      : nframes(frames), left(matrix(1, rows, 1, frames)), right(matrix(1, rows, 1, frames)),
        work(allocate_binaural_work()), ts(allocate_time_series(frames))
  {
  }
  void run() { binaural_inhibition(left, right, nframes, work, ts); }
  double left_sones(int frame) const { return ts.inst_sones[0][static_cast<std::size_t>(frame)]; }
  double right_sones(int frame) const { return ts.inst_sones[1][static_cast<std::size_t>(frame)]; }

  int nframes;
  dmatrix left, right;
  binaural_work work;
  time_series ts;
};

// The factor of two equal patterns, from the closed form 2 / (1 + sech(1)^1.5979).
double equal_ears_factor() { return 2.0 / (1.0 + std::pow(1.0 / std::cosh(1.0), 1.5979)); }

// Specific loudness of one column in sones per Cam: zero at rows 1..6, a smooth bump above.
double bump(int row, double peak, double centre)
{
  if (row <= 6) return 0.0;
  const double d = (row - centre) / 20.0;
  return peak * std::exp(-d * d);
}

// Each ear's loudness by the direct definition: floored 0.25-scaled patterns, a linear
// Gaussian smoothing over +-72 points, the sech inhibition, then the sum.
void direct_loudness(const std::vector<double>& left_col, const std::vector<double>& right_col, double& left_out,
                     double& right_out)
{
  std::vector<double> pl(rows + 1), pr(rows + 1), sl(rows + 1, 0.0), sr(rows + 1, 0.0);
  for (int i = 1; i <= rows; ++i) {
    pl[i] = std::max(0.25 * left_col[i], 1e-13);
    pr[i] = std::max(0.25 * right_col[i], 1e-13);
  }
  for (int i = 1; i <= rows; ++i)
    for (int k = 1; k <= rows; ++k) {
      if (std::abs(i - k) > 72) continue;
      const double g = std::exp(-std::pow(0.02 * (i - k), 2));
      sl[i] += g * pl[k];
      sr[i] += g * pr[k];
    }
  left_out = right_out = 0.0;
  for (int i = 1; i <= rows; ++i) {
    left_out += pl[i] * (1.0 + std::pow(1.0 / std::cosh(sr[i] / sl[i]), 1.5979)) / 2.0;
    right_out += pr[i] * (1.0 + std::pow(1.0 / std::cosh(sl[i] / sr[i]), 1.5979)) / 2.0;
  }
}

}  // namespace

TEST(binaural, equal_ears_factor_is_four_thirds)
{
  EXPECT_NEAR(equal_ears_factor(), 1.33333, 5e-6);
}

TEST(binaural, identical_ears_are_each_divided_by_four_thirds)
{
  binaural_run r(3);
  const double peaks[] = {4.0, 0.5, 0.01};
  for (int col = 1; col <= 3; ++col)
    for (int i = 1; i <= rows; ++i) r.left(i, col) = r.right(i, col) = bump(i, peaks[col - 1], 40.0 + 20 * col);
  r.run();
  for (int col = 1; col <= 3; ++col) {
    double plain = 6e-13;  // rows 1..6 are floored
    for (int i = 7; i <= rows; ++i) plain += 0.25 * r.left(i, col);
    const int frame = col - 1;
    EXPECT_NEAR(r.left_sones(frame), plain / equal_ears_factor(), 1e-12 * plain) << "frame " << frame;
    EXPECT_EQ(r.left_sones(frame), r.right_sones(frame));
    EXPECT_NEAR((r.left_sones(frame) + r.right_sones(frame)) / plain, 1.5, 1e-5);
  }
}

TEST(binaural, silent_ear_leaves_the_other_uninhibited)
{
  binaural_run r(1);
  for (int i = 1; i <= rows; ++i) {
    r.left(i, 1) = bump(i, 2.0, 80.0) + 0.05 * (i > 6);
    r.right(i, 1) = (i % 2) ? 0.0 : -3.0;  // silence, negatives included
  }
  r.run();
  double plain = 6e-13;
  for (int i = 7; i <= rows; ++i) plain += 0.25 * r.left(i, 1);
  EXPECT_NEAR(r.left_sones(0), plain, 1e-12 * plain);
  EXPECT_GE(r.right_sones(0), rows * 1e-13 / 2.0 * (1 - 1e-12));
  EXPECT_LE(r.right_sones(0), rows * 1e-13 / equal_ears_factor() * (1 + 1e-12));
}

TEST(binaural, floored_rows_one_to_six_count_in_the_sum)
{
  // Rows 7..156 so quiet that the six floored rows make a visible share of the sum.
  binaural_run r(1);
  for (int i = 1; i <= rows; ++i) r.left(i, 1) = r.right(i, 1) = (i <= 6) ? -1.0 : 1e-10;
  r.run();
  const double expected = (6 * 1e-13 + 150 * 0.25e-10) / equal_ears_factor();
  EXPECT_NEAR(r.left_sones(0), expected, 1e-9 * expected);
  EXPECT_NEAR(r.right_sones(0), expected, 1e-9 * expected);
}

TEST(binaural, matches_a_direct_slow_computation_frame_by_frame)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int frames = 5;
  binaural_run r(frames);
  for (int col = 1; col <= frames; ++col)
    for (int i = 1; i <= rows; ++i) {
      r.left(i, col) = i <= 6 ? 0.0 : bump(i, 3.0 * col, 30.0 + 15 * col) + 0.01 * uniform(rng);
      r.right(i, col) = i <= 6 ? 0.0 : bump(i, 1.0 + col % 3, 120.0 - 10 * col) * uniform(rng);
    }
  r.run();
  for (int col = 1; col <= frames; ++col) {
    std::vector<double> lc(rows + 1), rc(rows + 1);
    for (int i = 1; i <= rows; ++i) {
      lc[i] = r.left(i, col);
      rc[i] = r.right(i, col);
    }
    double left = 0, right = 0;
    direct_loudness(lc, rc, left, right);
    EXPECT_NEAR(r.left_sones(col - 1), left, 1e-10 * left) << "frame " << col - 1;
    EXPECT_NEAR(r.right_sones(col - 1), right, 1e-10 * right) << "frame " << col - 1;
  }
  // The padding of the patterns stays zero, so the next channel's convolution is linear too.
  for (int i = rows + 1; i <= 256; ++i) {
    EXPECT_EQ(r.work.sp_left[static_cast<std::size_t>(i)], 0.0);
    EXPECT_EQ(r.work.sp_right[static_cast<std::size_t>(i)], 0.0);
  }
}

namespace {

// The stream's binaural stage against the plain one, frame by frame: equal and unequal ears,
// one ear silent (the factors reach 1 and 2, the ratios 1e13 and beyond), patterns at the floor,
// and random patterns spanning twelve decades; and a work used for many frames gives what a
// fresh one gives. Both smooth by transforms, whose rounding is relative to a pattern's largest
// value: where a smoothed value lies some 1e-13 below that, neither has its digits. So the ears'
// loudness agrees within 1e-13 of the two ears' sum, and the factors within 1e-12 where both
// smoothed values lie within 1e-6 of the frame's largest.
TEST(binaural, the_fast_frame_agrees_with_the_plain_frame)
{
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> decades(-12.0, 0.5);
  struct frame_case {
    const char* name;
    std::vector<double> left, right;
  };
  std::vector<frame_case> cases;
  const auto column = [](auto f) {
    std::vector<double> c(rows);
    for (int r = 1; r <= rows; ++r) c[static_cast<std::size_t>(r - 1)] = f(r);
    return c;
  };
  cases.push_back({"equal ears", column([](int r) { return bump(r, 1.0, 80.0); }), column([](int r) { return bump(r, 1.0, 80.0); })});
  cases.push_back({"left louder, shifted", column([](int r) { return bump(r, 3.0, 60.0); }),
                   column([](int r) { return bump(r, 0.2, 100.0); })});
  cases.push_back({"right silent", column([](int r) { return bump(r, 2.0, 90.0); }), column([](int) { return 0.0; })});
  cases.push_back({"both silent", column([](int) { return 0.0; }), column([](int) { return 0.0; })});
  cases.push_back({"loud against the floor", column([](int r) { return r == 80 ? 1e3 : 0.0; }), column([](int) { return 1e-14; })});
  for (int k = 0; k < 20; ++k)
    cases.push_back({"random", column([&](int) { return std::pow(10.0, decades(rng)); }),
                     column([&](int) { return std::pow(10.0, decades(rng)); })});
  binaural_work plain = allocate_binaural_work();
  binaural_work fast = allocate_binaural_work();
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [pl, pr] = inhibit_frame(c.left, c.right, plain);
    const auto [fl, fr] = inhibit_frame_fast(c.left, c.right, fast);
    EXPECT_NEAR(fl, pl, 1e-13 * (pl + pr));
    EXPECT_NEAR(fr, pr, 1e-13 * (pl + pr));
    double largest = 0.0;
    for (int i = 1; i <= rows; ++i)
      largest = std::max({largest, plain.smoothed_left[static_cast<std::size_t>(i)], plain.smoothed_right[static_cast<std::size_t>(i)]});
    for (int i = 1; i <= rows; ++i) {
      const auto p = static_cast<std::size_t>(i);
      if (std::min(plain.smoothed_left[p], plain.smoothed_right[p]) < 1e-6 * largest) continue;
      ASSERT_NEAR(fast.inhib_left[p], plain.inhib_left[p], 1e-12 * plain.inhib_left[p]) << "point " << i;
      ASSERT_NEAR(fast.inhib_right[p], plain.inhib_right[p], 1e-12 * plain.inhib_right[p]) << "point " << i;
    }
    binaural_work fresh = allocate_binaural_work();
    const auto [gl, gr] = inhibit_frame_fast(c.left, c.right, fresh);
    EXPECT_EQ(gl, fl);
    EXPECT_EQ(gr, fr);
  }
}

}  // namespace
