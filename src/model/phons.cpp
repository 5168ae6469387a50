// Loudness level in phons of a loudness in sones.
#include "model/phons.h"

#include <array>
#include <cmath>
#include <vector>

#include "kadmire/kadmire.h"
#include "model/table_lookup.h"

double sones_to_phons(double n_sones)
{
  constexpr double floor_sones = 1.15e-9;
  constexpr double below_floor_phons = kadmire::phon_scale_floor;
  constexpr double log2_tolerance = 0.0001;
  constexpr double out_of_range_phons = 999.0;
  constexpr int rows = 37;

  // Loudness N in sones and its loudness level P in phons, ascending; 1 sone is 40 phons.
  static constexpr std::array<double, rows> table_sones = {
      2.3e-11,  1.19e-09, 1.15e-07, 2.15e-06, 3.67e-05, 0.000541, 0.00166,  0.0037,    0.00578,
      0.0141,   0.02547,  0.06523,  0.137,    0.251795, 0.421468, 0.66349,  1.0,       1.46217,
      2.09187,  2.94719,  4.11055,  5.69979,  7.86644,  10.929,   15.2412,  21.5569,   30.9047,
      44.5256,  64.39189, 96.8918,  159.3414, 283.0422, 554.20697, 1301.662, 3343.3,   8725.0,
      19850.0};
  static constexpr std::array<double, rows> table_phons = {
      -24.0, -20.0, -15.0, -10.0, -5.0, 0.0,  2.2,  4.0,   5.0,   7.5,   10.0,  15.0,  20.0,
      25.0,  30.0,  35.0,  40.0,  45.0, 50.0, 55.0, 60.0,  65.0,  70.0,  75.0,  80.0,  85.0,
      90.0,  95.0,  100.0, 105.0, 110.0, 115.0, 120.0, 125.0, 130.0, 135.0, 140.0};

  // 1-based look-up tables: phons against log2 of sones, built once.
  static const std::vector<double> log2_sones = [] {
    std::vector<double> x(rows + 1, 0.0);
    for (int i = 0; i < rows; ++i) x[static_cast<std::size_t>(i + 1)] = std::log2(table_sones[static_cast<std::size_t>(i)]);
    return x;
  }();
  static const std::vector<double> phons = [] {
    std::vector<double> y(rows + 1, 0.0);
    for (int i = 0; i < rows; ++i) y[static_cast<std::size_t>(i + 1)] = table_phons[static_cast<std::size_t>(i)];
    return y;
  }();

  // The floor lies just below the second row, so the result jumps from -25 to about -20.
  if (!(n_sones > floor_sones)) return below_floor_phons;
  const double x = std::log2(n_sones);
  if (x > log2_sones[rows] + log2_tolerance) return out_of_range_phons;
  return table_interp(phons, log2_sones, x, rows);
}
