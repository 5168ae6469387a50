// Loudness time series of a run and their smoothing over time (attack and release).
#include "loudness/temporal.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "driver/globals.h"
#include "loudness/phons.h"

namespace {

// One-pole smoother coefficients per 1-ms frame. The complements are separate constants,
// as the model's reference figures were computed with them, not with 1 - a.
constexpr double attack1 = 0.045;
constexpr double attack1_complement = 0.955;
constexpr double release1 = 0.033;
constexpr double release1_complement = 0.967;
constexpr double attack2 = 0.01;
constexpr double attack2_complement = 0.99;
constexpr double release2 = 0.00133;
constexpr double release2_complement = 0.99867;

// Short-term smoothing follows the instantaneous loudness, long-term smoothing follows the
// short-term one; a value equal to the state counts as a rise (attack).
void smooth_ear(const std::vector<double>& inst, std::vector<double>& avg1, std::vector<double>& avg2,
                std::size_t count)
{
  double short_term = 0.0;
  double long_term = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = inst[i];
    if (x >= short_term) short_term = attack1 * x + attack1_complement * short_term;
    else short_term = release1 * x + release1_complement * short_term;
    avg1[i] = short_term;
    if (short_term >= long_term) long_term = attack2 * short_term + attack2_complement * long_term;
    else long_term = release2 * short_term + release2_complement * long_term;
    avg2[i] = long_term;
  }
}

}  // namespace

time_series allocate_time_series(int nframes)
{
  time_series ts;
  try {
    if (nframes < 0) throw std::length_error("negative frame count");
    const auto count = static_cast<std::size_t>(nframes);
    for (int ear = 0; ear < 2; ++ear) {
      ts.inst_sones[ear].assign(count, 0.0);
      ts.avg1_sones[ear].assign(count, 0.0);
      ts.avg2_sones[ear].assign(count, 0.0);
    }
    for (auto* series : {&ts.both_inst_sones, &ts.both_inst_phons, &ts.both_avg1_sones, &ts.both_avg1_phons,
                         &ts.both_avg2_sones, &ts.both_avg2_phons})
      series->assign(count, 0.0);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "allocate_time_series: cannot allocate the loudness time series of %d frames\n", nframes);
    end_run(1);
  } catch (const std::length_error&) {
    std::fprintf(stderr, "allocate_time_series: cannot allocate the loudness time series of %d frames\n", nframes);
    end_run(1);
  }
  return ts;
}

void temporal_integration(int nframes, time_series& ts)
{
  // The last frame is never smoothed: frames 0..nframes-2 are the ones the report prints.
  if (nframes <= 1) return;
  const auto count = static_cast<std::size_t>(nframes - 1);
  for (int ear = 0; ear < 2; ++ear) {
    assert(ts.inst_sones[ear].size() > count && ts.avg1_sones[ear].size() >= count &&
           ts.avg2_sones[ear].size() >= count);
    smooth_ear(ts.inst_sones[ear], ts.avg1_sones[ear], ts.avg2_sones[ear], count);
  }
  assert(ts.both_inst_sones.size() >= count && ts.both_inst_phons.size() >= count &&
         ts.both_avg1_sones.size() >= count && ts.both_avg1_phons.size() >= count &&
         ts.both_avg2_sones.size() >= count && ts.both_avg2_phons.size() >= count);
  // Each ear is smoothed on its own; the binaural values are sums of the smoothed ears.
  for (std::size_t i = 0; i < count; ++i) {
    ts.both_inst_sones[i] = ts.inst_sones[1][i] + ts.inst_sones[0][i];
    ts.both_inst_phons[i] = sones_to_phons(ts.both_inst_sones[i]);
    ts.both_avg1_sones[i] = ts.avg1_sones[1][i] + ts.avg1_sones[0][i];
    ts.both_avg1_phons[i] = sones_to_phons(ts.both_avg1_sones[i]);
    ts.both_avg2_sones[i] = ts.avg2_sones[1][i] + ts.avg2_sones[0][i];
    ts.both_avg2_phons[i] = sones_to_phons(ts.both_avg2_sones[i]);
  }
}

void print_time_constants()
{
  // A coefficient a applied once per ms has the time constant -1 / ln(1 - a) ms; the
  // addends round the printed figures as the model's documentation quotes them.
  std::printf("\nATTACK1 %7.4f RELEASE1  %7.4f ATTACK2 %7.4f RELEASE2 %7.4f\n\n", attack1, release1, attack2,
              release2);
  std::printf(" ATTACK / RELEASE times in ms (rounded)\n");
  std::printf(" ATTACK1  %6.1f ms\n", 0.3 - 1.0 / std::log(attack1_complement));
  std::printf(" RELEASE1 %6.1f ms\n", 0.5 - 1.0 / std::log(release1_complement));
  std::printf(" ATTACK2  %6.1f ms\n", 0.5 - 1.0 / std::log(attack2_complement));
  std::printf(" RELEASE2 %6.1f ms\n", 0.5 - 1.0 / std::log(release2_complement));
}
