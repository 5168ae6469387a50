// Storage of the process-wide settings.
#include "driver/globals.h"

int verbose = 0;
int nframes = 0;

#include <cstdio>
#include <cstdlib>

void (*end_run_hook)(int status) = nullptr;

void end_run(int status)
{
  if (end_run_hook) end_run_hook(status);
  std::fflush(stdout);
  std::exit(status);
}
