// Tests of the Cam grid, the component ERB levels and the excitation patterns.
#include "model/excitation.h"

#include "dsp/vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Rounded-exponential weight written out independently of the code under test.
double weight(double p, double g) { return (1.0 + p * std::fabs(g)) * std::exp(-p * std::fabs(g)); }

double grid_hz(int k) { return cam_to_hz(1.75 + 0.25 * (k - 1)); }

// A frequency f near 3 fc for which (f - fc) / fc is exactly 2 in double arithmetic, or 0
// when no double within 64 steps of 3 fc gives exactly 2.
double exactly_three_fc(double fc)
{
  double f = 3.0 * fc;
  for (int step = 0; step < 64; ++step) f = std::nextafter(f, 0.0);
  for (int step = 0; step < 128; ++step, f = std::nextafter(f, 1e9))
    if ((f - fc) / fc == 2.0) return f;
  return 0.0;
}

// The first grid point at or after k whose centre has such an exact 3 fc partner.
int grid_point_with_exact_three_fc(int k)
{
  while (k < 150 && exactly_three_fc(grid_hz(k)) == 0.0) ++k;
  return k;
}

// The smallest frequency above f whose deviation from fc exceeds 2.
double just_above_three_fc(double fc, double f)
{
  while ((f - fc) / fc <= 2.0) f = std::nextafter(f, 1e9);
  return f;
}

}  // namespace

// ---- Cam scale and filter slope ----

TEST(cam_to_hz, grid_ends_and_zero)
{
  EXPECT_NEAR(cam_to_hz(1.75), 47.5176, 5e-5);
  EXPECT_NEAR(cam_to_hz(39.0), 15084.99, 5e-3);
  EXPECT_EQ(cam_to_hz(0.0), 0.0);
  // The inverse of the ERB-number scale: cam = log10(4.368 F + 1) / 0.046804..., F in kHz.
  for (double cam : {1.75, 10.5, 10.75, 15.5, 39.0}) {
    const double f_khz = cam_to_hz(cam) / 1000.0;
    EXPECT_NEAR(std::log10(4.368 * f_khz + 1.0) / 0.04680433596803613, cam, 1e-12) << cam;
  }
}

TEST(p51, is_four_fc_over_the_erb)
{
  EXPECT_NEAR(p51(1000.0), 30.2013, 5e-5);
  EXPECT_NEAR(1.0 / p51(1000.0), 0.033111166, 5e-10);
  EXPECT_NEAR(p51(100.0), 400.0 / (24.673 * 1.4368), 1e-12);
}

// ---- ERB levels of the components ----

TEST(component_erb_levels, a_lone_component_keeps_its_own_level)
{
  std::vector<double> f = {0.0, 1000.0}, l = {0.0, 40.0}, erb = {0.0, 0.0};
  component_erb_levels(f, l, 1, erb);
  EXPECT_NEAR(erb[1], 40.0, 1e-12);
}

TEST(component_erb_levels, sums_neighbours_through_a_symmetric_filter_and_stops_beyond_three_fc)
{
  // 1000 and 1100 Hz at 60 and 50 dB: each sees the other through its own 51-dB filter.
  std::vector<double> f = {0.0, 1000.0, 1100.0}, l = {0.0, 60.0, 50.0}, erb = {0.0, 0.0, 0.0};
  component_erb_levels(f, l, 2, erb);
  EXPECT_NEAR(erb[1], 10.0 * std::log10(1e6 + weight(p51(1000.0), 0.1) * 1e5), 1e-10);
  EXPECT_NEAR(erb[2], 10.0 * std::log10(weight(p51(1100.0), -100.0 / 1100.0) * 1e6 + 1e5), 1e-10);

  // A partner at exactly 3 fc still counts; just above it the sum stops there.
  const double fc = 500.0;
  const double at = exactly_three_fc(fc);
  ASSERT_EQ((at - fc) / fc, 2.0);
  std::vector<double> f2 = {0.0, fc, at}, l2 = {0.0, 0.0, 300.0}, e2 = {0.0, 0.0, 0.0};
  component_erb_levels(f2, l2, 2, e2);
  EXPECT_NEAR(e2[1], 10.0 * std::log10(1.0 + weight(p51(fc), 2.0) * 1e30), 1e-9);

  // Stop, not skip: once one component lies beyond 3 fc, later ones are not visited even if
  // (outside the ascending order the caller guarantees) they would be near the centre.
  const double beyond = just_above_three_fc(fc, at);
  std::vector<double> f3 = {0.0, fc, beyond, fc}, l3 = {0.0, 0.0, 300.0, 0.0}, e3 = {0.0, 0.0, 0.0, 0.0};
  component_erb_levels(f3, l3, 3, e3);
  EXPECT_NEAR(e3[1], 0.0, 1e-12);
}

// ---- excitation patterns ----

TEST(excitation_pattern, no_components_or_a_silent_background_give_the_floor)
{
  std::vector<double> e = dvector(1, 150), none = dvector(1, 1);
  excitation_pattern(e, none, none, 0, none);
  for (int k = 1; k <= 150; ++k) ASSERT_EQ(e[k], 1e-10) << k;

  // A silent background: every component at 1e-20 (-200 dB).
  std::vector<double> f = {0.0, 500.0, 1000.0, 4000.0}, i = {0.0, 1e-20, 1e-20, 1e-20}, erb = {0.0, 60.0, 70.0, 50.0};
  excitation_pattern(e, f, i, 3, erb);
  for (int k = 1; k <= 150; ++k) ASSERT_EQ(e[k], 1e-10) << k;
}

TEST(excitation_pattern, a_component_at_a_centre_passes_with_weight_one)
{
  const int k = 56;  // 15.5 Cam
  std::vector<double> f = {0.0, grid_hz(k)}, i = {0.0, 1e4}, erb = {0.0, 40.0};
  std::vector<double> e = dvector(1, 150);
  excitation_pattern(e, f, i, 1, erb);
  EXPECT_NEAR(e[k], 1e4, 1e-9);
  // Neighbours on either side see it through the upper or the lower slope.
  const double fc_above = grid_hz(k + 1);  // component below this centre: lower side
  const double p_lower = p51(fc_above) - 0.35 * (p51(fc_above) * 0.033111166) * (40.0 - 51.0);
  EXPECT_NEAR(e[k + 1], weight(p_lower, (f[1] - fc_above) / fc_above) * 1e4, 1e-9 * e[k + 1]);
  const double fc_below = grid_hz(k - 1);  // component above this centre: upper side
  EXPECT_NEAR(e[k - 1], weight(p51(fc_below), (f[1] - fc_below) / fc_below) * 1e4, 1e-9 * e[k - 1]);
}

TEST(excitation_pattern, lower_slope_follows_the_erb_level_and_is_bounded)
{
  const int k = 60;
  const double fc = grid_hz(k);
  const double p0 = p51(fc);
  const double below = 0.9 * fc;
  const double g = (below - fc) / fc;
  struct slope_case {
    double erb_db;
    double p;
  };
  const slope_case cases[] = {
      {51.0, p0},                                     // the 51-dB filter: same as the upper side
      {71.0, p0 - 0.35 * (p0 * 0.033111166) * 20.0},  // shallower above 51 dB
      {31.0, p0 + 0.35 * (p0 * 0.033111166) * 20.0},  // steeper below it
      {500.0, 0.01},                                  // never flatter than 0.01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.erb_db);
    std::vector<double> f = {0.0, below}, i = {0.0, 1e6}, erb = {0.0, c.erb_db};
    std::vector<double> e = dvector(1, 150);
    excitation_pattern(e, f, i, 1, erb);
    EXPECT_NEAR(e[k], weight(c.p, g) * 1e6, 1e-10 * e[k]);
  }
  // At 1000 Hz an ERB level of 71 dB makes the lower slope 30.2013 - 0.35 * 20.
  EXPECT_NEAR(p51(1000.0) - 0.35 * (p51(1000.0) * 0.033111166) * 20.0, 23.2013, 5e-5);

  // At 51 dB the lower side mirrors the upper side.
  std::vector<double> f = {0.0, fc * (1.0 - 0.05), fc * (1.0 + 0.05)};
  std::vector<double> lo = {0.0, 1e6, 0.0}, hi = {0.0, 0.0, 1e6}, erb = {0.0, 51.0, 51.0};
  std::vector<double> e_lo = dvector(1, 150), e_hi = dvector(1, 150);
  excitation_pattern(e_lo, f, lo, 2, erb);
  excitation_pattern(e_hi, f, hi, 2, erb);
  EXPECT_NEAR(e_lo[k], e_hi[k], 1e-9 * e_hi[k]);
}

TEST(excitation_pattern, counts_a_component_at_three_fc_and_stops_after_one_beyond)
{
  const int k = grid_point_with_exact_three_fc(40);
  const double fc = grid_hz(k);
  const double at = exactly_three_fc(fc);
  ASSERT_EQ((at - fc) / fc, 2.0);
  std::vector<double> e = dvector(1, 150);

  std::vector<double> f1 = {0.0, at}, i1 = {0.0, 1e40}, erb1 = {0.0, 60.0};
  excitation_pattern(e, f1, i1, 1, erb1);
  EXPECT_NEAR(e[k], weight(p51(fc), 2.0) * 1e40, 1e-9 * e[k]);

  const double beyond = just_above_three_fc(fc, at);
  std::vector<double> f2 = {0.0, beyond}, i2 = {0.0, 1e40}, erb2 = {0.0, 60.0};
  excitation_pattern(e, f2, i2, 1, erb2);
  EXPECT_EQ(e[k], 1e-10);

  // Stop, not skip: a component listed after one beyond 3 fc is not visited.
  std::vector<double> f3 = {0.0, beyond, fc}, i3 = {0.0, 1e40, 1e4}, erb3 = {0.0, 60.0, 60.0};
  excitation_pattern(e, f3, i3, 2, erb3);
  EXPECT_EQ(e[k], 1e-10);
}
