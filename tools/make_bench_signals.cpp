// Writes the stereo test signals of the speed measurements, 16-bit at 32000 Hz:
//   pink   independent pink noise in each channel, RMS 20 dB below a full-scale sinusoid;
//   speech a speech-like signal: a harmonic complex on a gliding pitch (90-220 Hz) through
//          three formant resonators, with a 4 Hz syllabic envelope and pauses; the right
//          channel is the left one delayed by 0.3 ms and 3 dB weaker.
// Deterministic: the same arguments give the same file.
#include "tools/pink_noise.h"
#include "tools/stereo_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int rate_hz = 32000;
constexpr double pi = 3.14159265358979323846;

// Two-pole resonator at fc_hz with bandwidth bw_hz, unity peak gain roughly.
std::vector<double> resonate(const std::vector<double>& x, double fc_hz, double bw_hz)
{
  const double r = std::exp(-pi * bw_hz / rate_hz);
  const double a1 = -2.0 * r * std::cos(2.0 * pi * fc_hz / rate_hz);
  const double a2 = r * r;
  const double g = 1.0 - r;
  std::vector<double> y(x.size());
  double y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = g * x[i] - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = v;
    y[i] = v;
  }
  return y;
}

std::vector<double> speech_like(std::size_t n)
{
  std::vector<double> src(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    const double f0 = 155.0 + 65.0 * std::sin(2.0 * pi * 0.37 * t) * std::sin(2.0 * pi * 1.3 * t);
    phase += 2.0 * pi * f0 / rate_hz;
    double v = 0.0;
    for (int h = 1; h * f0 < 5000.0; ++h) v += std::sin(h * phase) / h;
    // Syllables at about 4 Hz, with a pause of 0.4 s every 2.5 s.
    const double syllable = std::pow(std::max(0.0, std::sin(2.0 * pi * 4.1 * t)), 2.0);
    const double pause = std::fmod(t, 2.5) > 2.1 ? 0.0 : 1.0;
    src[i] = v * syllable * pause;
  }
  const auto f1 = resonate(src, 600.0, 90.0);
  const auto f2 = resonate(src, 1500.0, 120.0);
  const auto f3 = resonate(src, 2600.0, 180.0);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = f1[i] + 0.6 * f2[i] + 0.3 * f3[i];
  return y;
}

// Scales x so that its RMS is rms_re_sine_db below a full-scale sinusoid.
void set_rms(std::vector<double>& x, double rms_re_sine_db)
{
  double s = 0.0;
  for (double v : x) s += v * v;
  const double rms = std::sqrt(s / static_cast<double>(x.size()));
  const double target = 32768.0 / std::sqrt(2.0) * std::pow(10.0, rms_re_sine_db / 20.0);
  for (double& v : x) v *= target / rms;
}

int16_t to_sample(double v) { return static_cast<int16_t>(std::lround(std::max(-32767.0, std::min(32767.0, v)))); }

}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bench_signals pink|speech SECONDS OUTPUT.wav\n");
    return 2;
  }
  const std::string kind = argv[1];
  const auto n = static_cast<std::size_t>(std::atof(argv[2]) * rate_hz);
  std::vector<double> left, right;
  if (kind == "pink") {
    left = pink_noise(n, 1);
    right = pink_noise(n, 2);
    set_rms(left, -20.0);
    set_rms(right, -20.0);
  } else if (kind == "speech") {
    left = speech_like(n);
    set_rms(left, -20.0);
    right.assign(n, 0.0);
    const std::size_t delay = 10;  // 0.3 ms
    for (std::size_t i = delay; i < n; ++i) right[i] = left[i - delay] * std::pow(10.0, -3.0 / 20.0);
  } else {
    std::fprintf(stderr, "make_bench_signals: unknown signal %s\n", kind.c_str());
    return 2;
  }
  std::vector<int16_t> left_samples(n), right_samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    left_samples[i] = to_sample(left[i]);
    right_samples[i] = to_sample(right[i]);
  }
  if (!write_stereo_wav(argv[3], left_samples, right_samples)) {
    std::fprintf(stderr, "make_bench_signals: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
