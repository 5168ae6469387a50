// Shared pieces of the fuzz targets: the routines under test end the run on a refusal, which
// is a correct outcome; the harness turns that end into an exception it catches, so the
// fuzzer goes on. Crashes, sanitizer reports and hangs remain defects.
#pragma once

#include "driver/globals.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct run_ended {
  int status;
};

[[noreturn]] inline void throw_run_ended(int status)
{
  std::fflush(stdout);
  throw run_ended{status};
}

// Moves the process into a scratch directory of its own (the run writes working files in
// the current directory) and installs the end-of-run hook.
inline void enter_scratch_directory()
{
  char dir_template[] = "/tmp/kadmire_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr || ::chdir(dir) != 0) std::abort();
  end_run_hook = throw_run_ended;
}

inline void write_input(const char* path, const uint8_t* data, std::size_t size)
{
  std::FILE* f = std::fopen(path, "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
