// Writes the stereo test signals of the speed measurements (tools/bench_signals.h describes
// them), 16-bit at 32000 Hz:
//   make_bench_signals pink|speech|music|tone SECONDS OUTPUT.wav
#include "tools/bench_signals.h"
#include "tools/stereo_wav.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bench_signals pink|speech|music|tone SECONDS OUTPUT.wav\n");
    return 2;
  }
  const std::string kind = argv[1];
  const auto n = static_cast<std::size_t>(std::atof(argv[2]) * bench_signals::rate_hz);
  if (!bench_signals::is_signal_kind(kind)) {
    std::fprintf(stderr, "make_bench_signals: unknown signal %s\n", kind.c_str());
    return 2;
  }
  const bench_signals::stereo s = bench_signals::make_signal(kind, n);
  if (!write_stereo_wav(argv[3], s.left, s.right)) {
    std::fprintf(stderr, "make_bench_signals: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
