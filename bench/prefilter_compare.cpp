// The prefilter's two paths side by side on long signals: every output of the transform path
// against the direct sums' (bench/README.md). For each signal (pink noise and the speech-like
// signal of the speed measurements at -20 dB, full-scale square waves of 50 Hz and 1 kHz, and
// the same pink noise at full scale) it prints the outputs compared, how many differ (must be
// 0), how many the transform path recomputed by the direct sum, the clipped outputs of both
// paths and the time of each.
//
//   prefilter_compare [SECONDS [THREADS]]   (default 600 s, 8 threads)
#include "kadmire/kadmire.h"
#include "prefilter/fir.h"
#include "tools/bench_signals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct run {
  std::vector<int16_t> y;
  clip_record clips;
  long direct = 0;
  double seconds = 0.0;
};

run filter(const std::vector<float>& c, const std::vector<int16_t>& x, fir_method method, int threads)
{
  const auto start = std::chrono::steady_clock::now();
  fir_engine engine(c, threads, method);
  run r;
  r.y.reserve(x.size());
  for (std::size_t at = 0; at < x.size(); at += fir_block_samples)
    engine.add(std::span<const int16_t>(x).subspan(at, std::min<std::size_t>(fir_block_samples, x.size() - at)), r.y);
  engine.finish(r.y);
  r.clips = engine.clips();
  r.direct = engine.direct_outputs();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::vector<int16_t> square(std::size_t n, double hz)
{
  std::vector<int16_t> x(n);
  const auto period = static_cast<std::size_t>(32000.0 / hz);
  for (std::size_t i = 0; i < n; ++i) x[i] = (i % period) < period / 2 ? int16_t{32767} : int16_t{-32768};
  return x;
}

}  // namespace

int main(int argc, char** argv)
{
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const auto n = static_cast<std::size_t>(seconds * 32000.0);
  const kadmire::fir_filter df = kadmire::read_fir_filter(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  struct signal {
    std::string name;
    std::vector<int16_t> x;
  };
  std::vector<signal> signals;
  signals.push_back({"pink -20 dB", bench_signals::make_signal("pink", n).left});
  signals.push_back({"speech -20 dB", bench_signals::make_signal("speech", n).left});
  signals.push_back({"square 50 Hz full scale", square(n, 50.0)});
  signals.push_back({"square 1 kHz full scale", square(n, 1000.0)});
  {
    std::vector<int16_t> loud = signals[0].x;
    for (auto& v : loud) v = static_cast<int16_t>(std::max(-32768, std::min(32767, 10 * static_cast<int>(v))));
    signals.push_back({"pink +20 dB (clipped input)", loud});
  }
  std::printf("%-28s %10s %9s %10s %12s %12s %10s %10s\n", "signal", "outputs", "differ", "fallback", "clipped(fft)",
              "clipped(dir)", "fft_s", "direct_s");
  int status = 0;
  for (const signal& s : signals) {
    const run fast = filter(df.coefficients, s.x, fir_method::transform, threads);
    const run slow = filter(df.coefficients, s.x, fir_method::direct, threads);
    long differ = 0;
    for (std::size_t i = 0; i < fast.y.size(); ++i) differ += fast.y[i] != slow.y[i];
    const bool same_clips = fast.clips.overflows == slow.clips.overflows && fast.clips.underflows == slow.clips.underflows &&
                            fast.clips.largest == slow.clips.largest && fast.clips.smallest == slow.clips.smallest;
    if (differ != 0 || !same_clips || fast.y.size() != slow.y.size()) status = 1;
    std::printf("%-28s %10zu %9ld %10ld %12ld %12ld %10.2f %10.2f\n", s.name.c_str(), fast.y.size(), differ, fast.direct,
                fast.clips.overflows + fast.clips.underflows, slow.clips.overflows + slow.clips.underflows, fast.seconds,
                slow.seconds);
  }
  return status;
}
