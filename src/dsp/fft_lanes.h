// Several forward real FFTs at once, one per lane, with the arithmetic of real_fft.
#pragma once

#include "dsp/lanes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Everything a forward real FFT of n points computes before it sees the data: the pairs that
// the bit reversal exchanges and the twiddle factors of every butterfly and of the split step,
// produced by the same trigonometric recurrences as real_fft and complex_fft. A plan may know
// that the data are zero outside positions first..last: then it leaves out the exchanges of
// two zeros and, stage by stage, the groups of butterflies whose inputs are all zero (their
// outputs are zero too), which for a short window zero-padded to n points is much of the
// first stages.
struct real_fft_plan {
  std::size_t n = 0;
  int isign = 1;  // +1: the forward transform; -1: the inverse one (real_fft_lanes_inverse)
  std::vector<std::size_t> swap_low, swap_high;   // 1-based positions of exchanged (re, im) pairs
  // The bit reversal as a whole, whatever the support: complex value c (positions 2c + 1 and
  // 2c + 2) after it is complex value reversed[c] before it. (It is its own inverse.)
  std::vector<std::uint32_t> reversed;
  std::vector<double> butterfly_c, butterfly_s;   // stage by stage, twiddle by twiddle
  std::vector<std::vector<std::size_t>> groups;   // stage by stage, the 0-based starts of the groups run
  std::vector<double> split_c, split_s;           // split step, i = 2..n/4
};

// The plan of the forward real FFT of n points (a power of two, at least 4), for data that are
// zero outside positions first..last (1-based; by default none are known to be zero).
real_fft_plan make_real_fft_plan(std::size_t n, std::size_t first = 1, std::size_t last = 0);

// The plan of the inverse real FFT of n points (real_fft(data, n, -1)): its split step's and
// butterflies' twiddles, by the same recurrences; the data are not known to be zero anywhere.
real_fft_plan make_inverse_real_fft_plan(std::size_t n);

// data[1..n]: in every lane, n real samples become the packed spectrum that real_fft(data, n,
// +1) gives for them, bit for bit (the same operations in the same order on each lane; only
// the order of independent butterflies differs). data holds n + 1 elements, element 0 unused.
// With a plan for a support first..last, the data outside it must be zero.
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes8> data);
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes4> data);
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes2> data);

// data[1..n]: in every lane, a packed spectrum becomes what real_fft(data, n, -1) gives for it,
// bit for bit (n/2 times the signal). The plan is an inverse one.
void real_fft_lanes_inverse(const real_fft_plan& plan, std::span<lanes2> data);

// The same transform of data that the caller has already put in bit-reversed order: complex
// value c of data (positions 2c + 1, 2c + 2) holds complex value plan.reversed[c] of the
// samples. A caller that computes its samples anyway (a window times the signal) writes each
// where the exchanges would move it, and the transform leaves them out: the same spectrum, bit
// for bit, without a pass over the data that only moves them.
void real_fft_lanes_reversed(const real_fft_plan& plan, std::span<lanes8> data);
void real_fft_lanes_reversed(const real_fft_plan& plan, std::span<lanes4> data);
