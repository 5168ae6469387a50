// The prefilter by overlap-save transforms: the transform's outputs against exact sums and its
// error bound, and the filter's outputs against the direct path's on inputs made to put outputs
// on the truncation boundaries and the clipping limit, where the fallback must be taken.
#include "prefilter/fir.h"
#include "dsp/fft_convolution.h"
#include "tests/run_program.h"
#include "tools/bench_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

namespace {

// The coefficients of a file as the filter applies them: value x 0.9965, in single precision.
std::vector<float> applied_file(const std::string& path)
{
  std::ifstream in(path);
  std::string title;
  std::getline(in, title);
  long n = 0;
  in >> n;
  std::vector<float> c;
  for (double v; static_cast<long>(c.size()) < n && in >> v;) c.push_back(static_cast<float>(v * static_cast<double>(0.9965f)));
  return c;
}

std::vector<float> diffuse_field() { return applied_file(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k"); }

std::vector<float> random_floats(std::size_t n, unsigned seed, double scale)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<float> c(n);
  for (auto& v : c) v = static_cast<float>(d(rng) * 2.0 * scale / static_cast<double>(n));
  return c;
}

struct filtered {
  std::vector<int16_t> y;
  clip_record clips;
  long direct_outputs = 0;
};

// The whole input through an engine, in pieces of `piece` samples.
filtered run_engine(const std::vector<float>& c, const std::vector<int16_t>& x, fir_method method, int threads = 2,
                    std::size_t piece = 5000)
{
  fir_engine engine(c, threads, method);
  filtered f;
  for (std::size_t at = 0; at < x.size(); at += piece)
    engine.add(std::span<const int16_t>(x).subspan(at, std::min(piece, x.size() - at)), f.y);
  engine.finish(f.y);
  f.clips = engine.clips();
  f.direct_outputs = engine.direct_outputs();
  return f;
}

long first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

std::vector<double> as_doubles(const std::vector<float>& c) { return {c.begin(), c.end()}; }

std::vector<int16_t> square_wave(std::size_t n, std::size_t period, int16_t high, int16_t low)
{
  std::vector<int16_t> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = (i % period) < period / 2 ? high : low;
  return x;
}

// ---------------------------------------------------------------------------------------------
// The transform and its bound

// Every output of the transform lies within its bound of the exact sum (here in long double,
// whose 64-bit mantissa leaves some 1e-15 of the bound's margin) and of the direct sum in
// double; and the bound is small enough to be of use.
TEST(fft_correlator, outputs_lie_within_the_bound_of_the_exact_and_the_direct_sums)
{
  struct bound_case {
    const char* name;
    std::vector<float> c;
    std::vector<double> window;
    double largest_bound;
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<double> noise(12288), square(12288), impulse(12288, 0.0), sparse(5000, 0.0);
  for (auto& v : noise) v = full(rng);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 37) % 2 ? 32767.0 : -32768.0;
  impulse[4096] = -32768.0;
  sparse[10] = 1.0;
  const std::vector<bound_case> cases = {
      {"diffuse field, full-scale noise", diffuse_field(), noise, 1e-4},
      {"diffuse field, full-scale square wave", diffuse_field(), square, 1e-4},
      {"random 4097 taps, impulse", random_floats(4097, 3, 3.0), impulse, 1e-5},
      {"3 taps, a unit sample", {0.25f, -0.5f, 2.0f}, sparse, 1e-9},
  };
  for (const bound_case& bc : cases) {
    SCOPED_TRACE(bc.name);
    const fft_correlator corr(as_doubles(bc.c));
    fft_correlator::scratch s = corr.make_scratch();
    const std::size_t m = bc.c.size();
    const std::size_t count = std::min<std::size_t>(2 * fft_correlator::segment_outputs, bc.window.size() - m + 1);
    std::vector<double> y(count);
    const double bound = corr.correlate(bc.window.data(), bc.window.size(), count, y.data(), s);
    EXPECT_GT(bound, 0.0);
    EXPECT_LT(bound, bc.largest_bound);
    double worst = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
      long double exact = 0.0L;
      double direct = 0.0;
      for (std::size_t i = 0; i < m; ++i) {
        exact += static_cast<long double>(bc.c[i]) * static_cast<long double>(bc.window[k + i]);
        direct += static_cast<double>(bc.c[i]) * bc.window[k + i];
      }
      worst = std::max(worst, static_cast<double>(std::fabs(static_cast<long double>(y[k]) - exact)));
      ASSERT_LE(std::fabs(static_cast<long double>(y[k]) - exact), bound) << "output " << k;
      ASSERT_LE(std::fabs(y[k] - direct), bound) << "output " << k;
    }
    // The bound is a bound, not an estimate: far above what rounding does on these inputs.
    EXPECT_LT(worst, bound / 4);
    std::printf("[ %s ] bound %.3g, largest difference from the exact sums %.3g\n", bc.name, bound, worst);
  }
}

// ---------------------------------------------------------------------------------------------
// The filter: transform path against the direct path

// Inputs that put outputs exactly on integers or on the clipping limit: the transform's value
// of such an output lies a rounding error either side of it, so the outputs can only be equal
// if the fallback recomputes them.
TEST(fir_transform, equals_the_direct_path_on_outputs_at_the_boundaries)
{
  struct boundary_case {
    const char* name;
    std::vector<float> c;
    std::vector<int16_t> x;
    bool fallback_expected;
  };
  // Dyadic coefficients: every output of integer samples is a multiple of 1/8, most of them
  // integers.
  std::vector<float> dyadic(4097);
  for (std::size_t i = 0; i < dyadic.size(); ++i) dyadic[i] = static_cast<float>((static_cast<int>(i % 9) - 4) * 0.125);
  std::vector<float> unit(4097, 0.0f);
  unit[2048] = 1.0f;
  std::vector<float> doubling(4097, 0.0f);
  doubling[2048] = 2.0f;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> small(-40, 40);
  std::vector<int16_t> small_noise(40000);
  for (auto& v : small_noise) v = static_cast<int16_t>(small(rng));
  std::vector<int16_t> impulses(50000, 0);
  for (std::size_t i = 0; i < impulses.size(); i += 4099) impulses[i] = i % 2 ? int16_t{-32768} : int16_t{32767};
  std::vector<int16_t> ramp(70000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(static_cast<int>(i % 65536) - 32768);

  const std::vector<boundary_case> cases = {
      {"dyadic taps, small noise (outputs on integers)", dyadic, small_noise, true},
      {"dyadic taps, full-scale square wave", dyadic, square_wave(40000, 100, 32767, -32768), true},
      {"unit tap, impulses of +32767 and -32768 (on the limit, and clipped)", unit, impulses, true},
      {"unit tap, every sample value (outputs are the samples: all integers)", unit, ramp, true},
      {"doubling tap, full-scale square wave (clipped half the time)", doubling, square_wave(40000, 64, 32767, -32768),
       true},
      {"diffuse field, full-scale square wave", diffuse_field(), square_wave(70000, 160, 32767, -32768), false},
      {"diffuse field, full-scale square wave of period 2", diffuse_field(), square_wave(40000, 2, 32767, -32768),
       false},
      {"diffuse field, impulses", diffuse_field(), impulses, false},
      {"random taps, full-scale square wave", random_floats(4097, 5, 6.0), square_wave(40000, 1000, 32767, -32768),
       false},
      {"short filter, 3 dyadic taps", {0.5f, 0.25f, 0.25f}, small_noise, true},
  };
  for (const boundary_case& bc : cases) {
    SCOPED_TRACE(bc.name);
    const filtered fast = run_engine(bc.c, bc.x, fir_method::transform);
    const filtered direct = run_engine(bc.c, bc.x, fir_method::direct);
    // The direct path against the formula summed in the test.
    EXPECT_EQ(first_difference(direct.y, direct_filter(bc.x, as_doubles(bc.c))), -1);
    EXPECT_EQ(first_difference(fast.y, direct.y), -1);
    EXPECT_EQ(fast.clips.overflows, direct.clips.overflows);
    EXPECT_EQ(fast.clips.underflows, direct.clips.underflows);
    EXPECT_EQ(fast.clips.largest, direct.clips.largest);
    EXPECT_EQ(fast.clips.smallest, direct.clips.smallest);
    EXPECT_EQ(direct.direct_outputs, 0);
    if (bc.fallback_expected) {
      EXPECT_GT(fast.direct_outputs, 0);
    }
    // Never all of them, except where every output sits on a boundary.
    EXPECT_LE(fast.direct_outputs, static_cast<long>(bc.x.size()));
  }
}

// Ordinary signals through the shipped filter: the same outputs, with the fallback rare.
TEST(fir_transform, equals_the_direct_path_on_the_benchmark_signals)
{
  const std::vector<float> df = diffuse_field();
  for (const char* kind : {"pink", "speech", "music"}) {
    SCOPED_TRACE(kind);
    const bench_signals::stereo s = bench_signals::make_signal(kind, 2 * 32000);
    const filtered fast = run_engine(df, s.left, fir_method::transform, 3, 16384);
    const filtered direct = run_engine(df, s.left, fir_method::direct, 3, 16384);
    EXPECT_EQ(first_difference(fast.y, direct.y), -1);
    EXPECT_LT(fast.direct_outputs, 100);
  }
  // Full-scale noise: clipped now and then.
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<int16_t> x(40000);
  for (auto& v : x) v = static_cast<int16_t>(full(rng));
  const filtered fast = run_engine(df, x, fir_method::transform, 1, 7000);
  const filtered direct = run_engine(df, x, fir_method::direct, 1, 7000);
  EXPECT_EQ(first_difference(fast.y, direct.y), -1);
  EXPECT_EQ(fast.clips.overflows, direct.clips.overflows);
  EXPECT_EQ(fast.clips.largest, direct.clips.largest);
}

}  // namespace
