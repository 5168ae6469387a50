// Loudness level in phons: floor, table rows, interpolation and the out-of-range marker.
#include <gtest/gtest.h>

#include <cmath>

#include "model/phons.h"

namespace {

// Linear interpolation of phons against log2(sones) between two table rows, by hand.
double between_rows(double sones, double n_low, double p_low, double n_high, double p_high)
{
  // The fraction is 0 at the lower row and 1 at the upper. For 2 sones between 1.46217 and 2.09187
  // it is 0.452 / 0.517 = 0.875, giving 45 + 5 x 0.875, about 49.37 phons.
  return p_low + (p_high - p_low) * std::log2(sones / n_low) / std::log2(n_high / n_low);
}

}  // namespace

TEST(sones_to_phons, figures_of_the_model)
{
  struct phons_case {
    double sones;
    double phons;
    double tolerance;
  };
  // A tolerance of 0 demands the exact value. The floor of -25 holds up to 1.15e-9 sones, and the
  // next case already gives about -20.
  const phons_case cases[] = {
      {0.0, -25.0, 0.0},       {-1.0, -25.0, 0.0},     {1e-9, -25.0, 0.0},   {1.15e-9, -25.0, 0.0},
      {1.16e-9, -20.026, 5e-4}, {1.19e-9, -20.0, 1e-12}, {0.000541, 0.0, 1e-12}, {1.0, 40.0, 0.0},
      {2.0, 49.373, 5e-4},     {10.0, 73.649, 5e-4},   {19850.0, 140.0, 1e-12}, {19851.0, 140.0, 0.0},
      {19851.5, 999.0, 0.0},   {1e6, 999.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(sones_to_phons(c.sones), c.phons, c.tolerance) << "sones " << c.sones;
}

TEST(sones_to_phons, interpolates_against_log2_between_neighbouring_rows)
{
  // The lower row, 2.3e-11 sones, lies in the range that returns the floor, so it serves only as
  // an end point for interpolation.
  EXPECT_NEAR(sones_to_phons(1.16e-9), between_rows(1.16e-9, 2.3e-11, -24.0, 1.19e-9, -20.0), 1e-12);
  EXPECT_NEAR(sones_to_phons(2.0), between_rows(2.0, 1.46217, 45.0, 2.09187, 50.0), 1e-12);
  EXPECT_NEAR(sones_to_phons(10.0), between_rows(10.0, 7.86644, 70.0, 10.929, 75.0), 1e-12);
  EXPECT_NEAR(sones_to_phons(0.002), between_rows(0.002, 0.00166, 2.2, 0.0037, 4.0), 1e-12);
  EXPECT_NEAR(sones_to_phons(5000.0), between_rows(5000.0, 3343.3, 130.0, 8725.0, 135.0), 1e-12);
  // Rising everywhere in the table's range.
  double previous = sones_to_phons(1.2e-9);
  // Steps of 7 per cent from just above the floor visit the table's range.
  for (double n = 1.3e-9; n < 19850.0; n *= 1.07) {
    const double p = sones_to_phons(n);
    ASSERT_GT(p, previous) << "sones " << n;
    previous = p;
  }
}

TEST(sones_to_phons, tolerance_above_the_last_row)
{
  // The last row's value is kept for 0.0001 of a doubling above it; beyond that the result is 999.
  const double limit = 19850.0 * std::pow(2.0, 0.0001);  // about 19851.376
  EXPECT_EQ(sones_to_phons(limit * (1 - 1e-9)), 140.0);
  EXPECT_EQ(sones_to_phons(limit * (1 + 1e-9)), 999.0);
}
