// Binaural inhibition: each ear's specific loudness inhibited by the other's, summed to loudness.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "model/temporal.h"
#include "dsp/fft_lanes.h"
#include "dsp/kernel_build.h"
#include "dsp/lanes.h"
#include "dsp/vectors.h"

// Work vectors of the binaural stage, 1-based, allocated once per run by the caller and
// reused for every frame.
struct binaural_work {
  std::vector<double> sp_left, sp_right;              // 1..256: 0.25 x a frame's pattern, zero padded
  std::vector<double> spread_kernel, kernel_copy;     // 1..256: Gaussian response, wrap-around order
  std::vector<double> smoothed_left, smoothed_right;  // 1..512: convolution results (1..156 read)
  std::vector<double> inhib_left, inhib_right;        // 1..156: inhibition factors, 1 to 2
  std::vector<double> sp_inhib_left, sp_inhib_right;  // 1..156: inhibited specific loudness
  std::vector<double> kernel_spectrum;                // 1..258: the response's spectrum (inhibit_frame_fast)
  std::vector<lanes2> smoothing;                      // 1..256: both ears' transforms (inhibit_frame_fast)
  real_fft_plan pattern_fft;                          // their forward transform, of data zero past point 156
  real_fft_plan pattern_inverse;                      // and the inverse one
  ::kernel_copy kernels = ::kernel_copy::baseline;    // the copy of the inhibition factors (set with the plans)
};

// All work vectors at their sizes, zeroed, with the spreading response (a failure is the
// toolkit's fatal error).
binaural_work allocate_binaural_work();

// One frame: left and right hold rows 1..156 of each ear's specific-loudness column (sones per
// Cam, at index row - 1). Returns each ear's loudness in sones after inhibition by the other.
std::pair<double, double> inhibit_frame(std::span<const double> left, std::span<const double> right, binaural_work& work);

// The inhibited specific loudness of the frame inhibit_frame last computed with work, in
// sones per Cam: rows first_row .. first_row + left.size() - 1 of the left and right ear
// (the rows' sum times the 0.25-Cam step is the part of the ear's loudness they carry).
void inhibited_specific(const binaural_work& work, int first_row, std::span<double> left, std::span<double> right);

// inhibit_frame rearranged for speed, equal to it to rounding: the response's spectrum
// is transformed once per work (not with every pattern, and without allocations), and
// the inhibition's 1/cosh and power are taken four points at a time with the lane functions.
// The smoothed patterns, factors and inhibited patterns in work (inhibited_specific) hold
// what inhibit_frame leaves there, to rounding.
std::pair<double, double> inhibit_frame_fast(std::span<const double> left, std::span<const double> right,
                                             binaural_work& work);

// For every frame (column 1..nframes of the two 156-row specific-loudness matrices, sones
// per Cam) fills ts.inst_sones[0] (left) and [1] (right) at index column - 1 with each ear's
// loudness in sones after inhibition by the other ear. Values below 1e-13 (silence) are
// floored at 1e-13, so a silent ear still has a loudness of the order of 1e-11 sones.
// Frames are independent and are shared out among the processors the process may use; work
// serves one range of them, the other threads get vectors of their own.
void binaural_inhibition(const dmatrix& sp_loud_left, const dmatrix& sp_loud_right, int nframes,
                         binaural_work& work, time_series& ts);
