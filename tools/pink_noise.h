// Pink (1/f) noise for the generated test and measurement signals.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

// n samples of pink noise from Gaussian white noise (seeded, so reproducible) through a sum of
// first-order sections (Kellet's economy filter, within about 0.5 dB of 1/f above 10 Hz at
// 32 kHz). Unscaled: the caller sets the level.
inline std::vector<double> pink_noise(std::size_t n, unsigned seed)
{
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> y(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = white(gen);
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    y[i] = b0 + b1 + b2 + w * 0.1848;
  }
  return y;
}
