// Binaural inhibition: each ear's specific loudness inhibited by the other's, summed to loudness.
#include "model/binaural.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/convlv.h"
#include "dsp/fft.h"
#include "dsp/kernel_build.h"
#include "dsp/lanes.h"
#include "support/parallel.h"

// The fast frame is a kernel with copies per processor: no fused multiply-adds, so that every
// copy computes the same bits.
KADMIRE_NO_FUSED_MULTIPLY_ADDS

namespace {

constexpr int cam_points = 156;      // rows of a specific-loudness column, 0.25 Cam apart
constexpr std::uint32_t pattern_points = 256;  // transform length: 156 points + 100 zero padding
constexpr int max_lag = 72;          // Gaussian reach on each side, in Cam points
constexpr std::uint32_t kernel_points = 2 * max_lag + 1;
constexpr double cam_step = 0.25;
constexpr double pattern_floor = 1e-13;
// A thread takes at least this many frames (some 20 ms of work): fewer are not worth one.
constexpr int frames_per_thread_min = 1000;

// Gaussian weighting over the Cam axis, exp(-(0.08 * distance_cam)^2), in the wrap-around
// order convlv expects: lag 0 at point 1, lags +1..+72 at 2..73, lags -72..-1 at 74..145.
// Not normalised: only ratios of two smoothed patterns are used.
void build_spread_kernel(std::vector<double>& kernel)
{
  for (int d = 0; d <= max_lag; ++d) {
    const double distance_cam = cam_step * d;
    const double scaled = 0.08 * distance_cam;
    const double weight = std::exp(-scaled * scaled);
    kernel[static_cast<std::size_t>(1 + d)] = weight;
    if (d > 0) kernel[static_cast<std::size_t>(kernel_points + 1 - d)] = weight;
  }
}

// Inhibition of one ear by the other: 2 / (1 + sech(other / own)^1.5979), between 1 (the
// other ear much weaker) and 2 (much stronger); equal patterns give 1.33333.
double inhibition_factor(double own_smoothed, double other_smoothed)
{
  const double sech = 1.0 / std::cosh(other_smoothed / own_smoothed);  // overflow gives 0: factor 2
  return 2.0 / (1.0 + std::pow(sech, 1.5979));
}

// The response spread over the transform's points as convlv spreads it (lags -72..-1 at the
// end), transformed once, with the 1/(n/2) of the inverse real transform folded in (a power of
// two: exact): bins 0..n/2 as (re, im) at 1..n+2.
std::vector<double> spread_kernel_spectrum(const std::vector<double>& kernel)
{
  std::vector<double> spread = dvector(1, pattern_points);
  std::vector<double> zeros = dvector(1, pattern_points);
  for (std::uint32_t i = 1; i <= (kernel_points + 1) / 2; ++i) spread[i] = kernel[i];
  for (std::uint32_t i = 1; i <= max_lag; ++i) spread[pattern_points + 1 - i] = kernel[kernel_points + 1 - i];
  std::vector<double> spectrum = dvector(1, 2 * pattern_points);
  std::vector<double> unused = dvector(1, 2 * pattern_points);
  two_real_fft(spread, zeros, spectrum, unused, pattern_points);
  spectrum.resize(pattern_points + 3);
  const double half = static_cast<double>(pattern_points / 2);
  for (std::size_t i = 1; i <= pattern_points + 2; ++i) spectrum[i] /= half;
  return spectrum;
}

// The smoothed patterns of both ears: each pattern's own real transform (packed: bin 0, bin
// n/2, then bins 1..n/2-1 as (re, im)), the two ears in the two lanes of one pass, times the
// kernel's spectrum, and the inverse real transform, as convlv does with the spectrum it shares
// with the response. Each ear is transformed alone (one lane each), so that the rounding of a
// pattern's transform is relative to that pattern, not to the other ear's.
void smooth_both(binaural_work& work)
{
  std::vector<lanes2>& both = work.smoothing;
  for (std::size_t i = 1; i <= pattern_points; ++i) both[i] = lanes2{work.sp_left[i], work.sp_right[i]};
  // Planned (their twiddles made once, the forward one leaving out the butterflies of the
  // padding's zeros): the same transforms, bit for bit.
  real_fft_lanes(work.pattern_fft, both);
  const std::vector<double>& kernel_spectrum = work.kernel_spectrum;
  both[1] *= kernel_spectrum[1];
  both[2] *= kernel_spectrum[pattern_points + 1];
  for (std::size_t i = 4; i <= pattern_points; i += 2) {
    const lanes2 d_re = both[i - 1];
    const lanes2 d_im = both[i];
    const double r_re = kernel_spectrum[i - 1];
    const double r_im = kernel_spectrum[i];
    both[i - 1] = d_re * r_re - d_im * r_im;
    both[i] = d_im * r_re + d_re * r_im;
  }
  real_fft_lanes_inverse(work.pattern_inverse, both);
  for (std::size_t i = 1; i <= static_cast<std::size_t>(cam_points); ++i) {
    work.smoothed_left[i] = both[i][0];
    work.smoothed_right[i] = both[i][1];
  }
}

// sech(r)^1.5979 lane by lane (eight ratios at a time), r = other / own: sech r = 2 e / (1 + e^2) with
// e = exp(-r) = 2^-(r / ln 2), and the power as 2^(1.5979 log2 sech r) (lane_pow). Beyond r = 200
// the value is below 1e-138, and 1 plus it is 1 as for the plain model's (whose cosh
// overflows to a sech of 0 from r = 710 on): r is held there so that the exponent stays in
// range. Within some units in the last place of the plain model's 1/cosh and pow.
template <class V>
[[gnu::always_inline]] inline V sech_power(V r)
{
  // sech is even: a ratio made negative by the transforms' rounding (a pattern far below the
  // other ear's, near the floor) counts by its size, as in cosh.
  r = r < 0.0 ? -r : r;
  r = r > 200.0 ? V{} + 200.0 : r;
  const lane_exp_parts<V> parts = lane_exp2_neg(r * log2_e);
  const V e = lane_scale_down(parts.value, parts);
  const V sech = (2.0 * e) / (1.0 + e * e);
  return lane_pow(sech, 1.5979);
}

// The inhibition factors 2 / (1 + sech(other / own)^1.5979) and the inhibited patterns, four
// points at a time (156 is a multiple of four): on eight lanes, the left ear's four ratios and
// the right ear's in one group (the AVX-512 copy: 32 registers hold the lanes' exponentials),
// or each ear's four on their own (four lanes: on sixteen registers the eight spill).
template <bool eight_lanes>
[[gnu::always_inline]] inline void inhibition_factors(binaural_work& work)
{
  static_assert(cam_points % 4 == 0);
  const double* sl = work.smoothed_left.data() + 1;
  const double* sr = work.smoothed_right.data() + 1;
  for (int i = 0; i < cam_points; i += 4) {
    const lanes4 l = load_lanes<lanes4>(sl + i);
    const lanes4 r = load_lanes<lanes4>(sr + i);
    const lanes4 left_ratio = r / l;
    const lanes4 right_ratio = l / r;
    lanes4 inhib_left, inhib_right;
    if constexpr (eight_lanes) {
      const lanes8 ratios = __builtin_shufflevector(left_ratio, right_ratio, 0, 1, 2, 3, 4, 5, 6, 7);
      const lanes8 factors = 2.0 / (1.0 + sech_power(ratios));
      inhib_left = low_half(factors);
      inhib_right = high_half(factors);
    } else {
      inhib_left = 2.0 / (1.0 + sech_power(left_ratio));
      inhib_right = 2.0 / (1.0 + sech_power(right_ratio));
    }
    const lanes4 sp_inhib_left = load_lanes<lanes4>(work.sp_left.data() + 1 + i) / inhib_left;
    const lanes4 sp_inhib_right = load_lanes<lanes4>(work.sp_right.data() + 1 + i) / inhib_right;
    std::memcpy(work.inhib_left.data() + 1 + i, &inhib_left, sizeof inhib_left);
    std::memcpy(work.inhib_right.data() + 1 + i, &inhib_right, sizeof inhib_right);
    std::memcpy(work.sp_inhib_left.data() + 1 + i, &sp_inhib_left, sizeof sp_inhib_left);
    std::memcpy(work.sp_inhib_right.data() + 1 + i, &sp_inhib_right, sizeof sp_inhib_right);
  }
}

KADMIRE_KERNEL_CLONES_WIDE void inhibition_factors_eight(binaural_work& work) { inhibition_factors<true>(work); }
KADMIRE_KERNEL_CLONES void inhibition_factors_four(binaural_work& work) { inhibition_factors<false>(work); }

}  // namespace

// A copy per processor (baseline, AVX2, AVX-512): the factors' lanes were split into pairs
// and spilled in the baseline build.
KADMIRE_KERNEL_CLONES_WIDE
std::pair<double, double> inhibit_frame_fast(std::span<const double> left, std::span<const double> right,
                                             binaural_work& work)
{
  assert(left.size() >= cam_points && right.size() >= cam_points);
  if (work.kernel_spectrum.empty()) {
    work.kernel_spectrum = spread_kernel_spectrum(work.kernel_copy);
    work.smoothing.assign(pattern_points + 1, lanes2{});
    work.pattern_fft = make_real_fft_plan(pattern_points, 1, cam_points);
    work.pattern_inverse = make_inverse_real_fft_plan(pattern_points);
    work.kernels = chosen_kernel_copy();
  }
  for (int i = 1; i <= cam_points; ++i) {
    const auto p = static_cast<std::size_t>(i);
    work.sp_left[p] = std::max(cam_step * left[p - 1], pattern_floor);
    work.sp_right[p] = std::max(cam_step * right[p - 1], pattern_floor);
  }
  smooth_both(work);

  // The factors and inhibited patterns (eight lanes in the AVX-512 copy, four in the others);
  // then the sums, point after point.
  if (work.kernels == kernel_copy::avx512) inhibition_factors_eight(work);
  else inhibition_factors_four(work);
  double left_sones = 0.0;
  double right_sones = 0.0;
  for (std::size_t p = 1; p <= static_cast<std::size_t>(cam_points); ++p) {
    left_sones += work.sp_inhib_left[p];
    right_sones += work.sp_inhib_right[p];
  }
  return {left_sones, right_sones};
}

std::pair<double, double> inhibit_frame(std::span<const double> left, std::span<const double> right, binaural_work& work)
{
  assert(left.size() >= cam_points && right.size() >= cam_points);
  // The Cam step turns a sum over the points into an integral over Cam. Points 157..256
  // stay zero: with 72 points of reach per side and 100 of padding, the circular
  // convolution of length 256 equals the linear one at points 1..156.
  for (int i = 1; i <= cam_points; ++i) {
    const auto p = static_cast<std::size_t>(i);
    work.sp_left[p] = std::max(cam_step * left[p - 1], pattern_floor);
    work.sp_right[p] = std::max(cam_step * right[p - 1], pattern_floor);
  }

  // convlv rearranges the response in place: it is restored before every convolution.
  std::copy(work.kernel_copy.begin(), work.kernel_copy.end(), work.spread_kernel.begin());
  convlv(work.sp_left, pattern_points, work.spread_kernel, kernel_points, 1, work.smoothed_left);
  std::copy(work.kernel_copy.begin(), work.kernel_copy.end(), work.spread_kernel.begin());
  convlv(work.sp_right, pattern_points, work.spread_kernel, kernel_points, 1, work.smoothed_right);

  double left_sones = 0.0;
  double right_sones = 0.0;
  for (int i = 1; i <= cam_points; ++i) {
    const auto p = static_cast<std::size_t>(i);
    work.inhib_left[p] = inhibition_factor(work.smoothed_left[p], work.smoothed_right[p]);
    work.inhib_right[p] = inhibition_factor(work.smoothed_right[p], work.smoothed_left[p]);
    work.sp_inhib_left[p] = work.sp_left[p] / work.inhib_left[p];
    work.sp_inhib_right[p] = work.sp_right[p] / work.inhib_right[p];
    left_sones += work.sp_inhib_left[p];
    right_sones += work.sp_inhib_right[p];
  }
  return {left_sones, right_sones};
}

void inhibited_specific(const binaural_work& work, int first_row, std::span<double> left, std::span<double> right)
{
  assert(first_row >= 1 && left.size() == right.size() &&
         first_row + static_cast<int>(left.size()) - 1 <= cam_points);
  // The work vectors hold the pattern times the Cam step (a share of the sum): dividing by
  // the step gives sones per Cam again.
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto p = static_cast<std::size_t>(first_row) + i;
    left[i] = work.sp_inhib_left[p] / cam_step;
    right[i] = work.sp_inhib_right[p] / cam_step;
  }
}

binaural_work allocate_binaural_work()
{
  binaural_work w;
  w.sp_left = dvector(1, pattern_points);
  w.sp_right = dvector(1, pattern_points);
  w.spread_kernel = dvector(1, pattern_points);
  w.kernel_copy = dvector(1, pattern_points);
  w.smoothed_left = dvector(1, 2 * pattern_points);
  w.smoothed_right = dvector(1, 2 * pattern_points);
  w.inhib_left = dvector(1, cam_points);
  w.inhib_right = dvector(1, cam_points);
  w.sp_inhib_left = dvector(1, cam_points);
  w.sp_inhib_right = dvector(1, cam_points);
  // The response never changes: the copy keeps it for every convolution.
  build_spread_kernel(w.kernel_copy);
  w.spread_kernel = w.kernel_copy;
  return w;
}

void binaural_inhibition(const dmatrix& sp_loud_left, const dmatrix& sp_loud_right, int nframes,
                         binaural_work& work, time_series& ts)
{
  if (nframes <= 0) return;
  assert(sp_loud_left.row_low == 1 && sp_loud_left.row_high >= cam_points && sp_loud_left.col_low == 1 &&
         sp_loud_left.col_high >= nframes);
  assert(sp_loud_right.row_low == 1 && sp_loud_right.row_high >= cam_points && sp_loud_right.col_low == 1 &&
         sp_loud_right.col_high >= nframes);
  assert(work.sp_left.size() > pattern_points && work.sp_right.size() > pattern_points &&
         work.spread_kernel.size() > pattern_points && work.kernel_copy.size() > pattern_points &&
         work.smoothed_left.size() > 2 * pattern_points && work.smoothed_right.size() > 2 * pattern_points &&
         work.inhib_left.size() > cam_points && work.inhib_right.size() > cam_points &&
         work.sp_inhib_left.size() > cam_points && work.sp_inhib_right.size() > cam_points);
  assert(ts.inst_sones[0].size() >= static_cast<std::size_t>(nframes) &&
         ts.inst_sones[1].size() >= static_cast<std::size_t>(nframes));

  // Frames are independent: they are shared out in consecutive ranges among the processors,
  // each thread with its own work vectors (the convolution rearranges its response in place).
  // The caller's vectors serve the first range.
  const int threads = static_cast<int>(std::clamp<long>(usable_processors(), 1, 1 + nframes / frames_per_thread_min));
  std::vector<binaural_work> extra(static_cast<std::size_t>(threads - 1));
  for (binaural_work& w : extra) w = allocate_binaural_work();
  const auto range = [&](int t) { return static_cast<int>(static_cast<long>(nframes) * t / threads); };
  run_on_threads(threads, [&](int t) {
    binaural_work& w = t == 0 ? work : extra[static_cast<std::size_t>(t - 1)];
    std::vector<double> left(cam_points), right(cam_points);
    for (int col = range(t) + 1; col <= range(t + 1); ++col) {
      for (int r = 1; r <= cam_points; ++r) {
        left[static_cast<std::size_t>(r - 1)] = sp_loud_left(r, col);
        right[static_cast<std::size_t>(r - 1)] = sp_loud_right(r, col);
      }
      const auto [l, rr] = inhibit_frame(left, right, w);
      ts.inst_sones[0][static_cast<std::size_t>(col - 1)] = l;
      ts.inst_sones[1][static_cast<std::size_t>(col - 1)] = rr;
    }
  });
}
