// Fuzz target: a recording of any container, rate, width and channel count through the reader
// kadmire-batch uses (kadmire::recording_reader: libsndfile, libsoxr, the header checks), the
// level meter and the loudness stream, as the batch tool analyses a file.
//
// The first byte chooses how the rest becomes a file:
//   bit 7 clear: the rest is the file's bytes as they are (any container libsndfile knows);
//   bit 7 set:   the rest describes a file that libsndfile writes first: rate (4 bytes, little
//                endian), channels (1 byte, 1..8), a container and an encoding (1 byte each,
//                indices into the tables below), the channels the ears hear (1 byte), then
//                the samples (16-bit little endian, as many as there are), so that every
//                rate, width and container the library writes is reached with valid headers.
// Checks (aborts on): a rate below the reader's floor or a frame of the stream that is not
// finite, more frames returned than asked for, more output frames than the input's length at
// 32000 Hz allows, clip counts that are negative or exceed the samples.
#include "kadmire/kadmire.h"
#include "kadmire/recording.h"
#include "tests/fuzz/fuzz_harness.h"

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int containers[] = {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_W64,
                              SF_FORMAT_CAF, SF_FORMAT_AU,   SF_FORMAT_WAVEX, SF_FORMAT_RF64};
constexpr int encodings[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8,
                             SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE, SF_FORMAT_ULAW,   SF_FORMAT_ALAW,   SF_FORMAT_VORBIS,
                             SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM};

// At most this much of the signal is analysed (at 32000 Hz): each input stays fast.
constexpr std::size_t max_frames = 3200;

std::uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

// Writes the described file; false when libsndfile takes no such file.
bool write_described(const uint8_t* data, std::size_t size, std::array<int, 2>& ears)
{
  if (size < 8) return false;
  SF_INFO info{};
  info.samplerate = static_cast<int>(le32(data) % 400000u) + 1;
  info.channels = data[4] % 8 + 1;
  info.format = containers[data[5] % std::size(containers)] | encodings[data[6] % std::size(encodings)];
  ears = {data[7] % info.channels, (data[7] >> 4) % info.channels};
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open("in.rec", SFM_WRITE, &info);
  if (!f) return false;
  const std::size_t samples = (size - 8) / 2;
  const std::size_t frames = samples / static_cast<std::size_t>(info.channels);
  std::vector<short> s(frames * static_cast<std::size_t>(info.channels));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(data[8 + 2 * i] | (data[9 + 2 * i] << 8));
  sf_writef_short(f, s.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  if (size < 1) return 0;
  kadmire::recording_options options;
  if (data[0] & 0x80) {
    std::array<int, 2> ears{};
    if (!write_described(data + 1, size - 1, ears)) return 0;
    options.channels = ears;
  } else {
    write_input("in.rec", data + 1, size - 1);
    if (data[0] & 1) options.channels = std::array<int, 2>{(data[0] >> 1) & 3, (data[0] >> 3) & 3};
  }
  try {
    kadmire::recording_reader reader("in.rec", options);
    const kadmire::recording_info& info = reader.info();
    if (info.input_rate_hz < kadmire::lowest_rate_hz) std::abort();
    kadmire::settings s;
    s.calibration_db = {90.0, 90.0};
    s.threads = 1;
    kadmire::loudness_stream stream(s);
    kadmire::level_meter meter(2, kadmire::sample_rate_hz);
    std::vector<std::int16_t> piece;
    std::size_t total = 0;
    const auto check = [](const kadmire::frame_batch& b) {
      for (const kadmire::frame& f : b.frames)
        if (!std::isfinite(f.instantaneous_sone) || !std::isfinite(f.short_term_sone) || !std::isfinite(f.long_term_sone))
          std::abort();
    };
    while (total < max_frames) {
      const std::size_t asked = std::min<std::size_t>(1000, max_frames - total);
      const std::size_t got = reader.read(piece, asked);
      if (got > asked || piece.size() != 2 * got) std::abort();
      if (got == 0) break;
      total += got;
      meter.add(piece);
      check(stream.add(piece));
    }
    // The whole file at 32000 Hz is round(frames x 32000 / rate) frames.
    const double whole = std::round(static_cast<double>(reader.input_frames_read()) * 32000.0 / info.input_rate_hz);
    if (total < max_frames && static_cast<double>(total) > whole + 1) std::abort();
    for (std::int64_t c : reader.clipped())
      if (c < 0 || c > static_cast<std::int64_t>(total)) std::abort();
    kadmire::stream_end end = stream.finish();
    check(end.rest);
    (void)meter.levels();
  } catch (const kadmire::error&) {
  }
  return 0;
}
