// Fuzz target: a recording of any container, rate, width and channel count through the reader
// kadmire-batch uses, its level meter and the loudness stream (tests/fuzz/batch_reader_input.h
// describes an input and the defects). A defect is printed and ends the run with abort(), so
// that the fuzzer keeps the input.
#include "tests/fuzz/batch_reader_input.h"
#include "tests/fuzz/fuzz_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  const std::string defects = fuzz_batch_reader::run("in.rec", data, size);
  if (!defects.empty()) {
    std::fprintf(stderr, "fuzz_batch_reader: %s", defects.c_str());
    std::abort();
  }
  return 0;
}
