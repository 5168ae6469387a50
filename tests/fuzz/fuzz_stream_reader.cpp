// Fuzz target: bytes of any kind read as kadmire-live reads a stream, from a pipe or a file,
// WAV or raw, and converted as the live meter converts it (tests/fuzz/stream_reader_input.h
// describes an input and the defects). A defect is printed and ends the run with abort(), so
// that the fuzzer keeps the input.
#include "tests/fuzz/fuzz_harness.h"
#include "tests/fuzz/stream_reader_input.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  const std::string defects = fuzz_stream_reader::run("in.stream", data, size);
  if (!defects.empty()) {
    std::fprintf(stderr, "fuzz_stream_reader: %s", defects.c_str());
    std::abort();
  }
  return 0;
}
