// One sample of any format, in units of full scale, as a 16-bit sample of the analysis.
#include "kadmire/recording.h"

#include <cmath>

namespace kadmire {

std::int16_t to_16_bit(double full_scale_units, bool& clipped)
{
  clipped = false;
  if (std::isnan(full_scale_units)) {
    clipped = true;
    return 0;
  }
  const double v = std::round(full_scale_units * 32768.0);  // halves away from zero
  if (v > 32767.0) {
    clipped = true;
    return 32767;
  }
  if (v < -32768.0) {
    clipped = true;
    return -32768;
  }
  return static_cast<std::int16_t>(v);
}

}  // namespace kadmire
