// Specific loudness of one block from its signal and background excitation patterns.
//
// The model compresses excitation with an exponent alpha. Below 500 Hz the ear's gain at
// low levels falls (the threshold in quiet rises); that lower gain G steepens the compression
// and raises the additive constant A, chosen so that a signal at absolute threshold in quiet
// has the same specific loudness at every frequency. A signal near or below its masked
// threshold K En + Ethrq contributes little; well above it, nearly its loudness in quiet.
#include "model/specific_loudness.h"

#include "model/excitation.h"
#include "model/table_lookup.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>

namespace {

// Frequency at and below which the threshold, gain, exponent and constant come from tables.
constexpr double table_path_max_hz = 500.0;
// Threshold in quiet (excitation level, dB) at and above 500 Hz.
constexpr double thrq_high_db = 3.63;

}  // namespace

// ---- model tables; every table below is 1-based, element 0 is unused ----

double thrq_db(double f_hz)
{
  static constexpr std::array<double, 13> hz = {0.0, 0.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0,
                                                200.0, 250.0, 315.0, 400.0, 500.0};
  static constexpr std::array<double, 13> db = {0.0, 33.0, 28.18, 23.9, 19.2, 15.68, 12.67, 10.09,
                                                8.08, 6.3, 5.3, 4.5, 3.63};
  return table_interp(db, hz, f_hz, 12);
}

double alpha_of_g(double g_db)
{
  // Descending in dB; there is no row at -15 dB.
  static constexpr std::array<double, 16> db = {0.0, 0.0, -5.0, -10.0, -20.0, -25.0, -30.0, -35.0, -40.0,
                                                -45.0, -50.0, -55.0, -60.0, -65.0, -66.0, -67.0};
  static constexpr std::array<double, 16> alpha = {0.0, 0.2, 0.21055, 0.22228, 0.25016, 0.26691, 0.28609,
                                                   0.30825, 0.33419, 0.36499, 0.40229, 0.44869, 0.50953,
                                                   0.60486, 0.6393, 0.7466};
  return table_interp(alpha, db, g_db, 15);
}

double a_factor(double alpha)
{
  // Q solves 10^(0.363 alpha) ((1 + Q)^alpha - Q^alpha) = 10^0.0726 (3^0.2 - 2^0.2), which
  // keeps the loudness at absolute threshold the same for every alpha.
  static constexpr std::array<double, 93> alphas = {
      0.0,  0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11, 0.12, 0.13, 0.14, 0.15, 0.16,
      0.17, 0.18, 0.19, 0.20, 0.21, 0.22, 0.23, 0.24, 0.25, 0.26, 0.27, 0.28, 0.29, 0.30, 0.31, 0.32, 0.33,
      0.34, 0.35, 0.36, 0.37, 0.38, 0.39, 0.40, 0.41, 0.42, 0.43, 0.44, 0.45, 0.46, 0.47, 0.48, 0.49, 0.50,
      0.51, 0.52, 0.53, 0.54, 0.55, 0.56, 0.57, 0.58, 0.59, 0.60, 0.61, 0.62, 0.63, 0.64, 0.65, 0.66, 0.67,
      0.68, 0.69, 0.70, 0.71, 0.72, 0.73, 0.74, 0.75, 0.76, 0.77, 0.78, 0.79, 0.80, 0.81, 0.82, 0.83, 0.84,
      0.85, 0.86, 0.87, 0.88, 0.89, 0.90, 0.91, 0.92};
  static constexpr std::array<double, 93> q = {
      0.0,
      5.71e-06,       0.0025272,       0.01960681,     0.05627271,     0.10925538,     0.17476906,
      0.25027058,     0.33427592,      0.42600493,     0.5251322,      0.63163592,     0.74570931,
      0.86770954,     0.99812912,      1.1375812,      1.28679392,     1.44661106,     1.61799732,
      1.80204766,     2.0,             2.21325148,     2.44337832,     2.69215966,     2.96160589,
      3.2539921,      3.57189776,      3.9182534,      4.296396,       4.71013452,     5.16382788,
      5.66247784,     6.21184,         6.81855707,     7.49031918,     8.23605766,     9.06618007,
      9.99285649,     11.03036975,     12.19554562,    13.50828397,    14.99221742,    16.67553251,
      18.59199859,    20.78226431,     23.2955004,     26.19149403,    29.54333535,    33.44088652,
      37.99529191,    43.34488444,     49.66297907,    57.16823859,    66.13857684,    76.92997209,
      90.00216295,    105.95409238,    125.57330955,   149.90559031,   180.35420636,   218.82324025,
      267.92724471,   331.30231409,    414.07461991,   523.57757132,   670.46863172,   870.50102662,
      1147.3909542,   1537.5585325,    2098.15137,     2920.9702664,   4157.3101323,   6063.6158435,
      9088.1831841,   14041.82187,     22447.345001,   37287.289303,   64683.40012,    117879.71596,
      227283.57523,   467585.97052,    1036992.6567,   2510480.615,    6738019.7457,   20441394.617,
      71836001.367,   301800787.45,    1579616251.0,   10882006532.0,  106352900483.0, 1637706124478.0,
      47578435111555.0, 226700989698406.0};
  return table_interp(q, alphas, alpha, 92);
}

double k_factor(double f_khz)
{
  if (f_khz >= 1.0) return std::pow(10.0, -0.3);
  static constexpr std::array<double, 17> khz = {0.0,  0.0,   0.05, 0.063, 0.08, 0.1,  0.125, 0.16, 0.2,
                                                 0.25, 0.315, 0.4,  0.5,   0.63, 0.75, 0.8,   1.0};
  static constexpr std::array<double, 17> k_db = {0.0,  20.0,  13.5,  10.0, 7.2,  4.9,   3.1,  1.6, 0.4,
                                                  -0.4, -1.2, -1.85, -2.4, -2.7, -2.85, -2.9, -3.0};
  return std::pow(10.0, table_interp(k_db, khz, f_khz, 16) / 10.0);
}

// ---- per point ----

sp_loud_point sp_loud_point_at(int i)
{
  assert(i >= 1 && i <= excitation_points);
  sp_loud_point point;
  point.fc_hz = cam_to_hz(first_point_cam + point_step_cam * (i - 1));
  point.thrq_db = thrq_high_db;
  point.gain = 1.0;
  point.alpha = 0.2;
  point.a = 2.0 * std::pow(10.0, 0.363);
  if (point.fc_hz <= table_path_max_hz) {
    point.thrq_db = thrq_db(point.fc_hz);
    point.gain = 1.0 / std::pow(10.0, (point.thrq_db - thrq_high_db) / 10.0);
    point.alpha = alpha_of_g(10.0 * std::log10(point.gain));
    point.a = a_factor(point.alpha) * std::pow(10.0, 0.363);
  }
  point.ethrq = std::pow(10.0, point.thrq_db / 10.0);
  point.k = k_factor(point.fc_hz / 1000.0);
  return point;
}

sp_loud_terms sp_loud_terms_at(const sp_loud_point& point, double en)
{
  const auto f = [&](double x) { return std::pow(point.gain * x + point.a, point.alpha); };
  sp_loud_terms t;
  t.ethrn = point.k * en + point.ethrq;
  const double q = point.gain * point.ethrq;  // 10^0.363 at every point
  t.a_alpha = std::pow(point.a, point.alpha);
  t.qa_alpha = std::pow(q + point.a, point.alpha);
  t.f_en = f(en);
  t.f_en_ethrn = f(en + t.ethrn);
  t.sqrt_en = std::sqrt(en);
  t.sqrt_en_ethrn = std::sqrt(en + t.ethrn);
  return t;
}

// ---- one block ----

void compute_sp_loud(std::span<const double> es, std::span<const double> en, std::span<double> sp_loud)
{
  assert(es.size() > excitation_points && en.size() > excitation_points && sp_loud.size() > sp_loud_rows);
  for (int r = 1; r < sp_loud_first_row; ++r) sp_loud[r] = 0.0;

  for (int i = 1; i <= excitation_points; ++i) {
    const int r = i + sp_loud_first_row - 1;
    sp_loud[r] = 0.0;
    const sp_loud_point point = sp_loud_point_at(i);
    if (!(10.0 * std::log10(es[i]) > point.thrq_db - inaudible_margin_db)) continue;

    const sp_loud_terms t = sp_loud_terms_at(point, en[i]);
    const double etot = es[i] + en[i];
    sp_loud_powers powers;
    powers.f_etot = std::pow(point.gain * etot + point.a, point.alpha);
    powers.ratio_term = std::pow(t.ethrn / es[i], threshold_ratio_exponent);
    powers.below_term = std::pow(2.0 * es[i] / (es[i] + t.ethrn), below_threshold_exponent);
    const double value = sp_loud_value(t, es[i], etot, powers);
    sp_loud[r] = value;
  }
}
