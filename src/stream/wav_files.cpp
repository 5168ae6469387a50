// WAV files through the library: the reader of the program's input format and the calibration
// tag of a file name.
#include "kadmire/kadmire.h"

#include "support/messages.h"
#include "wav/wav.h"

#include <algorithm>

namespace kadmire {

// ---- calibration tag --------------------------------------------------------------------------

std::optional<calibration_tag> find_calibration_tag(const std::string& path)
{
  const std::string tag = "CdB(";
  const std::size_t at = path.find(tag);
  if (at == std::string::npos) return std::nullopt;
  calibration_tag t;
  t.position = at + tag.size();
  t.count = read_number_pair(path, t.position, t.levels);
  return t;
}

std::optional<std::array<double, 2>> calibration_from_name(const std::string& path)
{
  const std::optional<calibration_tag> t = find_calibration_tag(path);
  if (!t || t->count != 2) return std::nullopt;
  return std::array<double, 2>{static_cast<double>(t->levels[0]), static_cast<double>(t->levels[1])};
}

// ---- wav_reader -------------------------------------------------------------------------------

struct wav_reader::impl {
  file_handle stream;
  wav_info info;
  std::vector<std::string> warnings;
  int64_t frames_left = 0;
  std::vector<unsigned char> bytes;
};

wav_reader::wav_reader(const std::string& path, const wav_open_hooks& hooks) : impl_(std::make_unique<impl>())
{
  impl& m = *impl_;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  message_sinks sinks;
  sinks.notices = [&m, &hooks](std::string_view text) {
    m.warnings.emplace_back(text);
    if (hooks.notices) hooks.notices(text);
  };
  sinks.diagnostics = hooks.diagnostics;
  read_headers(path, m.stream, file_length, data_bytes, format, sinks);
  m.info.channels = format.nchans;
  m.info.sample_rate = static_cast<int>(format.sample_rate);
  m.info.block_align = format.block_align;
  m.info.data_bytes = data_bytes;
  m.info.frames = format.nchans > 0 ? data_bytes / (2 * static_cast<int64_t>(format.nchans)) : 0;
  if (hooks.check_layout) hooks.check_layout(m.info);
  if (format.nchans < 1)
    fail(error_kind::unsupported_layout, "%s has no channels\n", path.c_str());
  // Samples are read frame by frame: a block align that is not the channels' 16 bits would
  // take them from the wrong places.
  if (format.block_align != 2 * format.nchans)
    fail(error_kind::unsupported_layout, "%s: block align %d does not match %d channels of 16 bits\n\n", path.c_str(),
         static_cast<int>(format.block_align), static_cast<int>(format.nchans));
  m.frames_left = m.info.frames;
}

wav_reader::~wav_reader() = default;
wav_reader::wav_reader(wav_reader&&) noexcept = default;
wav_reader& wav_reader::operator=(wav_reader&&) noexcept = default;

const wav_info& wav_reader::info() const { return impl_->info; }
const std::vector<std::string>& wav_reader::warnings() const { return impl_->warnings; }

std::size_t wav_reader::read(std::vector<std::int16_t>& out, std::size_t max_frames)
{
  impl& m = *impl_;
  const auto channels = static_cast<std::size_t>(m.info.channels);
  const std::size_t frames = static_cast<std::size_t>(std::min<int64_t>(m.frames_left, static_cast<int64_t>(max_frames)));
  m.bytes.resize(frames * channels * 2);
  const std::size_t got = frames == 0 ? 0 : std::fread(m.bytes.data(), 2 * channels, frames, m.stream.get());
  if (got < frames && std::ferror(m.stream.get()))
    fail(error_kind::unreadable_input, "wav_reader: read error after %lld sample frames\n",
         static_cast<long long>(m.info.frames - m.frames_left + static_cast<int64_t>(got)));
  out.resize(got * channels);
  decode_samples(m.bytes.data(), out.size(), out.data());
  // The walk checked the data chunk against the file's length: a short read means the file
  // changed while it was read, and its end is taken as the end of the data.
  m.frames_left = got < frames ? 0 : m.frames_left - static_cast<int64_t>(got);
  return got;
}

}  // namespace kadmire
