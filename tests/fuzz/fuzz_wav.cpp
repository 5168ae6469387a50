// Fuzz target: a WAV file through the reader, the level measures and the channel split,
// as the program reads its input.
#include "driver/channel_split.h"
#include "levels/levels.h"
#include "tests/fuzz/fuzz_harness.h"
#include "wav/wav.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  write_input("in.wav", data, size);
  try {
    file_handle input;
    int64_t file_length = 0;
    uint32_t data_bytes = 0;
    WavFormat format;
    read_headers("in.wav", input, file_length, data_bytes, format);
    if (format.nchans != 1 && format.nchans != 2) return 0;
    file_handle level_stream;
    WavFormat level_format;
    double rms[2], p56[2], peak[2];
    measure_levels("in.wav", level_stream, file_length, data_bytes, level_format, rms, p56, peak);
    if (format.nchans != 2) return 0;
    split_channels(input, format, data_bytes);
    for (const char* name : mono_names) {
      file_handle mono;
      WavFormat mono_format;
      read_headers(name, mono, file_length, data_bytes, mono_format);
    }
  } catch (const run_ended&) {
  }
  return 0;
}
