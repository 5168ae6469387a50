// The channel split: the stereo samples written as two mono working files.
#include "apps/kadmire/channel_split.h"

#include "apps/kadmire/globals.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sample frames read and written per piece.
constexpr std::size_t piece_frames = 65536;

[[noreturn]] void write_failed(const char* name)
{
  flush_stdout();
  std::fprintf(stderr, "\n!! error writing temp file %s !!\n", name);
  end_run(1);
}

}  // namespace

void split_channels(std::FILE* input, const WavFormat& stereo_format, uint32_t data_bytes, working_file out[2])
{
  for (int ch = 0; ch < 2; ++ch) {
    if (!out[ch].create(mono_names[ch])) {
      flush_stdout();
      std::fprintf(stderr, "\n!! error opening temp file %s for writing !!\n", mono_names[ch]);
      end_run(0);
    }
  }
  const std::size_t frames = data_bytes / 4;
  // Each header states exactly the bytes that follow it: a last, incomplete sample frame
  // of the stereo file is not written, so it is not counted either.
  WavFormat mono = stereo_format;
  mono.nchans = 1;
  for (int ch = 0; ch < 2; ++ch) write_wav_header(out[ch].get(), static_cast<uint32_t>(frames * 2), mono);

  // The samples are moved as bytes: the split copies them unchanged.
  std::vector<unsigned char> both(4 * piece_frames);
  std::vector<unsigned char> channel[2] = {std::vector<unsigned char>(2 * piece_frames),
                                           std::vector<unsigned char>(2 * piece_frames)};
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t want = std::min(piece_frames, frames - done);
    const std::size_t got = std::fread(both.data(), 4, want, input);
    if (got != want) {
      flush_stdout();
      std::fprintf(stderr, "fread of the stereo samples: %ld of %ld samples read\n", static_cast<long>(2 * (done + got)),
                   static_cast<long>(2 * frames));
      end_run(1);
    }
    for (std::size_t i = 0; i < got; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        channel[ch][2 * i] = both[4 * i + 2 * ch];
        channel[ch][2 * i + 1] = both[4 * i + 2 * ch + 1];
      }
    }
    for (int ch = 0; ch < 2; ++ch)
      if (std::fwrite(channel[ch].data(), 2, got, out[ch].get()) != got) write_failed(mono_names[ch]);
    done += got;
  }
  for (int ch = 0; ch < 2; ++ch)
    if (!out[ch].commit()) write_failed(mono_names[ch]);
}
