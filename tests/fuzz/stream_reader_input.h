// One input of the stream reader's fuzz target: bytes of any kind read as kadmire-live reads a
// stream (kadmire::recording_stream, through a pipe or from a file) and brought through the one
// sample_converter, as the live meter converts it. Shared by the fuzz target (which aborts on a
// defect) and by the test that replays its corpus.
//
// The first byte chooses how the rest is read:
//   bit 0: from a pipe (clear) or from a file (set);
//   bit 1: a WAV stream (clear) or raw samples (set), whose layout the next 4 bytes give: the
//          rate (2 bytes, little endian, times 16 Hz), the channels (1 byte) and the encoding
//          (1 byte, s16, s24, s32, f32 by its value modulo 4).
// A refusal (kadmire::error) is a correct outcome. A defect is a stream taken at a rate or a
// channel count beyond the stream limits, more frames or samples returned than asked for, more
// frames read than the bytes can hold, a frame count stated and exceeded, an early end claimed
// without a count stated, or more converted frames than the frames read allow.
#pragma once

#include "kadmire/recording.h"
#include "tests/fuzz/fuzz_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace fuzz_stream_reader {

// At most this many frames are read: each input stays fast.
inline constexpr std::size_t max_frames = 48000;

inline std::string run(const std::string& path, const uint8_t* data, std::size_t size)
{
  std::string defects;
  const auto defect = [&defects](const std::string& what) { defects += what + "\n"; };
  if (size < 1) return defects;
  const bool from_file = data[0] & 1;
  std::optional<kadmire::raw_layout> raw;
  std::size_t at = 1;
  if (data[0] & 2) {
    if (size < 5) return defects;
    const kadmire::raw_encoding encodings[] = {kadmire::raw_encoding::pcm_16, kadmire::raw_encoding::pcm_24,
                                               kadmire::raw_encoding::pcm_32, kadmire::raw_encoding::float_32};
    raw = kadmire::raw_layout{16 * (data[1] | (data[2] << 8)), data[3], encodings[data[4] % 4]};
    at = 5;
  }
  const uint8_t* bytes = data + at;
  // A refused stream closes the pipe before the writer is done: its write fails, no signal.
  ::signal(SIGPIPE, SIG_IGN);
  const std::size_t count = size - at;

  int fd = -1;
  std::thread writer;
  if (from_file) {
    write_input(path.c_str(), bytes, count);
    fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
  } else {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    fd = fds[0];
    writer = std::thread([w = fds[1], bytes, count] {
      std::size_t done = 0;
      while (done < count) {
        const ssize_t n = ::write(w, bytes + done, count - done);
        if (n <= 0) break;  // the reader has gone (EPIPE): it refused the stream
        done += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
  }
  try {
    kadmire::recording_stream stream(fd, "in", raw);
    const kadmire::recording_info& info = stream.info();
    if (info.input_rate_hz < kadmire::lowest_rate_hz || info.input_rate_hz > kadmire::highest_stream_rate_hz ||
        info.input_channels < 1 || info.input_channels > kadmire::most_stream_channels)
      defect("a stream of " + std::to_string(info.input_channels) + " channels at " + std::to_string(info.input_rate_hz) +
             " Hz was taken");
    kadmire::sample_converter convert(info.input_rate_hz, info.input_channels,
                                      kadmire::recording_options{std::array<int, 2>{0, info.input_channels - 1}}, "in");
    std::vector<double> frames;
    std::vector<std::int16_t> out;
    std::size_t total = 0;
    const auto channels = static_cast<std::size_t>(info.input_channels);
    while (total < max_frames) {
      const std::size_t asked = 1 + total % 700;
      const std::size_t got = stream.read(frames, asked);
      if (got > asked || frames.size() != got * channels) {
        defect("asked for " + std::to_string(asked) + " frames, read " + std::to_string(got) + " (" +
               std::to_string(frames.size()) + " samples)");
        break;
      }
      if (got == 0) break;
      total += got;
      convert.add(std::span<const double>(frames), out);
    }
    if (static_cast<std::int64_t>(total) != stream.frames_read()) defect("frames_read differs from the frames returned");
    // Uncompressed samples take at least one byte each (u-law, A-law, 8-bit PCM); a decoder
    // (MPEG, Vorbis, FLAC, ADPCM) may give many frames from a few bytes.
    const bool uncompressed = raw || info.format.find(" bit PCM") != std::string::npos ||
                              info.format.find(" bit float") != std::string::npos ||
                              info.format.find("-Law") != std::string::npos;
    if (uncompressed && total * channels > count)
      defect(std::to_string(total) + " frames from " + std::to_string(count) + " bytes of " + info.format);
    if (total < max_frames) {
      if (stream.ended_short() && (!stream.frames_stated() || *stream.frames_stated() <= stream.frames_read()))
        defect("an early end without the frames stated beyond those read");
      if (!convert.refusal()) {
        convert.finish(out);
        const double whole = std::round(static_cast<double>(total) * 32000.0 / info.input_rate_hz);
        if (static_cast<double>(out.size() / 2) > whole + 1)
          defect(std::to_string(out.size() / 2) + " frames at 32000 Hz from " + std::to_string(total) + " frames");
      }
    }
    for (std::int64_t c : convert.clipped())
      if (c < 0 || c > static_cast<std::int64_t>(out.size())) defect("a clip count of " + std::to_string(c));
  } catch (const kadmire::error&) {
  }
  ::close(fd);
  if (writer.joinable()) writer.join();
  return defects;
}

}  // namespace fuzz_stream_reader
