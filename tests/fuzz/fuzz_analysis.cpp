// Fuzz target: the whole analysis, from a command line and the bytes of a WAV file to the
// frames and the report text (tests/fuzz/analysis_input.h describes an input). A defect is
// printed and ends the run with abort(), so that the fuzzer keeps the input.
#include "tests/fuzz/analysis_input.h"
#include "tests/fuzz/fuzz_harness.h"

#include <filesystem>

namespace {

fuzz_analysis::context cx;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  cx.dir = std::filesystem::current_path().string();
  try {
    cx.diffuse = kadmire::read_fir_filter(KADMIRE_SOURCE_DIR "/data/df.32k");
  } catch (const kadmire::error& e) {
    std::fprintf(stderr, "fuzz_analysis: %s", e.what());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  const std::string defects = fuzz_analysis::run(cx, data, size).defects;
  if (!defects.empty()) {
    std::fprintf(stderr, "fuzz_analysis: %s", defects.c_str());
    std::abort();
  }
  return 0;
}
