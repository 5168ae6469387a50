// Peak, RMS and P.56 active level of one channel held whole: the plain measures, the reference
// of the level meter that measures a stream.
#include "levels/levels.h"

#include <algorithm>
#include <array>
#include <cmath>

p56_constants p56_constants_for(int sample_rate)
{
  // Rates that are whole multiples of 32 kHz are decimated to 32 kHz; others run as they are.
  p56_constants k;
  k.step = sample_rate / 32000;
  if (k.step < 1) k.step = 1;
  const double fe = static_cast<double>(sample_rate) / k.step;
  k.g = std::exp(-1.0 / (p56_time_constant_s * fe));
  k.hangover = static_cast<long>(std::ceil(p56_hangover_s * fe));
  return k;
}

std::array<double, p56_thresholds> p56_threshold_ladder(double peak)
{
  std::array<double, p56_thresholds> threshold{};
  threshold[0] = peak;
  for (int j = 1; j < p56_thresholds; ++j) threshold[j] = threshold[j - 1] * 0.5;
  return threshold;
}

double p56_active_level(const std::array<double, p56_thresholds>& threshold,
                        const std::array<long, p56_thresholds>& active, double sum_sq, long count,
                        double& long_term_level, double& activity)
{
  const double long_term = 10.0 * std::log10(sum_sq / count);
  long_term_level = long_term;

  std::array<double, p56_thresholds> activity_db{};
  std::array<double, p56_thresholds> diff_db{};
  for (int j = 0; j < p56_thresholds; ++j) {
    activity_db[j] = active[j] > 0 ? 10.0 * std::log10(sum_sq / active[j]) : no_signal_db;
    diff_db[j] = activity_db[j] - 20.0 * std::log10(threshold[j]);
    // The crossing is interpolated between two thresholds that both saw active samples: a
    // threshold above the whole envelope has no activity level, only the placeholder, and
    // interpolating against it puts the active level of a steady noise above its own peak.
    if (j >= 1 && diff_db[j] >= p56_margin_db && diff_db[j - 1] < p56_margin_db && active[j - 1] > 0) {
      const double u = (diff_db[j] - p56_margin_db) / (diff_db[j] - diff_db[j - 1]);
      const double v = (1.0 - u) * activity_db[j] + u * activity_db[j - 1];
      activity = v >= -99998.0 ? 100.0 * std::pow(10.0, (long_term - v) / 10.0) : 0.0;
      return v + sinusoid_offset_db;
    }
  }
  activity = 0.0;
  return no_signal_db + sinusoid_offset_db;
}

double InstPeakLevelMeasure(const std::vector<double>& x, int32_t n)
{
  if (n <= 0) return no_signal_db;
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[static_cast<std::size_t>(i)]));
  if (!(m > 0.0)) return no_signal_db;
  return 20.0 * std::log10(m);
}

double RMSLevelMeasure(const std::vector<double>& x, int32_t n)
{
  if (n <= 0) return no_signal_db;
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
  if (!(s > 0.0)) return no_signal_db;
  return 10.0 * std::log10(s / n) + sinusoid_offset_db;
}

double P56LevelMeasure(const std::vector<double>& x, int32_t n, int sample_rate, double& long_term_level,
                       double& activity)
{
  const p56_constants k = p56_constants_for(sample_rate);
  if (n <= 0) return no_signal_db;

  long count = 0;
  double sum_sq = 0.0;
  double peak = 0.0;
  for (int32_t i = 0; i < n; i += k.step) {
    const double a = std::fabs(x[static_cast<std::size_t>(i)]);
    ++count;
    sum_sq += a * a;
    peak = std::max(peak, a);
  }
  if (!(sum_sq > 0.0)) return no_signal_db;

  const std::array<double, p56_thresholds> threshold = p56_threshold_ladder(peak);
  std::array<long, p56_thresholds> active{};
  std::array<long, p56_thresholds> hang{};
  hang.fill(k.hangover);

  // Two cascaded one-pole smoothers of |x| make the envelope q.
  double p = 0.0;
  double q = 0.0;
  for (int32_t i = 0; i < n; i += k.step) {
    p = k.g * p + (1.0 - k.g) * std::fabs(x[static_cast<std::size_t>(i)]);
    q = k.g * q + (1.0 - k.g) * p;
    for (int j = 0; j < p56_thresholds; ++j) {
      if (q >= threshold[j]) {
        ++active[j];
        hang[j] = 0;
      } else if (hang[j] < k.hangover) {
        ++active[j];
        ++hang[j];
      }
    }
  }
  return p56_active_level(threshold, active, sum_sq, count, long_term_level, activity);
}
