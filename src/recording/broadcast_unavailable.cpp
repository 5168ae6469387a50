// The broadcast loudness meter in a build without libebur128: nothing is measured, and a meter
// refuses to be made with the reason, so that a host built against the same header links and
// says what is missing.
#include "kadmire/broadcast.h"

namespace kadmire {

bool broadcast_loudness_available() { return false; }

struct broadcast_meter::impl {};

broadcast_meter::broadcast_meter(int, int, broadcast_options)
{
  throw error(error_kind::bad_settings,
              "no broadcast loudness: this build of the library was built without libebur128\n");
}

broadcast_meter::~broadcast_meter() = default;
broadcast_meter::broadcast_meter(broadcast_meter&&) noexcept = default;
broadcast_meter& broadcast_meter::operator=(broadcast_meter&&) noexcept = default;

void broadcast_meter::add(std::span<const double>) {}
void broadcast_meter::finish() {}
std::vector<broadcast_point> broadcast_meter::take_series() { return {}; }
broadcast_loudness broadcast_meter::result() const { return {}; }
broadcast_point broadcast_meter::now() const { return {}; }
std::optional<double> broadcast_meter::integrated_lufs() const { return std::nullopt; }

}  // namespace kadmire
