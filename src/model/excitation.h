// Excitation patterns on the Cam grid: the auditory-filter outputs of one block's components.
#pragma once

#include <cmath>
#include <span>

// Excitation grid: 150 filter centres from 1.75 to 39.0 Cam, 0.25 Cam apart. Point i is row
// i + 6 of the 156-row specific-loudness grid (0.25 k Cam), whose rows 1..6 stay 0.
constexpr int excitation_points = 150;
constexpr double first_point_cam = 1.75;
constexpr double point_step_cam = 0.25;
// Floor of every excitation value (-100 dB).
constexpr double excitation_floor = 1e-10;

// The filters: a rounded exponential W(p, g) = (1 + p|g|) exp(-p|g|) of the normalised deviation
// g = (f - fc) / fc of a component at f from the centre fc. Components beyond 3 fc (g > 2) are
// too far away to excite a filter centred at fc.
constexpr double max_deviation = 2.0;

inline double rounded_exponential(double p, double g)
{
  const double pg = p * std::fabs(g);
  return (1.0 + pg) * std::exp(-pg);
}

// The slope p of a filter with p0 = p51(fc): p0 on its upper side (g >= 0); on its lower side
// it flattens as the level of the exciting component (erb_db, measured at the output of a
// 51-dB filter centred on that component) rises above 51 dB, by 0.35 of p0 / p51(1 kHz) per
// dB; never flatter than min_slope.
constexpr double slope_reference_db = 51.0;
constexpr double slope_change_per_db = 0.35;
constexpr double inverse_p51_1khz = 0.033111166;  // 1 / p51(1000 Hz)
constexpr double min_slope = 0.01;

inline double filter_slope(double p0, double g, double erb_db)
{
  double p = p0;
  if (g < 0.0) p = p0 - slope_change_per_db * (p0 * inverse_p51_1khz) * (erb_db - slope_reference_db);
  if (p < min_slope) p = min_slope;
  return p;
}

// Centre frequency in Hz of a position on the ERB-number scale (cam, in Cam).
double cam_to_hz(double cam);

// Slope parameter of the rounded-exponential auditory filter centred at fc_hz for an input
// level of 51 dB: four times fc over its equivalent rectangular bandwidth.
double p51(double fc_hz);

// For components 1..n (freq_hz ascending, mix_db in dB SPL) fills erb_level[1..n] with the
// level in dB at the output of a symmetric 51-dB filter centred on each component; this
// sets the lower slope of the filters the component excites. n = 0 fills nothing.
void component_erb_levels(std::span<const double> freq_hz, std::span<const double> mix_db, int n,
                          std::span<double> erb_level);

// Fills excitation[1..150] (linear intensity, 1.0 = 0 dB SPL) from the components 1..n:
// frequencies in Hz (ascending), linear intensities and their ERB levels in dB. Every value
// is at least 1e-10; n = 0 gives 1e-10 everywhere.
void excitation_pattern(std::span<double> excitation, std::span<const double> freq_hz,
                        std::span<const double> intensity, int n, std::span<const double> erb_level);
