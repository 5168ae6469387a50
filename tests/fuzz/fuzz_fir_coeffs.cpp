// Fuzz target: a coefficient file through the coefficient reader.
#include "prefilter/fir.h"
#include "tests/fuzz/fuzz_harness.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // The relative path coeffs.txt below lands in this directory.
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  // Truncated on each run, so nothing of a longer earlier input remains.
  write_input("coeffs.txt", data, size);
  try {
    file_handle f(std::fopen("coeffs.txt", "r"));
    // A failed open is not a refusal by the reader, so it aborts.
    if (!f) std::abort();
    std::vector<float> c(4097);
    read_fir_coeffs(f.get(), c, 0.9965f);
  } catch (const kadmire::error&) {
  } catch (const run_end&) {
  }
  return 0;
}
