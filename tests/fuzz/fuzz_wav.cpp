// Fuzz target: a WAV file through the reader, the level measures and the channel split,
// as the program reads its input.
#include "apps/kadmire/channel_split.h"
#include "kadmire/kadmire.h"
#include "tests/fuzz/fuzz_harness.h"
#include "wav/wav.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  write_input("in.wav", data, size);
  try {
    kadmire::wav_reader reader("in.wav");
    const int channels = reader.info().channels;
    kadmire::level_meter meter(channels, reader.info().sample_rate > 0 ? reader.info().sample_rate : 1);
    std::vector<int16_t> piece;
    while (reader.read(piece, 4096) > 0) meter.add(piece);
    (void)meter.levels();
    if (channels != 2) return 0;
    file_handle input;
    int64_t file_length = 0;
    uint32_t data_bytes = 0;
    WavFormat format;
    read_headers("in.wav", input, file_length, data_bytes, format);
    working_file mono[2];
    split_channels(input.get(), format, data_bytes, mono);
    for (const char* name : mono_names) {
      file_handle stream;
      WavFormat mono_format;
      read_headers(name, stream, file_length, data_bytes, mono_format);
    }
  } catch (const kadmire::error&) {
  } catch (const run_end&) {
  }
  return 0;
}
