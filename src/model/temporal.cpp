// Loudness time series of a run and their smoothing over time (attack and release).
#include "model/temporal.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "model/phons.h"
#include "support/messages.h"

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

}  // namespace

void ear_smoother::step(double x)
{
  // Short-term smoothing follows the instantaneous loudness, long-term smoothing follows the
  // short-term one; a value equal to the state counts as a rise (attack).
  if (x >= short_term) short_term = attack1 * x + attack1_complement * short_term;
  else short_term = release1 * x + release1_complement * short_term;
  if (short_term >= long_term) long_term = attack2 * short_term + attack2_complement * long_term;
  else long_term = release2 * short_term + release2_complement * long_term;
}

binaural_values binaural_frame(double inst_left, double inst_right, ear_smoother& left, ear_smoother& right)
{
  left.step(inst_left);
  right.step(inst_right);
  return binaural_sums(inst_left, inst_right, left, right);
}

binaural_values binaural_sums(double inst_left, double inst_right, const ear_smoother& left, const ear_smoother& right)
{
  // Each ear is smoothed on its own; the binaural values are sums of the smoothed ears.
  binaural_values v;
  v.inst_sones = inst_right + inst_left;
  v.inst_phons = sones_to_phons(v.inst_sones);
  v.avg1_sones = right.short_term + left.short_term;
  v.avg1_phons = sones_to_phons(v.avg1_sones);
  v.avg2_sones = right.long_term + left.long_term;
  v.avg2_phons = sones_to_phons(v.avg2_sones);
  return v;
}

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
    fail(kadmire::error_kind::resource_exhausted,
         "allocate_time_series: cannot allocate the loudness time series of %d frames\n", nframes);
  } catch (const std::length_error&) {
    fail(kadmire::error_kind::resource_exhausted,
         "allocate_time_series: cannot allocate the loudness time series of %d frames\n", nframes);
  }
  return ts;
}

void temporal_integration(int nframes, time_series& ts)
{
  // The last frame is never smoothed: frames 0..nframes-2 are the ones the report prints.
  if (nframes <= 1) return;
  const auto count = static_cast<std::size_t>(nframes - 1);
  for (int ear = 0; ear < 2; ++ear)
    assert(ts.inst_sones[ear].size() > count && ts.avg1_sones[ear].size() >= count &&
           ts.avg2_sones[ear].size() >= count);
  assert(ts.both_inst_sones.size() >= count && ts.both_inst_phons.size() >= count &&
         ts.both_avg1_sones.size() >= count && ts.both_avg1_phons.size() >= count &&
         ts.both_avg2_sones.size() >= count && ts.both_avg2_phons.size() >= count);
  ear_smoother ears[2];
  for (std::size_t i = 0; i < count; ++i) {
    const binaural_values v = binaural_frame(ts.inst_sones[0][i], ts.inst_sones[1][i], ears[0], ears[1]);
    for (int ear = 0; ear < 2; ++ear) {
      ts.avg1_sones[ear][i] = ears[ear].short_term;
      ts.avg2_sones[ear][i] = ears[ear].long_term;
    }
    ts.both_inst_sones[i] = v.inst_sones;
    ts.both_inst_phons[i] = v.inst_phons;
    ts.both_avg1_sones[i] = v.avg1_sones;
    ts.both_avg1_phons[i] = v.avg1_phons;
    ts.both_avg2_sones[i] = v.avg2_sones;
    ts.both_avg2_phons[i] = v.avg2_phons;
  }
}

std::array<double, 4> smoothing_time_constants_ms()
{
  return {-1.0 / std::log(attack1_complement), -1.0 / std::log(release1_complement),
          -1.0 / std::log(attack2_complement), -1.0 / std::log(release2_complement)};
}

std::string time_constants_text()
{
  // A coefficient a applied once per ms has the time constant -1 / ln(1 - a) ms; the
  // addends round the printed figures as the model's documentation quotes them.
  return format_text("\nATTACK1 %7.4f RELEASE1  %7.4f ATTACK2 %7.4f RELEASE2 %7.4f\n\n", attack1, release1, attack2,
                     release2) +
         " ATTACK / RELEASE times in ms (rounded)\n" +
         format_text(" ATTACK1  %6.1f ms\n", 0.3 - 1.0 / std::log(attack1_complement)) +
         format_text(" RELEASE1 %6.1f ms\n", 0.5 - 1.0 / std::log(release1_complement)) +
         format_text(" ATTACK2  %6.1f ms\n", 0.5 - 1.0 / std::log(attack2_complement)) +
         format_text(" RELEASE2 %6.1f ms\n", 0.5 - 1.0 / std::log(release2_complement));
}
