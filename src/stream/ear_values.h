// One ear's values of a frame, as the streams and the reference analysis hand them back.
#pragma once

#include "kadmire/kadmire.h"
#include "model/phons.h"

namespace kadmire {

// The ear's instantaneous, short-term and long-term loudness in sones, each with its loudness
// level in phons.
inline ear_frame ear_values(double instantaneous, double short_term, double long_term)
{
  return ear_frame{instantaneous, sones_to_phons(instantaneous), short_term, sones_to_phons(short_term),
                   long_term,     sones_to_phons(long_term)};
}

}  // namespace kadmire
