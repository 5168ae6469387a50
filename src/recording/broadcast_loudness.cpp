// The broadcast loudness meter over libebur128: the samples go to it in pieces cut at the
// points where a measure is read (every 100 ms for the largest momentary and short-term
// loudness, every millisecond for the series), and its results are turned into dB with
// silence left empty.
//
// The series asks for a 400-ms and a 3-s window every millisecond; libebur128 sums each
// window afresh over its samples (3 s are 288000 products at 48 kHz stereo), which would cost
// as much as the binaural analysis. At a rate that is a whole number of frames per 100 ms
// (every usual rate) the windows are instead made of the 100-ms windows libebur128 gives at
// each millisecond: the 400-ms window ending at millisecond k is the mean energy of the 100-ms
// windows ending at k, k - 100, k - 200 and k - 300, the 3-s window that of thirty of them,
// each tiling its samples exactly (round((k + 1) x rate / 1000) frames, less a whole 100 ms).
// The loudness is then -0.691 + 10 log10(energy), as libebur128 computes it; a test holds the
// two ways to 1e-9 LU.
#include "kadmire/broadcast.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace kadmire {

namespace {

[[noreturn]] void fail(error_kind kind, const std::string& message) { throw error(kind, message + "\n"); }

struct state_deleter {
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

// A loudness or level from libebur128: -HUGE_VAL (no energy) and NaN are no value.
std::optional<double> value(double v)
{
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> decibels(double linear)
{
  if (!(linear > 0) || !std::isfinite(linear)) return std::nullopt;
  return 20.0 * std::log10(linear);
}

int ebur128_channel(channel_role role)
{
  switch (role) {
    case channel_role::unused: return EBUR128_UNUSED;
    case channel_role::left: return EBUR128_LEFT;
    case channel_role::right: return EBUR128_RIGHT;
    case channel_role::centre: return EBUR128_CENTER;
    case channel_role::left_surround: return EBUR128_LEFT_SURROUND;
    case channel_role::right_surround: return EBUR128_RIGHT_SURROUND;
  }
  return EBUR128_UNUSED;
}

// The frame count of the input at the end of `step` periods of period_ms, rounded to a frame:
// exact for every rate that is a whole number of frames per period.
std::int64_t frames_at(std::int64_t step, int rate_hz, int period_ms)
{
  const std::int64_t scaled = step * rate_hz * period_ms;
  return (scaled + 500) / 1000;
}

// BS.1770's loudness of a mean energy, and back (libebur128's formula; an energy of 0, a
// loudness of -inf).
constexpr double loudness_offset = -0.691;
double energy_of(double lufs) { return std::isfinite(lufs) ? std::pow(10.0, (lufs - loudness_offset) / 10.0) : 0.0; }
std::optional<double> loudness_of(double energy)
{
  if (!(energy > 0)) return std::nullopt;
  return loudness_offset + 10.0 * std::log10(energy);
}

constexpr int tile_ms = 100;
constexpr int momentary_tiles = 4, short_term_tiles = 30;

}  // namespace

bool broadcast_loudness_available() { return true; }

struct broadcast_meter::impl {
  std::unique_ptr<ebur128_state, state_deleter> state;
  int channels = 0;
  int rate_hz = 0;
  bool series = false;
  std::int64_t frames = 0;      // frames added
  std::int64_t blocks = 0;      // 100-ms steps read
  std::int64_t points_ms = 0;   // milliseconds whose point was taken
  std::optional<double> max_momentary, max_short_term;
  std::vector<broadcast_point> pending;
  // The series from 100-ms tiles (see the top of the file): the energy of the 100 ms ending
  // with each of the last 3000 milliseconds, by millisecond modulo 3000 (0 before the input,
  // as libebur128 fills its window with silence).
  bool tiled = false;
  std::vector<double> tiles;

  // The series point of the millisecond just completed.
  broadcast_point series_point()
  {
    if (!tiled) return point();
    double last = 0;
    check(ebur128_loudness_window(state.get(), tile_ms, &last));
    const auto span = static_cast<std::int64_t>(tiles.size());
    tiles[static_cast<std::size_t>(points_ms % span)] = energy_of(last);
    const auto mean = [&](int count) {
      double sum = 0;
      for (int j = 0; j < count; ++j) {
        const std::int64_t ms = points_ms - static_cast<std::int64_t>(j) * tile_ms;
        if (ms >= 0) sum += tiles[static_cast<std::size_t>(ms % span)];
      }
      return sum / count;
    };
    return {loudness_of(mean(momentary_tiles)), loudness_of(mean(short_term_tiles))};
  }

  void check(int code) const
  {
    if (code == EBUR128_SUCCESS) return;
    if (code == EBUR128_ERROR_NOMEM) fail(error_kind::resource_exhausted, "out of memory in the broadcast loudness meter");
    fail(error_kind::invalid_call, "the broadcast loudness meter refused a call (libebur128 error " + std::to_string(code) + ")");
  }

  broadcast_point point() const
  {
    double m = 0, s = 0;
    check(ebur128_loudness_momentary(state.get(), &m));
    check(ebur128_loudness_shortterm(state.get(), &s));
    return {value(m), value(s)};
  }

  // The largest momentary and short-term loudness are read at the end of every 100 ms, where
  // libebur128 closes a gating block: the same points whatever the pieces added.
  void read_block()
  {
    const broadcast_point p = point();
    if (p.momentary_lufs && (!max_momentary || *p.momentary_lufs > *max_momentary)) max_momentary = p.momentary_lufs;
    if (p.short_term_lufs && (!max_short_term || *p.short_term_lufs > *max_short_term))
      max_short_term = p.short_term_lufs;
  }
};

broadcast_meter::broadcast_meter(int channels, int rate_hz, broadcast_options options) : impl_(std::make_unique<impl>())
{
  if (channels < 1 || rate_hz < lowest_broadcast_rate_hz)
    fail(error_kind::bad_settings, "broadcast loudness of " + std::to_string(channels) + " channels at " +
                                       std::to_string(rate_hz) + " Hz: it needs at least one channel and a rate of at least " +
                                       std::to_string(lowest_broadcast_rate_hz) + " Hz");
  impl& m = *impl_;
  m.channels = channels;
  m.rate_hz = rate_hz;
  m.series = options.series;
  m.tiled = m.series && rate_hz % (1000 / tile_ms) == 0;
  if (m.tiled) m.tiles.assign(static_cast<std::size_t>(tile_ms * short_term_tiles), 0.0);
  const int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
             EBUR128_MODE_TRUE_PEAK;
  m.state.reset(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate_hz), mode));
  if (!m.state) fail(error_kind::resource_exhausted, "cannot make the broadcast loudness meter (out of memory)");
  const std::size_t given = std::min(options.roles.size(), static_cast<std::size_t>(channels));
  for (std::size_t c = 0; c < given; ++c)
    m.check(ebur128_set_channel(m.state.get(), static_cast<unsigned>(c), ebur128_channel(options.roles[c])));
}

broadcast_meter::~broadcast_meter() = default;
broadcast_meter::broadcast_meter(broadcast_meter&&) noexcept = default;
broadcast_meter& broadcast_meter::operator=(broadcast_meter&&) noexcept = default;

void broadcast_meter::add(std::span<const double> interleaved)
{
  impl& m = *impl_;
  const auto ch = static_cast<std::size_t>(m.channels);
  if (interleaved.size() % ch != 0)
    fail(error_kind::invalid_call, std::to_string(interleaved.size()) + " samples are not a whole number of frames of " +
                                       std::to_string(m.channels) + " channels");
  std::size_t at = 0;
  const std::size_t frames = interleaved.size() / ch;
  while (at < frames) {
    // The next point where a measure is read: the end of the next 100 ms, or of the next
    // millisecond for the series.
    const std::int64_t block_end = frames_at(m.blocks + 1, m.rate_hz, 100);
    const std::int64_t ms_end = m.series ? frames_at(m.points_ms + 1, m.rate_hz, 1) : block_end;
    const std::int64_t until = std::min(block_end, ms_end);
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(until - m.frames, static_cast<std::int64_t>(frames - at)));
    m.check(ebur128_add_frames_double(m.state.get(), interleaved.data() + at * ch, take));
    at += take;
    m.frames += static_cast<std::int64_t>(take);
    if (m.series && m.frames == ms_end) {
      m.pending.push_back(m.series_point());
      ++m.points_ms;
    }
    if (m.frames == block_end) {
      m.read_block();
      ++m.blocks;
    }
  }
}

void broadcast_meter::finish()
{
  impl& m = *impl_;
  if (m.series && m.frames > frames_at(m.points_ms, m.rate_hz, 1)) {
    m.pending.push_back(m.point());
    ++m.points_ms;
  }
}

std::vector<broadcast_point> broadcast_meter::take_series()
{
  std::vector<broadcast_point> out;
  out.swap(impl_->pending);
  return out;
}

broadcast_point broadcast_meter::now() const { return impl_->point(); }

std::optional<double> broadcast_meter::integrated_lufs() const
{
  double integrated = 0;
  impl_->check(ebur128_loudness_global(impl_->state.get(), &integrated));
  return value(integrated);
}

broadcast_loudness broadcast_meter::result() const
{
  const impl& m = *impl_;
  broadcast_loudness r;
  r.rate_hz = m.rate_hz;
  r.channels = m.channels;
  r.seconds = static_cast<double>(m.frames) / m.rate_hz;
  double integrated = 0;
  m.check(ebur128_loudness_global(m.state.get(), &integrated));
  r.integrated_lufs = value(integrated);
  if (r.integrated_lufs) {
    double range = 0;
    m.check(ebur128_loudness_range(m.state.get(), &range));
    r.loudness_range_lu = value(range);
  }
  r.max_momentary_lufs = m.max_momentary;
  r.max_short_term_lufs = m.max_short_term;
  for (int c = 0; c < m.channels; ++c) {
    double sample = 0, truepeak = 0;
    m.check(ebur128_sample_peak(m.state.get(), static_cast<unsigned>(c), &sample));
    m.check(ebur128_true_peak(m.state.get(), static_cast<unsigned>(c), &truepeak));
    r.sample_peak_dbfs.push_back(decibels(sample));
    r.true_peak_dbtp.push_back(decibels(truepeak));
  }
  return r;
}

}  // namespace kadmire
