// The one conversion to the analysis's input: the two channels the ears hear picked out,
// non-finite samples refused, resampled to 32000 Hz by libsoxr (very high quality) when the rate
// differs, and rounded to 16 bits with the clipped samples counted per ear.
#include "kadmire/kadmire.h"
#include "kadmire/recording.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace kadmire {

namespace {

// Input already at this rate skips the resampler; other rates are converted by the ratio of this
// to the input rate.
constexpr int target_rate = sample_rate_hz;
// Full scale of the integer sample types: v stands for v / 2^(bits-1), as libsndfile normalises.
constexpr double int16_full_scale = 32768.0;
// 2^31, so an int32 sample of 1073741824 becomes 0.5 and leaves to_16_bit as 16384.
constexpr double int32_full_scale = 2147483648.0;

// Lets unique_ptr release the resampler through soxr's own function.
struct soxr_deleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

}  // namespace

// Each piece goes through the same path: add picks the ears' channels into `ears`, finite checks
// them, the broadcast meter gets the whole source, then resample or convert appends stereo to the
// output. The vectors are scratch space, refilled for each piece; the counts, the refusal and the
// resampler's state carry over from one piece to the next.
struct sample_converter::impl {
  std::string name;
  recording_info info;
  // Null when the input is already at the target rate; add and finish go by that.
  std::unique_ptr<soxr, soxr_deleter> resampler;
  int ear_channels = 2;  // 1 when both ears hear one channel: it is converted and resampled once
  std::vector<double> ears;  // a piece of the ears' channels, ear_channels interleaved
  std::vector<double> resampled;
  std::int64_t frames = 0;
  // Left ear, then right, counted on the output samples, so after any resampling.
  std::array<std::int64_t, 2> clipped{0, 0};
  // first_non_finite counts frames from 0 over the whole input; -1 means none has been met.
  std::int64_t non_finite = 0, first_non_finite = -1;
  std::optional<error> refusal;
  // The broadcast measures of every channel of the source, at its rate.
  std::optional<broadcast_meter> broadcast;
  std::vector<double> all;  // a piece of every channel in units of full scale, for it

  // Appends n frames of `samples` (ear_channels interleaved) to out as stereo frames.
  void convert(const double* samples, std::size_t n, std::vector<std::int16_t>& out)
  {
    const auto ch = static_cast<std::size_t>(ear_channels);
    out.reserve(out.size() + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      bool clip_left = false, clip_right = false;
      const std::int16_t left = to_16_bit(samples[i * ch], clip_left);
      std::int16_t right = left;
      // With one ear channel the right ear repeats the left, its clipping included, so both counts
      // rise together.
      clip_right = clip_left;
      if (ch == 2) right = to_16_bit(samples[i * 2 + 1], clip_right);
      clipped[0] += clip_left;
      clipped[1] += clip_right;
      out.push_back(left);
      out.push_back(right);
    }
  }

  // Runs the resampler over n frames of `in` (or, with in == nullptr, flushes it), converting
  // whatever it gives.
  void resample(const double* in, std::size_t n, std::vector<std::int16_t>& out)
  {
    const auto ch = static_cast<std::size_t>(ear_channels);
    const double ratio = static_cast<double>(target_rate) / info.input_rate_hz;
    // Room for the expected output and 64 frames more: 1000 frames at 48000 Hz give 667 + 64 =
    // 731. The max keeps the size sensible for a flush, where n is 0.
    const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(std::max<std::size_t>(n, 1)) * ratio)) + 64;
    resampled.resize(room * ch);
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0, out_done = 0;
      // soxr counts frames per channel, not single samples, hence the factor ch on the input
      // pointer and on the size of `resampled`. A null input tells it that no more will come.
      const soxr_error_t e = soxr_process(resampler.get(), in ? in + used * ch : nullptr, in ? n - used : 0, &in_done,
                                          resampled.data(), room, &out_done);
      if (e) throw error(error_kind::unreadable_input, "cannot resample \"" + name + "\": " + e + "\n");
      convert(resampled.data(), out_done, out);
      used += in_done;
      // With input, a full output buffer may mean that more is waiting, so the loop ends once all
      // input is taken and the buffer was not filled. A flush runs until nothing comes out.
      if (in ? (used >= n && out_done < room) : out_done == 0) break;
    }
  }

  // Counts the samples of the ears' channels in ears (n frames) that are not finite; true when
  // there are none so far.
  bool finite(std::size_t n)
  {
    const std::size_t count = ears.size();
    for (std::size_t k = 0; k < count; ++k)
      if (!std::isfinite(ears[k])) {
        // `frames` still holds the total before this piece: with 1000 frames before and two ear
        // channels, k = 7 is frame 1003.
        if (first_non_finite < 0) first_non_finite = frames + static_cast<std::int64_t>(k / static_cast<std::size_t>(ear_channels));
        ++non_finite;
      }
    // Added after the loop, which needs the old total, and also for refused pieces, so that later
    // positions stay right.
    frames += static_cast<std::int64_t>(n);
    if (non_finite == 0) return true;
    // Rebuilt on each call after the first bad sample, even for a piece with none, so the message
    // carries the running total.
    refusal.emplace(error_kind::unsupported_layout,
                    "cannot read " + (name.empty() ? std::string("standard input") : "\"" + name + "\"") + ": " +
                        std::to_string(non_finite) +
                        (non_finite == 1 ? " sample is not a finite number" : " samples are not finite numbers") +
                        " (NaN or infinite), the first in sample frame " + std::to_string(first_non_finite) +
                        ": such samples stand for no sound pressure\n");
    return false;
  }

  template <typename T>
  void add(std::span<const T> interleaved, double full_scale, std::vector<std::int16_t>& out)
  {
    const auto source_ch = static_cast<std::size_t>(info.input_channels);
    // Checked before any state changes, so a refused call leaves the counts and the resampler as
    // they were.
    if (interleaved.size() % source_ch != 0)
      throw error(error_kind::invalid_call, std::to_string(interleaved.size()) + " samples are not a whole number of frames of " +
                                                std::to_string(source_ch) + " channels\n");
    const std::size_t n = interleaved.size() / source_ch;
    const auto ch = static_cast<std::size_t>(ear_channels);
    ears.resize(n * ch);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t e = 0; e < ch; ++e)
        ears[i * ch + e] = static_cast<double>(interleaved[i * source_ch + static_cast<std::size_t>(info.channels[e])]) / full_scale;
    // From the first bad sample on, nothing more reaches the meter or the output. What earlier
    // calls appended stays there, and the caller learns of it from refusal() or finish().
    if (!finite(n)) return;
    if (broadcast) {
      // Doubles arrive in units of full scale already and go to the meter without a copy; the
      // other types are scaled into `all` first.
      if constexpr (std::is_same_v<T, double>) {
        broadcast->add(interleaved);
      } else {
        all.resize(interleaved.size());
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<double>(interleaved[k]) / full_scale;
        broadcast->add(all);
      }
    }
    if (resampler) resample(ears.data(), n, out);
    else convert(ears.data(), n, out);
  }
};

// The channel choice has to be settled before the resampler is created, since ear_channels fixes
// how many channels it runs.
sample_converter::sample_converter(int rate_hz, int channels, recording_options options, std::string name)
    : impl_(std::make_unique<impl>())
{
  impl& c = *impl_;
  c.name = std::move(name);
  if (channels < 1 || rate_hz < lowest_rate_hz)
    throw error(error_kind::bad_settings, "samples of " + std::to_string(channels) + " channels at " + std::to_string(rate_hz) +
                                              " Hz: at least one channel and a rate of at least " +
                                              std::to_string(lowest_rate_hz) + " Hz\n");
  c.info.input_rate_hz = rate_hz;
  c.info.input_channels = channels;
  // Indices count from 0, but the message counts from 1. The same channel may be chosen for both
  // ears, which makes the result mono as a one-channel source is.
  if (options.channels) {
    for (int ch : *options.channels)
      if (ch < 0 || ch >= channels)
        throw error(error_kind::bad_settings, "\"" + c.name + "\" has " + std::to_string(channels) + " channel" +
                                                  (channels == 1 ? "" : "s") + ": it has no channel " + std::to_string(ch + 1) + "\n");
    c.info.channels = *options.channels;
  } else if (channels == 1) {
    c.info.channels = {0, 0};
  } else if (channels == 2) {
    c.info.channels = {0, 1};
  } else {
    throw error(error_kind::bad_settings, "\"" + c.name + "\" has " + std::to_string(channels) +
                                              " channels: choose the two that the left and the right ear hear\n");
  }
  c.info.mono = c.info.channels[0] == c.info.channels[1];
  c.ear_channels = c.info.mono ? 1 : 2;

  // When a condition fails the meter is left out without an error, and broadcast() then returns
  // null.
  if (options.broadcast && broadcast_loudness_available() && rate_hz >= lowest_broadcast_rate_hz)
    c.broadcast.emplace(channels, rate_hz, *options.broadcast);

  if (rate_hz != target_rate) {
    c.info.resampled = true;
    soxr_error_t e = nullptr;
    // Interleaved doubles on both sides, matching the layout of `ears` and `resampled`.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: a batch already runs files side by side.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    c.resampler.reset(soxr_create(static_cast<double>(rate_hz), target_rate, static_cast<unsigned>(c.ear_channels), &e, &io,
                                  &quality, &runtime));
    if (!c.resampler || e)
      throw error(error_kind::unreadable_input, "cannot resample \"" + c.name + "\" from " + std::to_string(rate_hz) +
                                                    " Hz: " + (e ? e : "no resampler") + "\n");
  }
}

sample_converter::~sample_converter() = default;
// A moved-from converter has given up its impl, so it can just be destroyed or assigned to; its
// other members would dereference null.
sample_converter::sample_converter(sample_converter&&) noexcept = default;
sample_converter& sample_converter::operator=(sample_converter&&) noexcept = default;

const recording_info& sample_converter::info() const { return impl_->info; }

void sample_converter::add(std::span<const std::int16_t> interleaved, std::vector<std::int16_t>& out)
{
  impl_->add(interleaved, int16_full_scale, out);
}
void sample_converter::add(std::span<const std::int32_t> interleaved, std::vector<std::int16_t>& out)
{
  impl_->add(interleaved, int32_full_scale, out);
}
void sample_converter::add(std::span<const float> interleaved, std::vector<std::int16_t>& out)
{
  // Floats count as full scale at 1.0; values beyond that pass through here and are clipped in
  // to_16_bit.
  impl_->add(interleaved, 1.0, out);
}
void sample_converter::add(std::span<const double> interleaved, std::vector<std::int16_t>& out)
{
  impl_->add(interleaved, 1.0, out);
}

// Call once, after the last add: it brings out the frames the resampler still holds, without which
// the output would lack its end. A refusal is thrown first, so no tail is appended to refused
// input.
void sample_converter::finish(std::vector<std::int16_t>& out)
{
  impl& c = *impl_;
  if (c.refusal) throw *c.refusal;
  if (c.resampler) c.resample(nullptr, 0, out);
  if (c.broadcast) c.broadcast->finish();
}

// add does not throw for non-finite samples, so a caller can look here after each piece and stop
// early.
const std::optional<error>& sample_converter::refusal() const { return impl_->refusal; }
std::array<std::int64_t, 2> sample_converter::clipped() const { return impl_->clipped; }
// Frames at the source's rate, refused ones included, not frames of output.
std::int64_t sample_converter::input_frames() const { return impl_->frames; }
// The meter stays owned by the converter, so the pointer must not outlive it.
broadcast_meter* sample_converter::broadcast() { return impl_->broadcast ? &*impl_->broadcast : nullptr; }

}  // namespace kadmire
