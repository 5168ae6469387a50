// The channel split: the stereo samples written as two mono working files.
#include "driver/channel_split.h"

#include "driver/globals.h"

#include <cstdio>
#include <new>
#include <vector>

// Turns one interleaved stereo recording into two mono WAV files. split_channels opens both
// outputs and writes their headers, loads the whole data chunk into memory, closes the input, then
// separates the samples and writes one channel after the other. The name tables are indexed by
// channel, 0 for left, and main uses them to find the files again.
const char* const mono_names[2] = {"mono_left.wav", "mono_right.wav"};
const char* const fir_names[2] = {"mono_left_fir.wav", "mono_right_fir.wav"};

void split_channels(file_handle& input, const WavFormat& stereo_format, uint32_t data_bytes)
{
  file_handle out[2];
  for (int ch = 0; ch < 2; ++ch) {
    out[ch].reset(std::fopen(mono_names[ch], "wb"));
    if (!out[ch]) {
      std::fprintf(stderr, "\n!! error opening temp file %s for writing !!\n", mono_names[ch]);
      end_run(0);
    }
  }
  // A stereo frame is two 16-bit samples, 4 bytes: 10 data bytes give 2 frames, and each mono
  // header then declares 4 bytes.
  const std::size_t frames = data_bytes / 4;
  // Each header states exactly the bytes that follow it: a last, incomplete sample frame
  // of the stereo file is not written, so it is not counted either.
  WavFormat mono = stereo_format;
  mono.nchans = 1;
  for (int ch = 0; ch < 2; ++ch) write_wav_header(out[ch].get(), static_cast<uint32_t>(frames * 2), mono);

  std::vector<int16_t> both;
  std::vector<int16_t> channel[2];
  try {
    both.resize(2 * frames);
  } catch (const std::bad_alloc&) {
    std::printf("sig malloc error 1\n");
    end_run(1);
  }
  try {
    channel[0].resize(frames);
  } catch (const std::bad_alloc&) {
    std::printf("sig malloc error 2\n");
    end_run(1);
  }
  try {
    channel[1].resize(frames);
  } catch (const std::bad_alloc&) {
    std::printf("sig malloc error 3\n");
    end_run(1);
  }
  const std::size_t got = std::fread(both.data(), sizeof(int16_t), both.size(), input.get());
  if (got != both.size()) {
    std::fprintf(stderr, "fread of the stereo samples: %ld of %ld samples read\n", static_cast<long>(got),
                 static_cast<long>(both.size()));
    end_run(1);
  }
  input.reset();
  for (std::size_t i = 0; i < frames; ++i) {
    channel[0][i] = both[2 * i];
    channel[1][i] = both[2 * i + 1];
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (frames > 0) std::fwrite(channel[ch].data(), sizeof(int16_t), frames, out[ch].get());
    // The flush pushes buffered samples out now, so a full disk is reported here; ferror also
    // catches a write that failed earlier, the header's included.
    if (std::fflush(out[ch].get()) != 0 || std::ferror(out[ch].get())) {
      std::fprintf(stderr, "\n!! error writing temp file %s !!\n", mono_names[ch]);
      end_run(1);
    }
  }
}

