// Reading an ordinary recording into the analysis's format: the file decoded in pieces by
// libsndfile and each piece pushed through the one sample_converter (the ears' channels, the
// refusal of non-finite samples, libsoxr, 16 bits).
#include "kadmire/kadmire.h"
#include "kadmire/recording.h"

#include "recording/decoded_reads.h"
#include "recording/header_check.h"
#include "recording/mpeg_check.h"
#include "recording/sndfile_opening.h"
#include "support/messages.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace kadmire {

namespace {

constexpr int target_rate = sample_rate_hz;
// Memory stays bounded whatever the file's rate and channel count: each step decodes at most
// this many samples (all channels together), and at most as many frames as give about
// output_piece_frames frames at 32000 Hz, so that neither the decoded piece nor the
// resampler's output grows with the channel count or with the ratio of the rates.
constexpr std::size_t input_piece_samples = 65536;
constexpr std::size_t output_piece_frames = 8192;

[[noreturn]] void fail(const std::string& message, error_kind kind = error_kind::unreadable_input)
{
  throw error(kind, message + "\n");
}

struct sndfile_closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
};


// The roles of a file's channels in the broadcast loudness, from its channel map (a WAV
// file's channel mask, a CAF's layout); none when it has no map, or one with positions the
// loudness sum does not weigh by role (heights, ambisonics): libebur128's default by position.
std::vector<channel_role> channel_roles(SNDFILE* file, int channels)
{
  std::vector<int> map(static_cast<std::size_t>(channels));
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    return {};
  std::vector<channel_role> roles;
  for (int position : map) {
    switch (position) {
      case SF_CHANNEL_MAP_MONO:
      case SF_CHANNEL_MAP_CENTER:
      case SF_CHANNEL_MAP_FRONT_CENTER:
      case SF_CHANNEL_MAP_REAR_CENTER:
      case SF_CHANNEL_MAP_TOP_CENTER:
        roles.push_back(channel_role::centre);
        break;
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        roles.push_back(channel_role::left);
        break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        roles.push_back(channel_role::right);
        break;
      case SF_CHANNEL_MAP_REAR_LEFT:
      case SF_CHANNEL_MAP_SIDE_LEFT:
        roles.push_back(channel_role::left_surround);
        break;
      case SF_CHANNEL_MAP_REAR_RIGHT:
      case SF_CHANNEL_MAP_SIDE_RIGHT:
        roles.push_back(channel_role::right_surround);
        break;
      case SF_CHANNEL_MAP_LFE:
        roles.push_back(channel_role::unused);
        break;
      default:
        return {};
    }
  }
  return roles;
}

}  // namespace

std::string sndfile_format_name(int format)
{
  std::string text;
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) text = major.name;
  SF_FORMAT_INFO sub{};
  sub.format = format & SF_FORMAT_SUBMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) {
    if (!text.empty()) text += ", ";
    text += sub.name;
  }
  return text.empty() ? "unknown format" : text;
}

std::vector<std::string> recording_extensions()
{
  // Other names of a format than the one libsndfile gives it.
  static const std::pair<const char*, const char*> aliases[] = {
      {"wav", "wave"}, {"aiff", "aif"}, {"aiff", "aifc"}, {"oga", "ogg"}, {"oga", "opus"}, {"m1a", "mp3"}, {"m1a", "mp2"}};
  std::vector<std::string> out;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
    // Raw samples have no header to read their layout from.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) continue;
    const std::string ext = info.extension;
    out.push_back("." + ext);
    for (const auto& [name, alias] : aliases)
      if (ext == name) out.push_back(std::string(".") + alias);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct recording_reader::impl {
  std::string path;
  recording_info info;
  std::unique_ptr<SNDFILE, sndfile_closer> file;
  // Where the frames come from: the file, or samples in memory. Reads up to n frames (all the
  // source's channels interleaved, full scale 1.0) and returns how many, 0 at the end.
  std::function<std::size_t(double*, std::size_t)> source;
  std::optional<sample_converter> converter;

  std::vector<double> decoded;  // one piece of the file, all its channels interleaved
  std::vector<std::int16_t> pending;  // converted stereo frames not yet handed out
  std::size_t pending_at = 0;         // first sample of pending not yet handed out
  bool file_ended = false;
  bool flushed = false;

  // The size of a decoded piece and the conversion, for a source of file_channels channels at
  // rate_hz.
  void set_up(int file_channels, int rate_hz, const recording_options& options);
  std::size_t piece_frames = 1;  // frames decoded per step
  bool check_length = false;     // the stated frame count is exact: fewer frames is damage
  bool accept_damaged = false;
  bool decoder_failed = false;  // the decoder reported damage: the file ends there
  std::optional<std::int64_t> readable_frames;  // a damaged file is read this far, where that is known before
  std::optional<std::string> damage;

  // A damaged recording: refused, or with accept_damaged noted and read on. read_frames of the
  // stated_frames can be read.
  void damaged(const std::string& why, std::int64_t read_frames, std::int64_t stated_frames)
  {
    const std::string seconds = readable_text(read_frames, stated_frames, info.input_rate_hz);
    if (!accept_damaged) fail("cannot read \"" + path + "\": " + why + seconds, error_kind::damaged_input);
    damage = why + seconds;
  }

  // Decodes the next piece of the file and converts it into pending.
  void refill()
  {
    pending.clear();
    pending_at = 0;
    const auto file_ch = static_cast<std::size_t>(info.input_channels);
    while (pending.empty() && !flushed) {
      if (file_ended) {
        converter->finish(pending);
        flushed = true;
        break;
      }
      decoded.resize(piece_frames * file_ch);
      const auto got = source(decoded.data(), piece_frames);
      if (got == 0) {
        // A decoder that meets damage (a compressed stream with garbage in it) may simply stop:
        // the end comes before the frames the file states.
        const std::int64_t frames_read = converter->input_frames();
        if (check_length && frames_read < info.input_frames && !damage)
          damaged("it ends after " + std::to_string(frames_read) + " of the " + std::to_string(info.input_frames) +
                      " sample frames it states: it is damaged or cut short",
                  frames_read, info.input_frames);
        file_ended = true;
        continue;
      }
      converter->add(std::span<const double>(decoded.data(), got * file_ch), pending);
      if (converter->refusal()) {
        // The rest of the file is scanned too, so that the refusal counts every such sample.
        for (std::size_t n; (n = source(decoded.data(), piece_frames)) > 0;)
          converter->add(std::span<const double>(decoded.data(), n * file_ch), pending);
        throw *converter->refusal();
      }
    }
  }
};

recording_reader::recording_reader(const std::string& path, recording_options options) : impl_(std::make_unique<impl>())
{
  impl& r = *impl_;
  r.path = path;
  SF_INFO sf{};
  {
    std::lock_guard lock(sndfile_opening());
    r.file.reset(sf_open(path.c_str(), SFM_READ, &sf));
    if (!r.file) fail("cannot read \"" + path + "\": " + sf_strerror(nullptr), missing_or_unreadable(path));
  }
  if (sf.channels < 1 || sf.samplerate < 1) fail("cannot read \"" + path + "\": no channels or no sample rate");
  if (sf.samplerate < lowest_rate_hz)
    fail("cannot read \"" + path + "\": a sample rate of " + std::to_string(sf.samplerate) + " Hz is below " +
             std::to_string(lowest_rate_hz) + " Hz, the lowest rate read",
         error_kind::unsupported_layout);
  const header_facts header = file_header(path);
  if (!header.fault.empty() && !header.cut_short)
    fail("cannot read \"" + path + "\": " + header.fault, error_kind::unsupported_layout);
  r.info.input_rate_hz = sf.samplerate;
  r.info.input_channels = sf.channels;
  r.info.input_frames = sf.frames;
  r.info.format = sndfile_format_name(sf.format);
  r.accept_damaged = options.accept_damaged;
  if (header.cut_short)
    r.damaged(header.fault, static_cast<std::int64_t>(header.present_frames), static_cast<std::int64_t>(*header.stated_frames));
  // The frame count of an MPEG file is an estimate unless a Xing or Info header states its
  // frames; the other formats state theirs exactly (libsndfile has already cut a WAV's or
  // AIFF's to the data there, which header_fault checks).
  r.check_length = sf.frames > 0 && sf.frames < SF_COUNT_MAX;
  if ((sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    // The decoder goes on over frames it cannot decode: the stream's own frames say whether it
    // is damaged, and from where.
    const mpeg_facts mpeg = mpeg_file_facts(path);
    r.check_length = r.check_length && mpeg.stated_frames.has_value();
    if (const auto why = unread_by_estimate(mpeg, sf.frames))
      fail("cannot read \"" + path + "\": " + *why, error_kind::unsupported_layout);
    if (const auto d = damage_of(mpeg)) {
      r.readable_frames = std::min<std::int64_t>(static_cast<std::int64_t>(d->readable_frames), std::max<sf_count_t>(sf.frames, 0));
      r.damaged(d->why, *r.readable_frames, std::max<std::int64_t>(sf.frames, *r.readable_frames));
    }
  }
  // An Ogg Vorbis file states its length on its last page, whatever garbage lies before it.
  if ((sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS)
    if (const auto granule = ogg_last_granule(path);
        granule && *granule > static_cast<std::uint64_t>(sf.frames) && *granule < static_cast<std::uint64_t>(SF_COUNT_MAX)) {
      r.info.input_frames = static_cast<std::int64_t>(*granule);
      r.check_length = true;
    }
  // Samples of integer formats come as value / 2^(bits-1), floating-point samples as they
  // are: full scale is 1.0 either way (libsndfile's normalisation, on by default).
  sf_command(r.file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  r.source = [&r](double* out, std::size_t frames) -> std::size_t {
    if (r.decoder_failed) return 0;
    if (r.readable_frames)
      frames = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(frames), *r.readable_frames - r.converter->input_frames()));
    if (frames == 0) return 0;
    const decoded_read got = read_decoded(r.file.get(), out, static_cast<sf_count_t>(frames), r.converter->input_frames(),
                                          r.info.input_channels);
    if (got.failed) {
      // The decoder met damage (a compressed stream with garbage in it): the pieces before it
      // are all that can be read; the frames of the piece it failed are left out, being suspect.
      const std::int64_t before = r.converter->input_frames() + got.frames;
      r.decoder_failed = true;
      r.damaged(decoder_damage_text(before, sf_strerror(r.file.get())), before, std::max(r.info.input_frames, before));
    }
    return static_cast<std::size_t>(got.frames);
  };
  if (options.broadcast && options.broadcast->roles.empty()) options.broadcast->roles = channel_roles(r.file.get(), sf.channels);
  r.set_up(sf.channels, sf.samplerate, options);
}

recording_reader::recording_reader(std::span<const double> interleaved, int channels, int rate_hz,
                                   recording_options options)
    : impl_(std::make_unique<impl>())
{
  impl& r = *impl_;
  r.path = "samples";
  if (channels < 1 || rate_hz < lowest_rate_hz)
    fail("samples of " + std::to_string(channels) + " channels at " + std::to_string(rate_hz) + " Hz: at least one " +
             "channel and a rate of at least " + std::to_string(lowest_rate_hz) + " Hz",
         error_kind::bad_settings);
  if (interleaved.size() % static_cast<std::size_t>(channels) != 0)
    fail(std::to_string(interleaved.size()) + " samples are not a whole number of frames of " +
             std::to_string(channels) + " channels",
         error_kind::invalid_call);
  r.info.input_rate_hz = rate_hz;
  r.info.input_channels = channels;
  r.info.input_frames = static_cast<std::int64_t>(interleaved.size() / static_cast<std::size_t>(channels));
  r.info.format = "samples in memory, 64-bit floating point";
  std::size_t at = 0;
  r.source = [interleaved, channels, at](double* out, std::size_t frames) mutable {
    const std::size_t n = std::min(frames * static_cast<std::size_t>(channels), interleaved.size() - at);
    std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    at += n;
    return n / static_cast<std::size_t>(channels);
  };
  r.set_up(channels, rate_hz, options);
}

void recording_reader::impl::set_up(int file_channels, int rate_hz, const recording_options& options)
{
  {
    const double per_output = static_cast<double>(rate_hz) / target_rate;
    const auto by_rate = static_cast<std::size_t>(std::ceil(static_cast<double>(output_piece_frames) * per_output));
    const std::size_t by_channels = input_piece_samples / static_cast<std::size_t>(file_channels);
    piece_frames = std::max<std::size_t>(1, std::min(by_rate, by_channels));
  }
  converter.emplace(rate_hz, file_channels, options, path);
  const recording_info& c = converter->info();
  info.channels = c.channels;
  info.mono = c.mono;
  info.resampled = c.resampled;
}

recording_reader::~recording_reader() = default;
recording_reader::recording_reader(recording_reader&&) noexcept = default;
recording_reader& recording_reader::operator=(recording_reader&&) noexcept = default;

const recording_info& recording_reader::info() const { return impl_->info; }

std::size_t recording_reader::read(std::vector<std::int16_t>& out, std::size_t max_frames)
{
  impl& r = *impl_;
  out.clear();
  while (out.size() < max_frames * 2) {
    if (r.pending_at >= r.pending.size()) {
      r.refill();
      if (r.pending.empty()) break;
    }
    const std::size_t take = std::min(max_frames * 2 - out.size(), r.pending.size() - r.pending_at);
    const auto from = r.pending.begin() + static_cast<std::ptrdiff_t>(r.pending_at);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
    r.pending_at += take;
  }
  return out.size() / 2;
}

std::array<std::int64_t, 2> recording_reader::clipped() const { return impl_->converter->clipped(); }

std::int64_t recording_reader::input_frames_read() const { return impl_->converter->input_frames(); }

const std::optional<std::string>& recording_reader::damage() const { return impl_->damage; }

broadcast_meter* recording_reader::broadcast() { return impl_->converter->broadcast(); }

}  // namespace kadmire
