// The level meter of the library: the one-pass measures of each channel.
#include "kadmire/kadmire.h"

#include "levels/level_meter.h"
#include "support/messages.h"

namespace kadmire {

namespace {

constexpr auto misuse = error_kind::invalid_call;

}  // namespace

// ---- level_meter ------------------------------------------------------------------------------

struct level_meter::impl {
  int channels = 2;
  // One meter per channel, in channel order; add() and levels() index or walk them on that basis.
  std::vector<channel_level_meter> meters;
};

level_meter::level_meter(int channels, int sample_rate) : impl_(std::make_unique<impl>())
{
  // At least one channel also keeps the remainder in add() from dividing by zero.
  if (channels < 1) fail(misuse, "level_meter: %d channels: at least 1 is needed\n", channels);
  if (sample_rate < 1) fail(misuse, "level_meter: a sample rate of %d Hz cannot be measured\n", sample_rate);
  impl_->channels = channels;
  // Each channel's meter holds a fixed histogram of some 7 MB: made in place, never copied.
  impl_->meters.reserve(static_cast<std::size_t>(channels));
  for (int ch = 0; ch < channels; ++ch) impl_->meters.emplace_back(sample_rate);
}

level_meter::~level_meter() = default;
level_meter::level_meter(level_meter&&) noexcept = default;
level_meter& level_meter::operator=(level_meter&&) noexcept = default;

void level_meter::add(std::span<const std::int16_t> interleaved)
{
  const auto channels = static_cast<std::size_t>(impl_->channels);
  // Checked before any meter is fed, so a refused piece leaves the measures as they were.
  if (interleaved.size() % channels != 0)
    fail(misuse, "level_meter: %zu samples are not a whole number of frames of %zu channels\n",
         interleaved.size(), channels);
  // Each meter starts at its own channel's first sample and steps by the channel count: of L0 R0
  // L1 R1, meter 1 takes R0 and R1. The size test matters only for an empty piece, where a subspan
  // starting past the end would be invalid.
  for (std::size_t ch = 0; ch < channels && ch < interleaved.size(); ++ch)
    impl_->meters[ch].add(interleaved.subspan(ch), impl_->channels);
}

std::vector<channel_levels> level_meter::levels() const
{
  std::vector<channel_levels> out;
  for (const channel_level_meter& m : impl_->meters) {
    const measured_levels l = m.levels();
    out.push_back(channel_levels{l.peak_db, l.rms_db, l.active_db, l.activity_percent});
  }
  return out;
}

}  // namespace kadmire
