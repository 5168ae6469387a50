// The command line's shared settings.
#include "driver/globals.h"

#include <cstdio>

int verbose = 0;

void end_run(int status)
{
  std::fflush(stdout);
  throw run_end{status};
}
