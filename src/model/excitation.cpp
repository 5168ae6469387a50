// Excitation patterns on the Cam grid: the auditory-filter outputs of one block's components.
//
// Each filter is a rounded exponential W(p, g) = (1 + p|g|) exp(-p|g|) of the normalised
// deviation g = (f - fc) / fc (model/excitation.h has the filter and its slopes, which the
// fast analysis shares). Its upper side has the fixed slope of a 51-dB filter; its lower side
// flattens as the level of the exciting component (measured at the output of a filter centred
// on that component) rises above 51 dB, which spreads loud sounds upward in frequency.
#include "model/excitation.h"

#include <array>
#include <cassert>
#include <cmath>

double cam_to_hz(double cam)
{
  // 228.93772893772893 = 1000 / 4.368 from ERB = 24.673 (4.368 F + 1), F in kHz.
  return (std::pow(10.0, 0.04680433596803613 * cam) - 1.0) * 228.93772893772893;
}

double p51(double fc_hz)
{
  return 4.0 * fc_hz / (24.673 * (4.368 * fc_hz / 1000.0 + 1.0));
}

void component_erb_levels(std::span<const double> freq_hz, std::span<const double> mix_db, int n,
                          std::span<double> erb_level)
{
  assert(n >= 0);
  assert(n == 0 || (freq_hz.size() > static_cast<std::size_t>(n) && mix_db.size() > static_cast<std::size_t>(n) &&
                    erb_level.size() > static_cast<std::size_t>(n)));
  // Intensities of the components, computed once: a block has at most one component per bin
  // of the 1024-bin spectrum; a longer list (no caller makes one) converts the rest as it goes.
  constexpr int cached_components = 1024;
  std::array<double, cached_components + 1> cached_intensity;
  for (int j = 1; j <= n && j <= cached_components; ++j) cached_intensity[j] = std::pow(10.0, mix_db[j] / 10.0);
  const auto intensity = [&](int j) {
    return j <= cached_components ? cached_intensity[j] : std::pow(10.0, mix_db[j] / 10.0);
  };

  for (int i = 1; i <= n; ++i) {
    const double fc_hz = freq_hz[i];
    const double p = p51(fc_hz);
    double sum = 0.0;
    // Frequencies ascend, so the first component beyond 3 fc ends the sum.
    for (int j = 1; j <= n; ++j) {
      const double g = (freq_hz[j] - fc_hz) / fc_hz;
      if (std::fabs(g) > max_deviation) break;
      sum += rounded_exponential(p, g) * intensity(j);
    }
    // The component's own term has weight 1, so the sum is never 0.
    erb_level[i] = 10.0 * std::log10(sum);
  }
}

void excitation_pattern(std::span<double> excitation, std::span<const double> freq_hz,
                        std::span<const double> intensity, int n, std::span<const double> erb_level)
{
  assert(excitation.size() > excitation_points);
  assert(n >= 0);
  for (int k = 1; k <= excitation_points; ++k) {
    const double cam = first_point_cam + point_step_cam * (k - 1);
    const double fc_hz = cam_to_hz(cam);
    const double p0 = p51(fc_hz);
    double e = 0.0;
    if (n < 1) {
      e = excitation_floor;
    } else {
      for (int j = 1; j <= n; ++j) {
        const double g = (freq_hz[j] - fc_hz) / fc_hz;
        if (g > max_deviation) break;
        e += rounded_exponential(filter_slope(p0, g, erb_level[j]), g) * intensity[j];
      }
      if (e < excitation_floor) e = excitation_floor;
    }
    excitation[k] = e;
  }
}
