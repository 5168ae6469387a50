// The signals of the speed measurements, as 16-bit channels at 32000 Hz, for the signal tool
// (bench/run_bench.sh) and the microbenchmarks:
//   pink   independent pink noise in each channel, RMS 20 dB below a full-scale sinusoid;
//   speech a speech-like signal: a harmonic complex on a gliding pitch (90-220 Hz) through
//          three formant resonators, with a 4 Hz syllabic envelope and pauses; the right
//          channel is the left one delayed by 0.3 ms and 3 dB weaker;
//   music  chords of three plucked notes (harmonics falling 4.5 dB per octave and dying away)
//          every 0.4 s on a four-chord progression, with a bass note; the two channels voice
//          the notes differently; RMS 20 dB below a full-scale sinusoid;
//   tone   a 1 kHz sinusoid 20 dB below full scale in both channels.
// Deterministic: the same arguments give the same samples.
#pragma once

#include "tools/pink_noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_signals {

constexpr int rate_hz = 32000;
constexpr double pi = 3.14159265358979323846;

// Two-pole resonator at fc_hz with bandwidth bw_hz, unity peak gain roughly.
inline std::vector<double> resonate(const std::vector<double>& x, double fc_hz, double bw_hz)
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

inline std::vector<double> speech_like(std::size_t n)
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

// Chords of plucked notes; voice 0 or 1 (the two channels weigh the three notes differently).
inline std::vector<double> music_like(std::size_t n, int voice)
{
  // Semitones above 110 Hz of the three notes of each chord and of its bass note.
  constexpr std::array<std::array<int, 4>, 4> chords = {{{12, 16, 19, -12}, {9, 12, 16, -15},
                                                          {5, 9, 12, -19}, {7, 11, 14, -17}}};
  constexpr double chord_seconds = 0.4;
  std::vector<double> y(n, 0.0);
  const auto chord_samples = static_cast<std::size_t>(chord_seconds * rate_hz);
  for (std::size_t start = 0, c = 0; start < n; start += chord_samples, ++c) {
    const auto& chord = chords[c % chords.size()];
    for (std::size_t note = 0; note < chord.size(); ++note) {
      const double f0 = 110.0 * std::pow(2.0, chord[note] / 12.0);
      const double weight = note == 3 ? 0.8 : (note + voice) % 2 == 0 ? 1.0 : 0.5;
      // Each note sounds for 1.2 s, overlapping the next chords.
      const std::size_t end = std::min(n, start + 3 * chord_samples);
      for (int h = 1; h * f0 < 10000.0; ++h) {
        const double amplitude = weight * std::pow(h, -0.75);
        const double decay = (1.5 + 0.1 * h) / 0.5;  // per second; higher harmonics die sooner
        const double w = 2.0 * pi * h * f0 / rate_hz;
        for (std::size_t i = start; i < end; ++i) {
          const double t = static_cast<double>(i - start) / rate_hz;
          y[i] += amplitude * std::exp(-decay * t) * std::sin(w * static_cast<double>(i - start));
        }
      }
    }
  }
  return y;
}

// Scales x so that its RMS is rms_re_sine_db below a full-scale sinusoid.
inline void set_rms(std::vector<double>& x, double rms_re_sine_db)
{
  double s = 0.0;
  for (double v : x) s += v * v;
  const double rms = std::sqrt(s / static_cast<double>(x.size()));
  const double target = 32768.0 / std::sqrt(2.0) * std::pow(10.0, rms_re_sine_db / 20.0);
  for (double& v : x) v *= target / rms;
}

inline int16_t to_sample(double v)
{
  return static_cast<int16_t>(std::lround(std::max(-32767.0, std::min(32767.0, v))));
}

struct stereo {
  std::vector<int16_t> left, right;
};

inline bool is_signal_kind(const std::string& kind)
{
  return kind == "pink" || kind == "speech" || kind == "music" || kind == "tone";
}

// The signal `kind` (pink, speech, music, tone) of n samples; empty channels for another kind.
inline stereo make_signal(const std::string& kind, std::size_t n)
{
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
  } else if (kind == "music") {
    left = music_like(n, 0);
    right = music_like(n, 1);
    set_rms(left, -20.0);
    set_rms(right, -20.0);
  } else if (kind == "tone") {
    left.resize(n);
    for (std::size_t i = 0; i < n; ++i) left[i] = 3276.8 * std::sin(2.0 * pi * 1000.0 * static_cast<double>(i) / rate_hz);
    right = left;
  } else {
    return {};
  }
  stereo s;
  s.left.resize(n);
  s.right.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.left[i] = to_sample(left[i]);
    s.right[i] = to_sample(right[i]);
  }
  return s;
}

}  // namespace bench_signals
