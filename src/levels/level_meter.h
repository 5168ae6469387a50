// Peak, RMS and P.56 active level of one channel measured in one pass over a stream of samples,
// with the results of the plain measures on the whole channel.
#pragma once

#include "levels/levels.h"

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

struct measured_levels {
  double peak_db = no_signal_db;
  double rms_db = no_signal_db;
  double active_db = no_signal_db;
  double long_term_db = 0.0;  // P.56 long-term level (no sinusoid offset); 0 without signal
  double activity_percent = 0.0;
};

// The active level's thresholds hang from the peak, which is known only at the end. A sample
// is active for threshold t when the envelope reached t within the hangover before it, that
// is when M, the envelope's maximum over the hangover window, is at least t. So the meter
// keeps how many samples had each M: every threshold is the peak (a 16-bit sample, so a
// mantissa of at most 15 significant bits) times a power of two, and M >= t is decided exactly
// by M's binary exponent and the first 14 bits of its mantissa. Memory is bounded: 128 kB per
// binary exponent M takes, made when M first takes it (at most some 7 MB).
class channel_level_meter {
 public:
  explicit channel_level_meter(int sample_rate);

  // Samples of this channel: every `stride`-th value of interleaved, from the first.
  void add(std::span<const int16_t> interleaved, int stride);
  measured_levels levels() const;

  static constexpr int lowest_exponent = -54;  // the lowest threshold is at least 2^-15 x 2^-39
  static constexpr int highest_exponent = 1;   // the envelope never exceeds full scale by much
  static constexpr int mantissa_buckets = 1 << 14;
  static constexpr int exponents = highest_exponent - lowest_exponent + 1;

 private:
  void add_measured(double a);

  p56_constants k_;
  int64_t samples_ = 0;       // every sample (peak, RMS)
  double peak_ = 0.0;
  double sum_sq_all_ = 0.0;
  long phase_ = 0;            // position within the decimation step
  long count_ = 0;            // measured samples (P.56)
  long index_ = 0;
  double sum_sq_ = 0.0;
  double peak_measured_ = 0.0;
  double p_ = 0.0, q_ = 0.0;  // the envelope's two smoothers
  std::deque<std::pair<long, double>> window_;  // decreasing maxima candidates of the hangover window
  // [exponent - lowest][mantissa bucket]: a row is empty until M takes its exponent.
  std::array<std::vector<uint64_t>, exponents> histogram_;
};
