// The level measures of one channel in one pass.
#include "levels/level_meter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// Binary exponent E and the 14-bit bucket of the mantissa m in [1, 2) of v = m 2^E (v > 0):
// floor((m - 1) 2^14) is exact, since scaling by a power of two is.
std::pair<int, int> exponent_and_bucket(double v)
{
  int e = 0;
  const double f = std::frexp(v, &e);  // v = f 2^e, f in [0.5, 1)
  const double m = 2.0 * f;
  return {e - 1, static_cast<int>((m - 1.0) * channel_level_meter::mantissa_buckets)};
}

}  // namespace

channel_level_meter::channel_level_meter(int sample_rate)
    : k_(p56_constants_for(sample_rate))
{
}

void channel_level_meter::add(std::span<const int16_t> interleaved, int stride)
{
  assert(stride >= 1);
  for (std::size_t i = 0; i < interleaved.size(); i += static_cast<std::size_t>(stride)) {
    const double x = interleaved[i] * sample_scale;
    const double a = std::fabs(x);
    ++samples_;
    peak_ = std::max(peak_, a);
    sum_sq_all_ += x * x;
    if (phase_ == 0) add_measured(a);
    if (++phase_ == k_.step) phase_ = 0;
  }
}

void channel_level_meter::add_measured(double a)
{
  ++count_;
  sum_sq_ += a * a;
  peak_measured_ = std::max(peak_measured_, a);
  p_ = k_.g * p_ + (1.0 - k_.g) * a;
  q_ = k_.g * q_ + (1.0 - k_.g) * p_;
  const long i = index_++;
  while (!window_.empty() && window_.back().second <= q_) window_.pop_back();
  window_.emplace_back(i, q_);
  while (window_.front().first < i - k_.hangover) window_.pop_front();
  const double m = window_.front().second;
  if (!(m >= std::ldexp(1.0, lowest_exponent))) return;  // below every threshold there can be
  auto [e, bucket] = exponent_and_bucket(m);
  if (e > highest_exponent) {
    e = highest_exponent;
    bucket = mantissa_buckets - 1;
  }
  const auto row = static_cast<std::size_t>(e - lowest_exponent);
  // A row is made when the envelope first reaches its exponent.
  if (histogram_[row].empty()) histogram_[row].assign(mantissa_buckets, 0);
  ++histogram_[row][static_cast<std::size_t>(bucket)];
}

measured_levels channel_level_meter::levels() const
{
  measured_levels r;
  if (samples_ <= 0) return r;
  if (peak_ > 0.0) r.peak_db = 20.0 * std::log10(peak_);
  if (sum_sq_all_ > 0.0) r.rms_db = 10.0 * std::log10(sum_sq_all_ / static_cast<double>(samples_)) + sinusoid_offset_db;
  if (!(sum_sq_ > 0.0)) return r;

  // Samples per exponent (the rows made), and for each threshold those at or above it.
  std::array<uint64_t, exponents> per_exponent{};
  for (std::size_t e = 0; e < histogram_.size(); ++e)
    for (const uint64_t n : histogram_[e]) per_exponent[e] += n;
  const std::array<double, p56_thresholds> threshold = p56_threshold_ladder(peak_measured_);
  std::array<long, p56_thresholds> active{};
  for (int j = 0; j < p56_thresholds; ++j) {
    const auto [e, bucket] = exponent_and_bucket(threshold[j]);
    assert(e >= lowest_exponent && e <= highest_exponent);
    uint64_t n = 0;
    for (int above = e + 1; above <= highest_exponent; ++above) n += per_exponent[static_cast<std::size_t>(above - lowest_exponent)];
    const std::vector<uint64_t>& row = histogram_[static_cast<std::size_t>(e - lowest_exponent)];
    for (std::size_t b = static_cast<std::size_t>(bucket); b < row.size(); ++b) n += row[b];
    active[static_cast<std::size_t>(j)] = static_cast<long>(n);
  }
  r.active_db = p56_active_level(threshold, active, sum_sq_, count_, r.long_term_db, r.activity_percent);
  return r;
}
