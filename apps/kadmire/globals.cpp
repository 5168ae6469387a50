// The command line's shared settings.
#include "apps/kadmire/globals.h"

#include <cerrno>
#include <cstdio>

namespace {

int first_stdout_error = 0;

}  // namespace

int flush_stdout()
{
  // Cleared first, because ferror can report an older failure without setting errno; a stale value
  // would then pass for the reason.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && first_stdout_error == 0)
    first_stdout_error = errno != 0 ? errno : EIO;
  return first_stdout_error;
}

int verbose = 0;

void end_run(int status)
{
  flush_stdout();
  throw run_end{status};
}
