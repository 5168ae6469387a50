// The settings the model can compute finite numbers for, the version and the grid.
#include "kadmire/kadmire.h"

#include "prefilter/fir.h"
#include "model/excitation.h"
#include "support/messages.h"
#include "support/parallel.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kadmire {

namespace {

std::string number_text(double v)
{
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

constexpr auto refused = error_kind::bad_settings;
const char* const ear_name[2] = {"left", "right"};

}  // namespace

const char* version() { return KADMIRE_VERSION; }

// The leading :: picks the global function; without it this function would call itself without
// end.
int usable_processors() { return ::usable_processors(); }

// Each point is computed from its index rather than by adding the step repeatedly, so rounding
// errors do not build up along the grid.
std::vector<double> pattern_cams()
{
  std::vector<double> cams(pattern_points);
  for (int i = 0; i < pattern_points; ++i) cams[static_cast<std::size_t>(i)] = first_point_cam + point_step_cam * i;
  return cams;
}

std::vector<double> pattern_frequencies_hz()
{
  std::vector<double> hz = pattern_cams();
  for (double& f : hz) f = cam_to_hz(f);
  return hz;
}

void check_discard_db(double discard_db)
{
  // Finiteness is tested first because a NaN compares false with 0 and would pass the sign test
  // below.
  if (!std::isfinite(discard_db))
    throw error(error_kind::bad_settings, "discard range " + number_text(discard_db) + " dB is not a finite number\n");
  if (discard_db < 0)
    throw error(error_kind::bad_settings, "discard range " + number_text(discard_db) +
                                              " dB is negative: give 0 dB or more (components more than this many dB "
                                              "below each block's maximum are discarded)\n");
}

// There is no lower bound: a finite negative level passes, while a NaN or either infinity is
// refused.
bool calibration_computable(double level_db) { return std::isfinite(level_db) && level_db <= max_calibration_db; }

// Throws at the first setting refused, so one message is given even when several are wrong. The
// left channel's calibration and prefilter are checked before the right channel's, then the
// settings common to both.
void check_settings(const settings& s)
{
  for (int ch = 0; ch < 2; ++ch) {
    if (!calibration_computable(s.calibration_db[ch]))
      fail(refused, "calibration level of the %s channel is %g dB: at most %g dB SPL can be analysed\n",
           ear_name[ch], s.calibration_db[ch], max_calibration_db);
    if (s.prefilter[ch]) {
      const std::vector<float>& c = s.prefilter[ch]->coefficients;
      // An absent prefilter skips these checks, but one that is present must hold at least one
      // coefficient.
      if (c.empty() || c.size() > static_cast<std::size_t>(fir_max_coeffs))
        fail(refused, "prefilter of the %s channel has %zu coefficients: 1 to %d can be used\n", ear_name[ch],
             c.size(), fir_max_coeffs);
      for (const float v : c)
        if (!std::isfinite(v)) fail(refused, "prefilter of the %s channel has a coefficient that is not a finite number\n", ear_name[ch]);
    }
  }
  // Only finiteness is tested here; the sign of the range is tested in check_discard_db.
  if (!std::isfinite(s.discard_db)) fail(refused, "discard range %g dB is not a finite number\n", s.discard_db);
  // An unset end time is accepted, and so is 0 ms.
  if (s.end_ms && *s.end_ms < 0) fail(refused, "end time %d ms is negative\n", static_cast<int>(*s.end_ms));
  if (s.threads < 0) fail(refused, "%d threads: give 0 (every processor) or more\n", s.threads);
}

}  // namespace kadmire
