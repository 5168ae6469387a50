// One input of the batch reader's fuzz target: a recording of any container, rate, width and
// channel count through the reader kadmire-batch uses (kadmire::recording_reader: libsndfile,
// libsoxr, the header checks), the level meter and the loudness stream, as the batch tool
// analyses a file. Shared by the fuzz target (which aborts on a defect) and by the test that
// replays its corpus.
//
// The first byte chooses how the rest becomes a file:
//   bit 7 clear: the rest is the file's bytes as they are (any container libsndfile knows);
//                bit 0 set: bits 1-2 and 3-4 are the channels the ears hear;
//   bit 7 set:   the rest describes a file that libsndfile writes first: rate (4 bytes, little
//                endian), channels (1 byte, 1..8), a container and an encoding (1 byte each,
//                indices into the tables below), the channels the ears hear (1 byte), then
//                the samples (16-bit little endian, as many as there are), so that every
//                rate, width and container the library writes is reached with valid headers.
// A refusal (kadmire::error) is a correct outcome. A defect is a rate below the reader's floor
// or a frame of the stream that is not finite, more frames returned than asked for, more output
// frames than the input's length at 32000 Hz allows, clip counts that are negative or exceed
// the samples.
#pragma once

#include "kadmire/kadmire.h"
#include "kadmire/recording.h"
#include "tests/fuzz/fuzz_harness.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_batch_reader {

inline constexpr int containers[] = {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_W64,
                                     SF_FORMAT_CAF, SF_FORMAT_AU,   SF_FORMAT_WAVEX, SF_FORMAT_RF64};
inline constexpr int encodings[] = {SF_FORMAT_PCM_16,    SF_FORMAT_PCM_24,   SF_FORMAT_PCM_32, SF_FORMAT_PCM_U8,
                                    SF_FORMAT_PCM_S8,    SF_FORMAT_FLOAT,    SF_FORMAT_DOUBLE, SF_FORMAT_ULAW,
                                    SF_FORMAT_ALAW,      SF_FORMAT_VORBIS,   SF_FORMAT_IMA_ADPCM,
                                    SF_FORMAT_MS_ADPCM};

// At most this much of the signal is analysed (at 32000 Hz): each input stays fast.
inline constexpr std::size_t max_frames = 3200;

inline std::uint32_t le32(const uint8_t* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the described file at path; false when libsndfile takes no such file.
inline bool write_described(const std::string& path, const uint8_t* data, std::size_t size, std::array<int, 2>& ears)
{
  if (size < 8) return false;
  SF_INFO info{};
  info.samplerate = static_cast<int>(le32(data) % 400000u) + 1;
  info.channels = data[4] % 8 + 1;
  info.format = containers[data[5] % std::size(containers)] | encodings[data[6] % std::size(encodings)];
  ears = {data[7] % info.channels, (data[7] >> 4) % info.channels};
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const std::size_t samples = (size - 8) / 2;
  const std::size_t frames = samples / static_cast<std::size_t>(info.channels);
  std::vector<short> s(frames * static_cast<std::size_t>(info.channels));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(data[8 + 2 * i] | (data[9 + 2 * i] << 8));
  sf_writef_short(f, s.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
  return true;
}

// Runs one input, its file written at path: a line for each defect found, or nothing.
inline std::string run(const std::string& path, const uint8_t* data, std::size_t size)
{
  std::string defects;
  const auto defect = [&defects](const std::string& what) { defects += what + "\n"; };
  if (size < 1) return defects;
  kadmire::recording_options options;
  if (data[0] & 0x80) {
    std::array<int, 2> ears{};
    if (!write_described(path, data + 1, size - 1, ears)) return defects;
    options.channels = ears;
  } else {
    write_input(path.c_str(), data + 1, size - 1);
    if (data[0] & 1) options.channels = std::array<int, 2>{(data[0] >> 1) & 3, (data[0] >> 3) & 3};
  }
  try {
    kadmire::recording_reader reader(path, options);
    const kadmire::recording_info& info = reader.info();
    if (info.input_rate_hz < kadmire::lowest_rate_hz)
      defect("a rate of " + std::to_string(info.input_rate_hz) + " Hz, below the reader's floor, was not refused");
    kadmire::settings s;
    s.calibration_db = {90.0, 90.0};
    s.threads = 1;
    kadmire::loudness_stream stream(s);
    kadmire::level_meter meter(2, kadmire::sample_rate_hz);
    std::vector<std::int16_t> piece;
    std::size_t total = 0;
    const auto check = [&](const kadmire::frame_batch& b) {
      for (const kadmire::frame& f : b.frames)
        if (!std::isfinite(f.instantaneous_sone) || !std::isfinite(f.short_term_sone) || !std::isfinite(f.long_term_sone)) {
          defect("a frame that is not finite");
          return;
        }
    };
    while (total < max_frames) {
      const std::size_t asked = std::min<std::size_t>(1000, max_frames - total);
      const std::size_t got = reader.read(piece, asked);
      if (got > asked || piece.size() != 2 * got) {
        defect("asked for " + std::to_string(asked) + " frames, read " + std::to_string(got) + " (" +
               std::to_string(piece.size()) + " samples)");
        break;
      }
      if (got == 0) break;
      total += got;
      meter.add(piece);
      check(stream.add(piece));
    }
    // The whole file at 32000 Hz is round(frames x 32000 / rate) frames.
    const double whole = std::round(static_cast<double>(reader.input_frames_read()) * 32000.0 / info.input_rate_hz);
    if (total < max_frames && static_cast<double>(total) > whole + 1)
      defect(std::to_string(total) + " frames at 32000 Hz from a file of " + std::to_string(whole));
    for (std::int64_t c : reader.clipped())
      if (c < 0 || c > static_cast<std::int64_t>(total)) defect("a clip count of " + std::to_string(c));
    kadmire::stream_end end = stream.finish();
    check(end.rest);
    (void)meter.levels();
  } catch (const kadmire::error&) {
  }
  return defects;
}

}  // namespace fuzz_batch_reader
