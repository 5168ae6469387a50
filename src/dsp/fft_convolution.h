// Overlap-save correlation of a stream with a fixed real filter by complex FFTs in double, with
// a rigorous bound on the difference between each output and the exact sum.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// y[k] = sum over i = 0..m-1 of c[i] w[k + i] (the first coefficient meets the earliest sample),
// for the outputs of up to two segments of segment_outputs each at once: the two segments are
// the real and the imaginary part of one complex transform of transform_points points (the
// filter is real, so the parts do not mix), the filter's spectrum is transformed once.
class fft_correlator {
 public:
  static constexpr std::size_t transform_points = 8192;
  static constexpr std::size_t log2_points = 13;
  static constexpr std::size_t segment_outputs = 4096;
  // Largest filter: a segment's outputs need segment_outputs + m - 1 samples.
  static constexpr std::size_t max_coefficients = transform_points - segment_outputs + 1;

  // 1 <= c.size() <= max_coefficients.
  explicit fft_correlator(std::span<const double> c);

  // Work arrays of one thread.
  struct scratch {
    std::vector<double> re, im;
  };
  scratch make_scratch() const;

  // Outputs k = 0..count-1 (count <= 2 segment_outputs) from window[0 .. available-1]
  // (samples past `available` count as zero; an output needs window[k .. k + m - 1], so
  // available >= count + m - 1 gives every output its samples). y[k] receives the FFT's value;
  // the return value bounds |y[k] - s| for every k, where s is either the exact sum or the
  // sum in double over increasing i (it covers the rounding of both).
  double correlate(const double* window, std::size_t available, std::size_t count, double* y, scratch& s) const;

  std::size_t size() const { return m_; }

 private:
  std::size_t m_ = 0;
  std::vector<double> twiddle_re_, twiddle_im_;  // stage by stage: h twiddles for the stage of half-size h
  std::vector<double> filter_re_, filter_im_;    // the spectrum of the reversed filter, in transform order
  double spectrum_bound_ = 0.0;                  // bound on every computed |filter spectrum value|
  double filter_l1_ = 0.0, filter_l2_ = 0.0;
  double transform_error_ = 0.0;                 // relative 2-norm error bound of one transform

  void forward(double* re, double* im) const;
  void inverse(double* re, double* im) const;
};
