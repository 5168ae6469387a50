// Fuzz target: a WAV file through the reader, the level measures and the channel split,
// as the program reads its input.
#include "apps/kadmire/verbose_run.h"
#include "kadmire/kadmire.h"
#include "tests/fuzz/fuzz_harness.h"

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
    kadmire::wav_reader input("in.wav");
    channel_file mono[2];
    split_channels(input, input.info().frames, mono);
    for (const char* name : mono_names) kadmire::wav_reader written(name);
  } catch (const kadmire::error&) {
  } catch (const run_end&) {
  }
  return 0;
}
