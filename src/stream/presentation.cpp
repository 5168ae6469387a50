// The calibration that presents a signal at a level: one for both channels, set by the louder.
#include "kadmire/kadmire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kadmire {

std::array<double, 2> presentation_calibration(std::span<const channel_levels> levels, double target_db,
                                               level_measure by)
{
  const bool rms = by == level_measure::rms;
  if (!std::isfinite(target_db)) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", target_db);
    throw error(error_kind::bad_settings, std::string("presentation level ") + text + " dB SPL is not a finite number\n");
  }
  double louder = no_signal_db;
  for (const channel_levels& l : levels) louder = std::max(louder, rms ? l.rms_db : l.active_db);
  // A channel without signal reads no_signal_db; half of it is far below any real level.
  if (!(louder > no_signal_db / 2))
    throw error(error_kind::bad_settings, std::string("no ") + (rms ? "RMS" : "P.56 active") +
                                              " level in either channel: the sound cannot be presented at a level\n");
  const double db = target_db - louder;
  return {db, db};
}

}  // namespace kadmire
