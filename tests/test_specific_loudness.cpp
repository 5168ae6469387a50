// Tests of the table look-ups, the model's parameter tables and the specific loudness.
#include "model/specific_loudness.h"

#include "model/excitation.h"
#include "model/table_lookup.h"
#include "dsp/vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double c_scale = 0.0631;
const double q_threshold = std::pow(10.0, 0.363);  // G * Ethrq at every point

double grid_hz(int i) { return cam_to_hz(1.75 + 0.25 * (i - 1)); }

// Parameters of one grid point as the model defines them, built from the table functions.
struct point_params {
  double thrq, gain, alpha, a;
};

point_params params_at(int i)
{
  const double fc = grid_hz(i);
  if (fc > 500.0) return {3.63, 1.0, 0.2, 2.0 * q_threshold};
  const double thrq = thrq_db(fc);
  const double gain = 1.0 / std::pow(10.0, (thrq - 3.63) / 10.0);
  const double alpha = alpha_of_g(10.0 * std::log10(gain));
  return {thrq, gain, alpha, a_factor(alpha) * q_threshold};
}

// Q solving 10^(0.363 alpha) ((1 + Q)^alpha - Q^alpha) = 10^0.0726 (3^0.2 - 2^0.2), by
// bisection on log Q in long double; (1+Q)^a - Q^a is written Q^a expm1(a log1p(1/Q)).
long double solve_a_factor(long double alpha)
{
  const long double target = std::pow(10.0L, 0.0726L) * (std::pow(3.0L, 0.2L) - std::pow(2.0L, 0.2L));
  const auto lhs = [&](long double log_q) {
    const long double q = std::exp(log_q);
    return std::pow(10.0L, 0.363L * alpha) * std::pow(q, alpha) * std::expm1(alpha * std::log1p(1.0L / q));
  };
  long double lo = std::log(1e-12L), hi = std::log(1e20L);  // lhs falls as Q grows
  for (int it = 0; it < 200; ++it) {
    const long double mid = 0.5L * (lo + hi);
    (lhs(mid) > target ? lo : hi) = mid;
  }
  return std::exp(0.5L * (lo + hi));
}

}  // namespace

// ---- look-up functions ----

TEST(table_locate, bisects_ascending_and_descending_tables)
{
  const std::vector<double> up = {0.0, 1.0, 2.0, 4.0, 8.0};
  const std::vector<double> down = {0.0, 8.0, 4.0, 2.0, 1.0};
  struct locate_case {
    double x0;
    int up_j, down_j;
  };
  const locate_case cases[] = {
      {0.5, 0, 4}, {1.0, 0, 4}, {1.5, 1, 3}, {2.0, 1, 3}, {3.0, 2, 2},
      {4.0, 2, 2}, {8.0, 3, 1}, {8.5, 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_locate(up, 4, c.x0), c.up_j) << c.x0;
    EXPECT_EQ(table_locate(down, 4, c.x0), c.down_j) << c.x0;
  }
}

TEST(table_interp, interpolates_inside_and_holds_the_end_values_outside)
{
  const std::vector<double> x = {0.0, 1.0, 2.0, 4.0};
  const std::vector<double> y = {0.0, 10.0, 20.0, 0.0};
  EXPECT_EQ(table_interp(y, x, -5.0, 3), 10.0);
  EXPECT_EQ(table_interp(y, x, 1.0, 3), 10.0);
  EXPECT_DOUBLE_EQ(table_interp(y, x, 1.25, 3), 12.5);
  EXPECT_DOUBLE_EQ(table_interp(y, x, 2.0, 3), 20.0);
  EXPECT_DOUBLE_EQ(table_interp(y, x, 3.0, 3), 10.0);
  EXPECT_EQ(table_interp(y, x, 4.0, 3), 0.0);
  EXPECT_EQ(table_interp(y, x, 9.0, 3), 0.0);
  // Descending abscissae.
  const std::vector<double> xd = {0.0, 0.0, -10.0, -20.0};
  const std::vector<double> yd = {0.0, 1.0, 2.0, 4.0};
  EXPECT_EQ(table_interp(yd, xd, 3.0, 3), 1.0);
  EXPECT_DOUBLE_EQ(table_interp(yd, xd, -15.0, 3), 3.0);
  EXPECT_EQ(table_interp(yd, xd, -30.0, 3), 4.0);
}

// ---- parameter tables ----

TEST(parameter_tables, rows_ends_and_interpolation)
{
  EXPECT_EQ(thrq_db(0.0), 33.0);
  EXPECT_DOUBLE_EQ(thrq_db(100.0), 15.68);
  EXPECT_DOUBLE_EQ(thrq_db(500.0), 3.63);
  EXPECT_NEAR(thrq_db(75.0), 23.9 + (19.2 - 23.9) * 12.0 / 17.0, 1e-12);

  EXPECT_EQ(alpha_of_g(3.0), 0.2);
  EXPECT_EQ(alpha_of_g(0.0), 0.2);
  EXPECT_DOUBLE_EQ(alpha_of_g(-25.0), 0.26691);
  EXPECT_NEAR(alpha_of_g(-15.0), 0.5 * (0.22228 + 0.25016), 1e-12);  // no row at -15 dB
  EXPECT_EQ(alpha_of_g(-67.0), 0.7466);
  EXPECT_EQ(alpha_of_g(-90.0), 0.7466);

  EXPECT_DOUBLE_EQ(a_factor(0.2), 2.0);
  EXPECT_NEAR(a_factor(0.205), 0.5 * (2.0 + 2.21325148), 1e-12);
  EXPECT_EQ(a_factor(0.0), 5.71e-06);
  EXPECT_EQ(a_factor(1.0), 226700989698406.0);

  EXPECT_DOUBLE_EQ(k_factor(1.0), 0.5011872336272722);
  EXPECT_DOUBLE_EQ(k_factor(5.0), 0.5011872336272722);
  EXPECT_DOUBLE_EQ(k_factor(0.9), std::pow(10.0, -0.295));
  EXPECT_DOUBLE_EQ(k_factor(0.0), 100.0);
  EXPECT_DOUBLE_EQ(k_factor(0.2), std::pow(10.0, 0.04));
}

TEST(parameter_tables, every_row_of_the_threshold_exponent_and_masking_tables)
{
  // The model's published rows; each is hit exactly at its abscissa.
  const double thrq_rows[][2] = {{0, 33.0},    {50, 28.18},  {63, 23.9},  {80, 19.2},   {100, 15.68}, {125, 12.67},
                                 {160, 10.09}, {200, 8.08},  {250, 6.3},  {315, 5.3},   {400, 4.5},   {500, 3.63}};
  for (const auto& row : thrq_rows) EXPECT_DOUBLE_EQ(thrq_db(row[0]), row[1]) << row[0];
  const double alpha_rows[][2] = {{0, 0.2},        {-5, 0.21055},  {-10, 0.22228}, {-20, 0.25016}, {-25, 0.26691},
                                  {-30, 0.28609},  {-35, 0.30825}, {-40, 0.33419}, {-45, 0.36499}, {-50, 0.40229},
                                  {-55, 0.44869},  {-60, 0.50953}, {-65, 0.60486}, {-66, 0.6393},  {-67, 0.7466}};
  for (const auto& row : alpha_rows) EXPECT_DOUBLE_EQ(alpha_of_g(row[0]), row[1]) << row[0];
  const double k_rows[][2] = {{0, 20},      {0.05, 13.5}, {0.063, 10},   {0.08, 7.2},   {0.1, 4.9},  {0.125, 3.1},
                              {0.16, 1.6},  {0.2, 0.4},   {0.25, -0.4},  {0.315, -1.2}, {0.4, -1.85}, {0.5, -2.4},
                              {0.63, -2.7}, {0.75, -2.85}, {0.8, -2.9}, {1.0, -3.0}};
  for (const auto& row : k_rows) EXPECT_NEAR(10.0 * std::log10(k_factor(row[0])), row[1], 1e-12) << row[0];
}

TEST(parameter_tables, a_factor_rows_solve_the_equal_threshold_loudness_equation)
{
  // Rows 0.01 .. 0.66 hold the solution rounded to the digits shown; rows 0.67 .. 0.86 lie
  // within one part in ten million of it.
  for (int row = 1; row <= 86; ++row) {
    const double alpha = row / 100.0;
    const double table = a_factor(alpha);
    const double solved = static_cast<double>(solve_a_factor(alpha));
    if (row <= 66) {
      // Unit of the last decimal digit written in the table.
      double unit = std::pow(10.0, std::floor(std::log10(table)));
      while (std::fabs(table / unit - std::round(table / unit)) > 1e-3) unit /= 10.0;
      EXPECT_LE(std::fabs(table - solved), 0.5 * unit * (1.0 + 1e-6)) << "alpha=" << alpha << " unit=" << unit;
    } else {
      EXPECT_NEAR(table / solved, 1.0, 1e-7) << "alpha=" << alpha;
    }
  }
}

TEST(parameter_tables, grid_point_one_takes_the_table_path)
{
  const point_params p = params_at(1);
  EXPECT_NEAR(grid_hz(1), 47.5176, 1e-4);
  EXPECT_NEAR(p.thrq, 28.42, 0.005);
  EXPECT_NEAR(10.0 * std::log10(p.gain), -24.79, 0.005);
  EXPECT_NEAR(p.alpha, 0.2662, 5e-5);
  EXPECT_NEAR(p.a, 8.735, 5e-4);
  // Points 36 and 37 straddle 500 Hz.
  EXPECT_NEAR(grid_hz(36), 480.91, 0.005);
  EXPECT_NEAR(grid_hz(37), 500.29, 0.005);
}

// ---- specific loudness of one block ----

TEST(compute_sp_loud, excitation_at_its_floor_gives_zeros)
{
  std::vector<double> es(151, 1e-10), en(151, 1e-10), sp = dvector(1, 156);
  for (double& v : sp) v = -1.0;
  compute_sp_loud(es, en, sp);
  for (int r = 1; r <= 156; ++r) ASSERT_EQ(sp[r], 0.0) << r;
}

TEST(compute_sp_loud, a_40_db_tone_at_1_khz_in_quiet)
{
  std::vector<double> f = {0.0, 1000.0}, mix = {0.0, 40.0}, erb = {0.0, 0.0};
  std::vector<double> sig = {0.0, 1e4}, bkg = {0.0, 1e-20};
  component_erb_levels(f, mix, 1, erb);
  EXPECT_NEAR(erb[1], 40.0, 1e-12);
  std::vector<double> es = dvector(1, 150), en = dvector(1, 150), sp = dvector(1, 156);
  excitation_pattern(es, f, sig, 1, erb);
  excitation_pattern(en, f, bkg, 1, erb);
  compute_sp_loud(es, en, sp);
  double sum = 0.0;
  int max_row = 1;
  for (int r = 1; r <= 156; ++r) {
    sum += sp[r];
    if (sp[r] > sp[max_row]) max_row = r;
    if (r <= 6) {
      EXPECT_EQ(sp[r], 0.0);
    }
  }
  EXPECT_NEAR(0.25 * sum, 0.67305, 5e-6);
  EXPECT_EQ(max_row, 62);
  EXPECT_NEAR(sp[62], 0.30806, 5e-6);
}

TEST(compute_sp_loud, signal_at_its_masked_threshold_has_the_same_loudness_everywhere)
{
  std::vector<double> es = dvector(1, 150), en(151, 1e-10), sp = dvector(1, 156);
  for (int i = 1; i <= 150; ++i) {
    const double ethrq = std::pow(10.0, params_at(i).thrq / 10.0);
    es[i] = k_factor(grid_hz(i) / 1000.0) * en[i] + ethrq;  // Es = Ethrn
  }
  compute_sp_loud(es, en, sp);
  const double at_threshold = c_scale * 0.11468789974374155;
  EXPECT_NEAR(at_threshold, 0.0072368064738300925, 1e-18);
  for (int i = 1; i <= 150; ++i) {
    if (i >= 37) {
      ASSERT_NEAR(sp[i + 6], at_threshold, 1e-12 * at_threshold) << i;
    } else {
      ASSERT_NEAR(sp[i + 6], at_threshold, 1e-3 * at_threshold) << i;
    }
  }

  // Approached from below the masked threshold the value tends to the same figure.
  for (int i = 1; i <= 150; ++i) es[i] = std::nextafter(es[i], 0.0);
  compute_sp_loud(es, en, sp);
  for (int i = 1; i <= 150; ++i) ASSERT_NEAR(sp[i + 6], at_threshold, 1e-3 * at_threshold) << i;
}

TEST(compute_sp_loud, inaudible_points_stay_zero_just_above_they_count)
{
  // At points 37..150 the threshold in quiet is 3.63 dB: the cut is 30 dB below it. Find the
  // two neighbouring excitations on either side of the cut as the level test sees it.
  const int i = 100;
  const double cut_db = 3.63 - 30.0;
  const auto level_db = [](double e) { return 10.0 * std::log10(e); };
  double es_above = std::pow(10.0, cut_db / 10.0);
  while (level_db(es_above) > cut_db) es_above = std::nextafter(es_above, 0.0);
  while (!(level_db(es_above) > cut_db)) es_above = std::nextafter(es_above, 1.0);
  const double es_at = std::nextafter(es_above, 0.0);
  EXPECT_EQ(level_db(es_at), cut_db);  // this double's level is the cut itself

  std::vector<double> es(151, 1e-10), en(151, 1e-10), sp = dvector(1, 156);
  es[i] = es_at;
  compute_sp_loud(es, en, sp);
  EXPECT_EQ(sp[i + 6], 0.0);
  es[i] = es_above;
  compute_sp_loud(es, en, sp);
  EXPECT_GT(sp[i + 6], 0.0);
}

TEST(compute_sp_loud, high_level_formulas_start_above_1e10)
{
  // Points 37..150 (G = 1, alpha = 0.2, A = 2 * 10^0.363) in quiet.
  const int i = 80;
  const double en = 1e-10;
  const double a = 2.0 * q_threshold;
  const double ethrn = k_factor(grid_hz(i) / 1000.0) * en + q_threshold;
  const auto f = [&](double x) { return std::pow(x + a, 0.2); };
  std::vector<double> es(151, 1e-10), en_v(151, en), sp = dvector(1, 156);

  // Etot exactly 1e10 still takes the low-level formula.
  es[i] = 1e10;
  ASSERT_EQ(es[i] + en, 1e10);
  compute_sp_loud(es, en_v, sp);
  const double r_low = std::pow(ethrn / 1e10, 0.3);
  const double low = c_scale * ((f(1e10) - std::pow(a, 0.2)) - (f(en + ethrn) - std::pow(q_threshold + a, 0.2)) * r_low);
  EXPECT_NEAR(sp[i + 6], low, 1e-12 * low);
  // The square-root formula would give a clearly different value here.
  const double high_at_1e10 = c_scale / std::sqrt(1040000.0) *
                              (std::sqrt(1e10) - (std::sqrt(en + ethrn) - std::pow(q_threshold + a, 0.2) + std::pow(a, 0.2)) * r_low);
  EXPECT_GT(std::fabs(sp[i + 6] - high_at_1e10), 0.02);

  // Above it the compression is a square root with the smaller constant.
  es[i] = 4e10;
  compute_sp_loud(es, en_v, sp);
  const double r_high = std::pow(ethrn / 4e10, 0.3);
  const double high = c_scale / std::sqrt(1040000.0) *
                      (std::sqrt(4e10 + en) - (std::sqrt(en + ethrn) - std::pow(q_threshold + a, 0.2) + std::pow(a, 0.2)) * r_high);
  EXPECT_NEAR(sp[i + 6], high, 1e-12 * high);
  EXPECT_NEAR(sp[i + 6], 6.187464063609707e-05 * 2e5, 1e-3);
}

TEST(compute_sp_loud, a_signal_below_its_masked_threshold_in_a_background)
{
  // Background at 60 dB, signal 10 dB lower at a point above 1 kHz (K = 10^-0.3).
  const int i = 120;
  ASSERT_GT(grid_hz(i), 1000.0);
  const double en = 1e6, es = 1e5;
  const double k = std::pow(10.0, -0.3);
  const double ethrn = k * en + q_threshold;
  ASSERT_LT(es, ethrn);
  const double a = 2.0 * q_threshold;
  const auto f = [&](double x) { return std::pow(x + a, 0.2); };
  const double b = std::pow(2.0 * es / (es + ethrn), 1.5);
  const double p = std::pow(q_threshold + a, 0.2) - std::pow(a, 0.2);
  const double expected = c_scale * (f(es + en) - f(en)) * p / (f(en + ethrn) - f(en)) * b;

  std::vector<double> es_v(151, 1e-10), en_v(151, 1e-10), sp = dvector(1, 156);
  es_v[i] = es;
  en_v[i] = en;
  compute_sp_loud(es_v, en_v, sp);
  EXPECT_NEAR(sp[i + 6], expected, 1e-12 * expected);
  // Partial loudness in the background is far below the loudness in quiet.
  en_v[i] = 1e-10;
  std::vector<double> quiet = dvector(1, 156);
  compute_sp_loud(es_v, en_v, quiet);
  EXPECT_LT(sp[i + 6], 0.2 * quiet[i + 6]);
}
