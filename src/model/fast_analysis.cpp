// The per-block loudness model rearranged for speed (the threads that run its blocks are the
// stream's).
//
// The plain model spends nearly all its time on work whose result is known in advance or can
// be shared: the background is silent, so its two transforms, its excitation and the mixture
// (signal plus zeros) are exact constants; the component frequencies lie on the 15.625 Hz bin
// grid and the filter centres on a fixed Cam grid, so every filter weight that does not depend
// on the block's levels is computed once per channel; and each block's column depends only on
// its own 2048 samples, so blocks are analysed independently on as many threads as there are
// processors. What remains per block is arithmetic on contiguous arrays, four values at a time:
//
// - spectrum: the six windows of a block are transformed side by side, one per lane, with the
//   arithmetic of the plain transform, so the spectra are the plain ones bit for bit; each
//   bin's level is turned into an intensity directly from its magnitude, and the plain dB level
//   is computed only where a selection decision could depend on its last bits;
// - ERB levels: with dense arrays over the bins (zero where no component is), the weight of a
//   component d bins away is (1 + a d) q^d; the terms below and above the centre share their
//   weight, and the weighted sum is taken by Horner recurrences in a power of q, from the
//   farthest distances inwards, so that no weight is ever formed;
// - excitation: weights of components at or above a filter's centre come from a table; below
//   it they depend on the component's level and need an exponential each, computed four at
//   a time as a power of two whose integer part is folded into the other factors;
// - specific loudness: the plain formulas with every per-point constant computed beforehand.
//
// Summation order, the Horner recurrences and the power of two and logarithm of dsp/lanes.h
// change results only in their last bits (about 1e-14 relative).
#include "model/fast_analysis.h"

#include "model/excitation.h"
#include "model/specific_loudness.h"
#include "model/band_levels.h"
#include "dsp/kernel_build.h"
#include "dsp/sample_scale.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// No fused multiply-adds: every processor then gives the same results, and the parts that
// mirror the plain model (transforms, upper filter weights, specific loudness) give its results
// exactly.
KADMIRE_NO_FUSED_MULTIPLY_ADDS


namespace {

// Bins 1 and 2 are never components, bins above 959 belong to no band.
constexpr int first_component_bin = 3;
constexpr int last_component_bin = 959;
// Dense arrays over the bins run from bin -1024 to bin 2047: far enough on both sides for the
// widest filter (957 bins) and the last group of eight.
constexpr int dense_offset = 1024;
constexpr int dense_size = 3072 + 64;
constexpr int reversed_origin = 2047;  // dense_reversed[reversed_origin - b] holds bin b
// Relative margin around a selection threshold within which the plain dB level decides.
// The intensities here agree with 10^(level / 10) of the plain levels to about 1e-14.
constexpr double decision_margin = 1e-10;
constexpr double ten_over_ln10 = 4.3429448190325182765;
constexpr double ln_2 = 0.69314718055994530942;
// The lower slopes as p51(fc) times a factor of the exciting component's level.
constexpr double slope_per_db_re_p51 = slope_change_per_db * inverse_p51_1khz;
// The background is silent: its excitation is at the floor everywhere.
constexpr double silent_excitation = excitation_floor;
// Points of the excitation grid with the room that groups of four read past the last one.
constexpr int padded_points = 156;
// The 128-point window (the longer of the two short ones) covers buffer positions 961..1088.
constexpr int short_first_pos = 961;
constexpr int short_last_pos = 1088;
constexpr int short_window = short_last_pos - short_first_pos + 1;
static_assert(short_window == std::tuple_size_v<decltype(analysis_scratch::next_samples)>);
// ERB levels: independent recurrences per component, four distances each.
constexpr int erb_chains = 6;
constexpr int erb_span = 4 * erb_chains;
// Where the factor a of distance r of bin k lies in the plan's factors by groups (b follows 8
// places later).
constexpr std::size_t erb_group_weight_at(int k, int r)
{
  return static_cast<std::size_t>((((k / 8) * erb_span + r - 1) * 2) * 8 + k % 8);
}
// The upper side of the filter of bin k ends at 3 fc (d = 2 (k - 1), g = 2) or at the last
// component bin.
constexpr int erb_upper_reach(int k) { return std::min(last_component_bin - k, static_cast<int>(max_deviation) * (k - 1)); }
// Entries after the last component, so that the kernels may read whole groups past it.
constexpr int component_padding = 32;

[[gnu::always_inline]] inline lanes4 load4(const double* p)
{
  lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline double sum_lanes(const lanes4& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The plain model's level of bin k of a row from the argument of its log10.
double plain_level_db(double amplitude, double corr_db, double dbmax)
{
  return level_of_bin_db(amplitude, corr_db, dbmax);
}

}  // namespace

// ---- the plan ----

analysis_plan make_analysis_plan(double dbmax, double discard_db)
{
  analysis_plan plan;
  plan.kernels = chosen_kernel_copy();
  plan.dbmax = dbmax;
  plan.discard_db = discard_db;

  // Spectrum. The short windows fill lanes 0 and 1 of their transform for the block and lanes
  // 2 and 3 for the next block; that transform's data are zero outside the 128-point window.
  const band_table bands = make_band_table();
  const std::vector<double> hann = hann_window();
  assert(bands[4].first_pos == short_first_pos && bands[4].last_pos == short_last_pos);
  assert(bands[5].first_pos >= short_first_pos && bands[5].last_pos <= short_last_pos);
  plan.fft = make_real_fft_plan(buffer_samples);
  plan.fft_short = make_real_fft_plan(buffer_samples, 2 * ((short_first_pos - 1) / 2) + 1, short_last_pos);
  plan.first_short_bin = bands[4].first_bin;
  lane_vector<lanes4> window_long(buffer_samples + 1, lanes4{});
  lane_vector<lanes8> window_all(buffer_samples + 1, lanes8{});
  plan.window_short.assign(buffer_samples + 1, lanes4{});
  for (int r = 0; r < 6; ++r) {
    const band_row& row = bands[static_cast<std::size_t>(r)];
    for (int i = 1; i <= row.fft_len; ++i) {
      const int p = row.first_pos + i - 1;
      const double w = hann[static_cast<std::size_t>(1 + row.stride * (i - 1))];
      window_all[static_cast<std::size_t>(p)][r] = w;
      if (r < 4) {
        window_long[static_cast<std::size_t>(p)][r] = w;
      } else {
        plan.window_short[static_cast<std::size_t>(p)][r - 4] = w;
        plan.window_short[static_cast<std::size_t>(p)][r - 2] = w;
      }
    }
    const double corr_db = 10.0 * std::log10(static_cast<double>(buffer_samples) / row.fft_len);
    plan.corr_db[static_cast<std::size_t>(r)] = corr_db;
    plan.level_to_intensity[static_cast<std::size_t>(r)] = std::pow(10.0, (corr_db + dbmax + bin_level_offset_db) / 10.0);
    for (int k = row.first_bin; k <= row.last_bin; ++k) {
      plan.bin_row[static_cast<std::size_t>(k)] = r;
      plan.bin_level_to_intensity[static_cast<std::size_t>(k)] = plan.level_to_intensity[static_cast<std::size_t>(r)];
    }
  }
  assert(bands.back().last_bin == last_component_bin);
  // Complex value c of the reversed data (positions 2c + 1, 2c + 2) is value reversed[c] of the
  // samples.
  plan.reversed_pos.assign(buffer_samples + 1, 0);
  plan.window_long_reversed.assign(buffer_samples + 1, lanes4{});
  plan.window_all_reversed.assign(buffer_samples + 1, lanes8{});
  for (std::size_t c = 0; c < buffer_samples / 2; ++c) {
    for (std::size_t half = 1; half <= 2; ++half) {
      const std::size_t q = 2 * c + half;
      const std::size_t p = 2 * plan.fft.reversed[c] + half;
      plan.reversed_pos[q] = static_cast<std::uint16_t>(p);
      plan.window_long_reversed[q] = window_long[p];
      plan.window_all_reversed[q] = window_all[p];
    }
  }

  // Symmetric filters centred on the bins: g = d / (k - 1) for a component d bins away, and
  // the weight (1 + a d) q^d with q = exp(-a). With d = erb_span m + r (r = 1..erb_span) the
  // sum over d is sum over r of q^r ((1 + a r) A_r + erb_span a Q B_r), where Q = q^erb_span,
  // A_r = sum over m of Q^m y and B_r = sum over m of m Q^(m - 1) y.
  plan.erb_step.assign(spectrum_bins + 1, 0.0);
  plan.erb_weight_a.assign(erb_chains * (spectrum_bins + 1), lanes4{});
  plan.erb_weight_b.assign(erb_chains * (spectrum_bins + 1), lanes4{});
  plan.erb_group_weight.assign(erb_span * 2 * (spectrum_bins + 1 + 8), 0.0);
  plan.erb_upper_reach.assign(spectrum_bins + 1 + 8, 0.0);
  for (int k = first_component_bin; k <= last_component_bin; ++k) {
    const double fc_hz = (k - 1) * bin_spacing_hz;
    const double a = p51(fc_hz) / (k - 1);
    const auto kk = static_cast<std::size_t>(k);
    const double step = std::exp(-erb_span * a);
    plan.erb_step[kk] = step;
    for (int r = 1; r <= erb_span; ++r) {
      const std::size_t at = erb_chains * kk + static_cast<std::size_t>((r - 1) / 4);
      const double power = std::exp(-a * r);
      plan.erb_weight_a[at][(r - 1) % 4] = power * (1.0 + a * r);
      plan.erb_weight_b[at][(r - 1) % 4] = power * (erb_span * a * step);
      const std::size_t in_group = erb_group_weight_at(k, r);
      plan.erb_group_weight[in_group] = plan.erb_weight_a[at][(r - 1) % 4];
      plan.erb_group_weight[in_group + 8] = plan.erb_weight_b[at][(r - 1) % 4];
    }
    plan.erb_upper_reach[kk] = erb_upper_reach(k);
  }
  // A group's steps: those of its lanes' farthest terms below and above; the upper terms past
  // a lane's reach must be masked only where that reach is 3 fc, below the last bin.
  const auto group_steps = [&](int first) {
    int lower = 0, upper = 0, unmasked = spectrum_bins;
    for (int k = std::max(first, first_component_bin); k < first + 8 && k <= last_component_bin; ++k) {
      lower = std::max(lower, (k - first_component_bin + erb_span - 1) / erb_span);
      const int reach = erb_upper_reach(k);
      upper = std::max(upper, (reach + erb_span - 1) / erb_span);
      if (reach < last_component_bin - k) unmasked = std::min(unmasked, reach / erb_span);
    }
    return analysis_plan::erb_group_steps{lower, upper, std::min(unmasked, upper)};
  };
  for (int first = 0; first <= spectrum_bins; first += 8) plan.erb_groups.push_back(group_steps(first));

  // Excitation grid and the upper-side weights, with the plain model's own arithmetic.
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const double fc_hz = cam_to_hz(first_point_cam + point_step_cam * (i - 1));
    const double p0 = p51(fc_hz);
    plan.fc_hz[ii] = fc_hz;
    plan.p0[ii] = p0;
    plan.lower_scale[ii] = (1.0 / fc_hz) * log2_e;
    plan.lower_slope_scale[ii] = p0 * plan.lower_scale[ii];
    plan.first_up[ii] = last_component_bin + 1;
    plan.up_offset[ii] = static_cast<int>(plan.up_weight.size());
    int count = 0;
    for (int b = first_component_bin; b <= last_component_bin; ++b) {
      const double g = ((b - 1) * bin_spacing_hz - fc_hz) / fc_hz;
      if (g > max_deviation) break;
      if (g < 0.0) continue;
      if (count == 0) plan.first_up[ii] = b;
      plan.up_weight.push_back(rounded_exponential(filter_slope(p0, g, slope_reference_db), g));
      ++count;
    }
    plan.up_count[ii] = count;
  }
  // Room for the last group of four read past the end.
  plan.up_weight.resize(plan.up_weight.size() + 8, 0.0);

  // Specific loudness: the parameters of compute_sp_loud at each point, the background's
  // excitation at its floor; the lanes' copies padded with harmless values.
  plan.point_gain.fill(1.0);
  plan.point_a.fill(1.0);
  plan.point_alpha.fill(1.0);
  plan.point_ethrn.fill(1.0);
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const sp_loud_point point = sp_loud_point_at(i);
    const double audible = std::pow(10.0, (point.thrq_db - inaudible_margin_db) / 10.0);
    analysis_plan::point_constants& pc = plan.point[ii];
    pc.thrq_db = point.thrq_db;
    pc.es_audible_low = audible * (1.0 - 1e-9);
    pc.es_audible_high = audible * (1.0 + 1e-9);
    pc.terms = sp_loud_terms_at(point, silent_excitation);
    plan.point_gain[ii] = point.gain;
    plan.point_a[ii] = point.a;
    plan.point_alpha[ii] = point.alpha;
    plan.point_ethrn[ii] = pc.terms.ethrn;
  }
  return plan;
}

analysis_scratch make_analysis_scratch()
{
  analysis_scratch s;
  s.fft_long.assign(buffer_samples + 1, lanes4{});
  s.fft_short.assign(buffer_samples + 1, lanes4{});
  s.bin_intensity = dvector(1, spectrum_bins);
  s.bin_amplitude = dvector(1, spectrum_bins);
  s.next_intensity = dvector(1, spectrum_bins);
  s.next_amplitude = dvector(1, spectrum_bins);
  s.dense = dvector(0, dense_size);
  s.dense_reversed = dvector(0, dense_size);
  s.comp_bin.assign(spectrum_bins + 1, 0);
  s.comp_freq_hz = dvector(1, spectrum_bins + component_padding);
  s.comp_intensity = dvector(1, spectrum_bins + component_padding);
  s.comp_erb_sum = dvector(1, spectrum_bins + component_padding);
  s.comp_slope_factor = dvector(1, spectrum_bins + component_padding);
  s.below.assign(spectrum_bins + 2, 0);
  // Past the last point, values the lanes of the specific loudness may read.
  s.excitation.assign(padded_points, 1.0);
  return s;
}

// ---- one block ----

namespace {

// A bin's argument of the plain model's log10 (its scaled magnitude, 0 for a zero bin) and its
// intensity, from its real and imaginary part and its row's factor: T is a double or four lanes
// of bins, each lane the operations of a double.
template <class T>
[[gnu::always_inline]] inline void bin_values(T re, T im, T factor, T& amplitude_out, T& intensity)
{
  const double n_squared = static_cast<double>(buffer_samples) * buffer_samples;
  const T x = 2.0 * (re * re + im * im) / n_squared;
  T magnitude;
  if constexpr (std::is_same_v<T, double>) {
    magnitude = std::sqrt(x);
  } else {
    for (int l = 0; l < lane_width<T>; ++l) magnitude[l] = std::sqrt(x[l]);
  }
  const T amplitude = bin_amplitude_scale * magnitude;
  const T zero{};
  amplitude_out = magnitude > 0.0 ? amplitude : zero;
  intensity = magnitude > 0.0 ? amplitude * amplitude * factor : zero;
}

// Lane L of four rows of four lanes, in a group of four lanes.
template <int L>
[[gnu::always_inline]] inline lanes4 lane_of_rows(const lanes4& r0, const lanes4& r1, const lanes4& r2,
                                                  const lanes4& r3)
{
  constexpr int u = L % 2;
  const lanes4 a = KADMIRE_SHUFFLE4(r0, r1, u, 4 + u, 2 + u, 6 + u);
  const lanes4 b = KADMIRE_SHUFFLE4(r2, r3, u, 4 + u, 2 + u, 6 + u);
  if constexpr (L < 2) return KADMIRE_SHUFFLE4(a, b, 0, 1, 4, 5);
  return KADMIRE_SHUFFLE4(a, b, 2, 3, 6, 7);
}

// Bins k..k + 3 of lane L of a transform of four lanes.
template <int L>
[[gnu::always_inline]] inline void four_bins(const lanes4* data, int k, const double* factors, double* amplitude_out,
                                             double* intensity)
{
  const lanes4* d = data + 2 * k - 1;
  const lanes4 re = lane_of_rows<L>(d[0], d[2], d[4], d[6]);
  const lanes4 im = lane_of_rows<L>(d[1], d[3], d[5], d[7]);
  lanes4 a_out, i_out;
  bin_values(re, im, load_lanes<lanes4>(factors + k), a_out, i_out);
  std::memcpy(amplitude_out + k, &a_out, sizeof a_out);
  std::memcpy(intensity + k, &i_out, sizeof i_out);
}

// Bins k, k + 1, ... of lane L four at a time while four are left up to bin `end`; the first
// bin not made.
template <int L>
[[gnu::always_inline]] inline int runs_of_four_bins(const lanes4* data, int k, int end, const double* factors,
                                                    double* amplitude_out, double* intensity)
{
  for (; k + 3 <= end; k += 4) four_bins<L>(data, k, factors, amplitude_out, intensity);
  return k;
}

// Bins lo..hi of lane `lane` of a transform into intensities and the arguments of the plain
// model's log10. From the transform of eight lanes (the AVX-512 copy) each bin's real and
// imaginary part are first taken from its row's lane (into the two outputs, as scratch), then
// every bin's arithmetic runs over contiguous arrays, eight bins at a time. The AVX2 copy
// (four_at_a_time) takes the runs of bins of one row four bins at a time, their parts gathered
// from the row's lane by shuffles (an extraction bin by bin into arrays, then a pass over them,
// measured slower there), and the bins left over one by one; the baseline copy takes bin after
// bin. The same operations on each bin.
template <bool four_at_a_time, class V>
[[gnu::always_inline]] inline void bin_intensities(const analysis_plan& plan, const V* data, int lane, int lo,
                                                   int hi, double* intensity, double* amplitude_out)
{
  const double* factor = plan.bin_level_to_intensity.data();
  const auto one_bin = [&](int k, double re, double im) {
    bin_values(re, im, factor[k], amplitude_out[k], intensity[k]);
  };
  if constexpr (lane_width<V> == 8) {
    static_assert(!four_at_a_time);
    for (int k = lo; k <= hi; ++k) {
      const int row = plan.bin_row[static_cast<std::size_t>(k)];
      amplitude_out[k] = data[2 * k - 1][lane + row % 4];
      intensity[k] = data[2 * k][lane + row % 4];
    }
    for (int k = lo; k <= hi; ++k) one_bin(k, amplitude_out[k], intensity[k]);
  } else if constexpr (four_at_a_time) {
    // Runs of bins from one row (one lane), four bins at a time by a transposition of their
    // rows of data; the bins left over one by one.
    int k = lo;
    while (k <= hi) {
      const int row = plan.bin_row[static_cast<std::size_t>(k)];
      int end = k;
      while (end < hi && plan.bin_row[static_cast<std::size_t>(end + 1)] == row) ++end;
      const int from = lane + row % 4;
      switch (from) {
        case 0: k = runs_of_four_bins<0>(data, k, end, factor, amplitude_out, intensity); break;
        case 1: k = runs_of_four_bins<1>(data, k, end, factor, amplitude_out, intensity); break;
        case 2: k = runs_of_four_bins<2>(data, k, end, factor, amplitude_out, intensity); break;
        default: k = runs_of_four_bins<3>(data, k, end, factor, amplitude_out, intensity); break;
      }
      for (; k <= end; ++k) one_bin(k, data[2 * k - 1][from], data[2 * k][from]);
    }
  } else {
    for (int k = lo; k <= hi; ++k) {
      const int row = plan.bin_row[static_cast<std::size_t>(k)];
      one_bin(k, data[2 * k - 1][lane + row % 4], data[2 * k][lane + row % 4]);
    }
  }
}

// The plain model's window product of every lane: sample times window value, then times 2^-15,
// each written where the transform's bit reversal would move it (for real_fft_lanes_reversed).
// The window (in that order already) is read in order; only the samples (4 KB) are gathered.
template <class V>
[[gnu::always_inline]] inline void windowed_in_reversed_order(const analysis_plan& plan, const int16_t* sig,
                                                              const V* window_reversed, V* out)
{
  const std::uint16_t* pos = plan.reversed_pos.data();
  for (int q = 1; q <= buffer_samples; ++q) out[q] = sig[pos[q]] * window_reversed[q] * sample_scale;
}

}  // namespace

// The six windowed transforms of the block and the intensity of every component bin. The two
// short windows of this block and of the next one (32 samples later) share one transform: a
// block whose short windows hold the samples kept from the block before takes its short bins
// from there.
namespace {

template <bool four_bins_at_a_time>
[[gnu::always_inline]] inline void spectrum_kernel(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
  lanes4* wide = s.fft_long.data();
  windowed_in_reversed_order(plan, sig, plan.window_long_reversed.data(), wide);
  real_fft_lanes_reversed(plan.fft, s.fft_long);

  const int16_t* window = sig + short_first_pos;
  if (s.next_ready && s.next_dbmax == plan.dbmax && std::equal(window, window + short_window, s.next_samples.begin())) {
    s.bin_intensity.swap(s.next_intensity);
    s.bin_amplitude.swap(s.next_amplitude);
    s.next_ready = false;
  } else {
    lanes4* narrow = s.fft_short.data();
    const lanes4* ws = plan.window_short.data();
    // The transform worked in place: outside the windows its data must be zero again.
    std::fill(s.fft_short.begin(), s.fft_short.end(), lanes4{});
    for (int p = short_first_pos; p <= short_last_pos; ++p) {
      const lanes4 x = {1.0 * sig[p], 1.0 * sig[p], 1.0 * sig[p + 32], 1.0 * sig[p + 32]};
      narrow[p] = x * ws[p] * sample_scale;
    }
    real_fft_lanes(plan.fft_short, s.fft_short);
    bin_intensities<four_bins_at_a_time>(plan, narrow, 0, plan.first_short_bin, last_component_bin,
                                         s.bin_intensity.data(), s.bin_amplitude.data());
    bin_intensities<four_bins_at_a_time>(plan, narrow, 2, plan.first_short_bin, last_component_bin,
                                         s.next_intensity.data(), s.next_amplitude.data());
    std::copy(window + 32, window + 32 + short_window, s.next_samples.begin());
    s.next_ready = true;
    s.next_dbmax = plan.dbmax;
  }
  bin_intensities<four_bins_at_a_time>(plan, wide, 0, first_component_bin, plan.first_short_bin - 1,
                                       s.bin_intensity.data(), s.bin_amplitude.data());
}

// Without AVX the four bins' shuffles and square roots are split into pieces: the baseline
// copy takes bin after bin (measured twice as fast there).
void spectrum_baseline(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
  spectrum_kernel<false>(plan, s, sig);
}
#if KADMIRE_WIDE_COPIES
KADMIRE_TARGET_AVX2 void spectrum_avx2(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
  spectrum_kernel<true>(plan, s, sig);
}
// All six windows in one transform of eight lanes: every lane performs the operations of its
// transform above (the short windows' lanes also those of the butterflies of zeros, whose
// outputs are zeros), so the bins are the same.
KADMIRE_TARGET_AVX512 void spectrum_avx512(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
  if (s.fft_all.empty()) s.fft_all.assign(buffer_samples + 1, lanes8{});
  lanes8* all = s.fft_all.data();
  windowed_in_reversed_order(plan, sig, plan.window_all_reversed.data(), all);
  real_fft_lanes_reversed(plan.fft, s.fft_all);
  s.next_ready = false;
  bin_intensities<false>(plan, all, 0, first_component_bin, plan.first_short_bin - 1, s.bin_intensity.data(),
                         s.bin_amplitude.data());
  bin_intensities<false>(plan, all, 4, plan.first_short_bin, last_component_bin, s.bin_intensity.data(),
                         s.bin_amplitude.data());
}
#endif

}  // namespace

void spectrum_intensities(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
#if KADMIRE_WIDE_COPIES
  if (plan.kernels == kernel_copy::avx512) return spectrum_avx512(plan, s, sig);
  if (plan.kernels == kernel_copy::avx2) return spectrum_avx2(plan, s, sig);
#endif
  spectrum_baseline(plan, s, sig);
}

namespace {

// The plain dB level of bin k.
double bin_level_db(const analysis_plan& plan, const analysis_scratch& s, int k)
{
  const int row = plan.bin_row[static_cast<std::size_t>(k)];
  return plain_level_db(s.bin_amplitude[static_cast<std::size_t>(k)], plan.corr_db[static_cast<std::size_t>(row)],
                        plan.dbmax);
}

}  // namespace

// The components of the block, as select_components keeps them: into the component arrays,
// the dense arrays and the counts below each bin. Returns their number.
int select_components_fast(const analysis_plan& plan, analysis_scratch& s)
{
  const double* intensity = s.bin_intensity.data();
  // The largest intensity, in four running maxima of every fourth bin (four independent
  // chains of comparisons instead of one): the intensities are positive or +0, never NaN, so
  // the maximum is the same in any order.
  constexpr int group = 4;
  constexpr int whole_groups = (last_component_bin - first_component_bin + 1) / group;
  constexpr int after_groups = first_component_bin + group * whole_groups;
  double running[group] = {0.0, 0.0, 0.0, 0.0};
  for (int k = first_component_bin; k < after_groups; k += group) {
    for (int j = 0; j < group; ++j) running[j] = std::max(running[j], intensity[k + j]);
  }
  double max_intensity = 0.0;
  for (int j = 0; j < group; ++j) max_intensity = std::max(max_intensity, running[j]);
  for (int k = after_groups; k <= last_component_bin; ++k) max_intensity = std::max(max_intensity, intensity[k]);

  // The maximum level exactly as the plain scan finds it (starting from -200 dB): only bins
  // whose intensity is within the margin of the largest can hold it. Groups of four bins
  // without such a bin are passed over at once; the others are taken bin by bin, in order.
  double threshold_db = 0.0;
  bool any = false;
  if (max_intensity > 0.0) {
    double max_db = zero_magnitude_db;
    const double candidate = max_intensity * (1.0 - decision_margin);
    const auto candidates_from = [&](int from, int to) {
      for (int k = from; k <= to; ++k) {
        if (intensity[k] >= candidate) max_db = std::max(max_db, bin_level_db(plan, s, k));
      }
    };
    for (int k = first_component_bin; k < after_groups; k += group) {
      const bool near = (intensity[k] >= candidate) | (intensity[k + 1] >= candidate) |
                        (intensity[k + 2] >= candidate) | (intensity[k + 3] >= candidate);
      if (near) candidates_from(k, k + group - 1);
    }
    candidates_from(after_groups, last_component_bin);
    if (max_db >= lowest_component_db) {
      any = true;
      threshold_db = selection_threshold_db(max_db, plan.discard_db);
    }
  }

  int n = 0;
  double* dense = s.dense.data() + dense_offset;
  if (any) {
    const double threshold = std::pow(10.0, threshold_db / 10.0);
    const double surely_above = threshold * (1.0 + decision_margin);
    const double surely_below = threshold * (1.0 - decision_margin);
    for (int k = first_component_bin; k <= last_component_bin; ++k) {
      s.below[static_cast<std::size_t>(k)] = n;
      const double v = intensity[k];
      bool keep;
      if (v > surely_above) {
        keep = true;
      } else if (v < surely_below) {
        keep = false;
      } else {
        keep = bin_level_db(plan, s, k) >= threshold_db;
      }
      if (keep) {
        ++n;
        s.comp_bin[static_cast<std::size_t>(n)] = k;
        s.comp_freq_hz[static_cast<std::size_t>(n)] = (k - 1) * bin_spacing_hz;
        s.comp_intensity[static_cast<std::size_t>(n)] = v;
      }
      dense[k] = keep ? v : 0.0;
    }
  } else {
    for (int k = first_component_bin; k <= last_component_bin; ++k) {
      s.below[static_cast<std::size_t>(k)] = 0;
      dense[k] = 0.0;
    }
  }
  s.below[last_component_bin + 1] = n;
  // Padding after the last component: zero intensity, so that groups of four may run over.
  for (int j = n + 1; j <= n + component_padding; ++j) {
    s.comp_freq_hz[static_cast<std::size_t>(j)] = 0.0;
    s.comp_intensity[static_cast<std::size_t>(j)] = 0.0;
    s.comp_slope_factor[static_cast<std::size_t>(j)] = 1.0;
    s.comp_erb_sum[static_cast<std::size_t>(j)] = 1.0;
  }
  return n;
}

// ERB level of every component: 10 log10 of the sum over the components within 3 fc of it,
// weighted by the symmetric 51-dB filter centred on it. The weights are never formed: the
// distances d = erb_span m + r are taken step by step from the farthest (m large) to the
// nearest, and for every r two Horner recurrences in Q = q^erb_span, A = A Q + y and
// B = B Q + A (y the two intensities r + erb_span m bins below and above), give the sums of
// Q^m y and m Q^(m - 1) y; the plan's factors turn them into the weighted sum. Two
// multiplications per distance and chains of erb_chains independent recurrences.
namespace {

// One component's recurrences on lanes of V: four-wide chains (erb_chains of them), or
// eight-wide ones that each do what two consecutive four-wide chains do.
template <class V>
struct erb_chains_of {
  static constexpr int w = lane_width<V>;
  static constexpr int chains = erb_span / w;
  static_assert(chains * w == erb_span);
  const double* lower;   // lower[d - 1] = bin k - d
  const double* upper;   // upper[d - 1] = bin k + d
  const double* longer;  // the side that reaches farther
  double step;
  int steps;       // steps of erb_span distances, the farthest first
  int both_steps;  // the nearest both_steps steps have terms on both sides
  int k;
  V a[chains];
  V b[chains];
};

// Masks of the farthest step: erb_span lanes kept, then erb_span lanes cleared; a window of
// erb_span of them from position erb_span - keep keeps the first keep lanes.
constexpr std::array<std::int64_t, 2 * erb_span> erb_far_mask = [] {
  std::array<std::int64_t, 2 * erb_span> m{};
  for (int i = 0; i < erb_span; ++i) m[static_cast<std::size_t>(i)] = -1;
  return m;
}();

template <class B>
[[gnu::always_inline]] inline B load_bits(const std::int64_t* p)
{
  B v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The farthest step of component bin k: the first terms of its recurrences.
//
// The upper side ends at 3 fc (d = 2 (k - 1), g = 2) or at the last component bin, the lower
// side at bin 3; beyond either end the dense arrays hold zeros, except above 3 fc when that
// lies below bin 959. Far from the centre only the longer side has terms: there the steps read
// that side alone. A step that reads the upper side past 3 fc is the farthest one; it is
// masked there.
template <class V>
[[gnu::always_inline]] inline void erb_start(const analysis_plan& plan, const double* dense, const double* reversed,
                                             int k, erb_chains_of<V>& e)
{
  constexpr int w = erb_chains_of<V>::w;
  const int lower_reach = k - first_component_bin;
  const int upper_reach = erb_upper_reach(k);
  e.k = k;
  e.steps = (std::max(lower_reach, upper_reach) + erb_span - 1) / erb_span;
  e.both_steps = (std::min(lower_reach, upper_reach) + erb_span - 1) / erb_span;
  e.lower = reversed + (reversed_origin - k + 1);
  e.upper = dense + (k + 1);
  e.longer = lower_reach > upper_reach ? e.lower : e.upper;
  e.step = plan.erb_step[static_cast<std::size_t>(k)];
  const int at = erb_span * (e.steps - 1);
  // Both sides' terms, the shorter side's zeros included (x + 0 = x, so this is also the one
  // side's term where only one has terms); the upper side's past its reach (3 fc, where that
  // lies below bin 959) masked away: lane l of chain c is kept when w c + l < keep. (Past bin
  // 959 the dense arrays hold zeros, which the mask keeps as zeros.)
  const int keep = std::clamp(upper_reach - at, 0, erb_span);
  const std::int64_t* kept = erb_far_mask.data() + (erb_span - keep);
#pragma GCC unroll 8
  for (int c = 0; c < erb_chains_of<V>::chains; ++c) {
    using B = typename lane_bits_of<V>::type;
    const V up = std::bit_cast<V>(std::bit_cast<B>(load_lanes<V>(e.upper + at + w * c)) &
                                  load_bits<B>(kept + w * c));
    e.a[c] = load_lanes<V>(e.lower + at + w * c) + up;
    e.b[c] = V{};
  }
}

// Step m of the recurrences with the terms of the longer side alone (m >= both_steps).
template <class V>
[[gnu::always_inline]] inline void erb_step_one_side(erb_chains_of<V>& e, int m)
{
  constexpr int w = erb_chains_of<V>::w;
  const int at = erb_span * m;
#pragma GCC unroll 8
  for (int c = 0; c < erb_chains_of<V>::chains; ++c) {
    e.b[c] = e.b[c] * e.step + e.a[c];
    e.a[c] = e.a[c] * e.step + load_lanes<V>(e.longer + at + w * c);
  }
}

// Step m with the terms of both sides. For m >= both_steps the shorter side's terms there are
// zeros (past its end), and x + 0 = x: the same values as erb_step_one_side.
template <class V>
[[gnu::always_inline]] inline void erb_step_both_sides(erb_chains_of<V>& e, int m)
{
  constexpr int w = erb_chains_of<V>::w;
  const int at = erb_span * m;
#pragma GCC unroll 8
  for (int c = 0; c < erb_chains_of<V>::chains; ++c) {
    const V y = load_lanes<V>(e.lower + at + w * c) + load_lanes<V>(e.upper + at + w * c);
    e.b[c] = e.b[c] * e.step + e.a[c];
    e.a[c] = e.a[c] * e.step + y;
  }
}

// The steps m = from .. 0 of one component, each with the terms it has.
template <class V>
[[gnu::always_inline]] inline void erb_steps_down(erb_chains_of<V>& e, int from)
{
  int m = from;
  for (; m >= e.both_steps; --m) erb_step_one_side(e, m);
  for (; m >= 0; --m) erb_step_both_sides(e, m);
}

// The component's weighted sum from its recurrences before its lanes are added: the plan's
// factors times the recurrences, chain after chain in the four-wide order.
template <class V>
[[gnu::always_inline]] inline lanes4 erb_weighted(const analysis_plan& plan, const erb_chains_of<V>& e)
{
  constexpr int w = erb_chains_of<V>::w;
  constexpr int chains = erb_chains_of<V>::chains;
  const auto kk = static_cast<std::size_t>(e.k);
  const auto* wa = reinterpret_cast<const double*>(plan.erb_weight_a.data() + erb_chains * kk);
  const auto* wb = reinterpret_cast<const double*>(plan.erb_weight_b.data() + erb_chains * kk);
  lanes4 total;
  if constexpr (w == 4) {
    total = load_lanes<V>(wa) * e.a[0] + load_lanes<V>(wb) * e.b[0];
#pragma GCC unroll 8
    for (int c = 1; c < chains; ++c) total += load_lanes<V>(wa + w * c) * e.a[c] + load_lanes<V>(wb + w * c) * e.b[c];
  } else {
    // Each eight-wide term is the terms of two four-wide chains: added half by half.
    const V first = load_lanes<V>(wa) * e.a[0] + load_lanes<V>(wb) * e.b[0];
    total = low_half(first);
    total += high_half(first);
#pragma GCC unroll 8
    for (int c = 1; c < chains; ++c) {
      const V term = load_lanes<V>(wa + w * c) * e.a[c] + load_lanes<V>(wb + w * c) * e.b[c];
      total += low_half(term);
      total += high_half(term);
    }
  }
  return total;
}

// The steps of two components side by side (the AVX-512 copy): the one with more steps alone
// until both are at the same step, then both (each with its own recurrences, in its own order).
template <class V>
[[gnu::always_inline]] inline void erb_pair(const analysis_plan& plan, const double* dense, const double* reversed,
                                            int kx, int ky, lanes4& weighted_x, lanes4& weighted_y)
{
  erb_chains_of<V> x, y;
  erb_start(plan, dense, reversed, kx, x);
  erb_start(plan, dense, reversed, ky, y);
  int mx = x.steps - 2;
  int my = y.steps - 2;
  for (; mx > my; --mx) {
    if (mx >= x.both_steps) erb_step_one_side(x, mx);
    else erb_step_both_sides(x, mx);
  }
  for (; my > mx; --my) {
    if (my >= y.both_steps) erb_step_one_side(y, my);
    else erb_step_both_sides(y, my);
  }
  // One side each while both have only that, then both sides (which a component with one
  // side left also takes: its other side's terms are zeros).
  int m = mx;
  const int one_side_end = std::max(x.both_steps, y.both_steps);
  for (; m >= one_side_end; --m) {
    erb_step_one_side(x, m);
    erb_step_one_side(y, m);
  }
  for (; m >= 0; --m) {
    erb_step_both_sides(x, m);
    erb_step_both_sides(y, m);
  }
  weighted_x = erb_weighted(plan, x);
  weighted_y = erb_weighted(plan, y);
}

// The steps of one component alone, up to its weighted lanes.
template <class V>
[[gnu::always_inline]] inline lanes4 erb_one(const analysis_plan& plan, const double* dense, const double* reversed, int k)
{
  erb_chains_of<V> x;
  erb_start(plan, dense, reversed, k, x);
  erb_steps_down(x, x.steps - 2);
  return erb_weighted(plan, x);
}

// Components side by side: lane l of a group holds the component at bin k0 + l, so that the
// terms of distance d of all of them are the contiguous bins k0 - d + l and k0 + d + l, and
// the recurrences of one distance r are one register. Every lane performs its component's
// operations above in their order: the steps run from the group's farthest step down, and a
// lane whose own farthest step has not come yet holds A = B = 0 and is given y = 0 (its terms
// there lie below bin 3, or above its upper reach where they are masked), and 0 Q + 0 = 0,
// 0 Q + y = y, so at its farthest step it starts with A = y, B = 0 exactly as erb_start does.
// Steps where one side is zero in every lane leave that side out, as erb_step_one_side does.
enum erb_group_sides : int { erb_lower_side = 1, erb_upper_side = 2, erb_upper_masked = 4 };

template <class V, int R, int sides>
[[gnu::always_inline]] inline void erb_group_run(const double* dense, int k0, int r0, const V& step,
                                                   const V& upper_reach, int from, int to, V (&a)[R], V (&b)[R])
{
  using B = typename lane_bits_of<V>::type;
  for (int m = from; m >= to; --m) {
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      const int d = erb_span * m + r0 + i;
      V y;
      if constexpr ((sides & erb_upper_side) != 0) {
        y = load_lanes<V>(dense + k0 + d);
        if constexpr ((sides & erb_upper_masked) != 0) {
          y = std::bit_cast<V>(std::bit_cast<B>(y) & (upper_reach >= (V{} + static_cast<double>(d))));
        }
        if constexpr ((sides & erb_lower_side) != 0) y = load_lanes<V>(dense + k0 - d) + y;
      } else {
        y = load_lanes<V>(dense + k0 - d);
      }
      b[i] = b[i] * step + a[i];
      a[i] = a[i] * step + y;
    }
  }
}

// The ERB sums of the components at bins k0 .. k0 + 7 (k0 a multiple of 8, all of them
// components) into out[0 .. 7]: the distances in passes of R, each pass its own steps;
// then each lane's weighted sum in erb_weighted's order (the four-wide lane j = (r - 1) % 4
// takes the distances r in ascending order), and its own term plus (l0 + l1) + (l2 + l3) as
// erb_levels_kernel adds them.
template <class V, int R>
[[gnu::always_inline]] inline void erb_group(const analysis_plan& plan, const double* dense, int k0, const double* own,
                                             double* out)
{
  static_assert(lane_width<V> == 8 && erb_span % R == 0);
  const analysis_plan::erb_group_steps g = plan.erb_groups[static_cast<std::size_t>(k0 / 8)];
  const V upper_reach = load_lanes<V>(plan.erb_upper_reach.data() + k0);
  const int steps = std::max(g.lower, g.upper);
  const V step = load_lanes<V>(plan.erb_step.data() + k0);
  const double* weights = plan.erb_group_weight.data() + erb_group_weight_at(k0, 1);
  V total[4];
  for (int r0 = 1; r0 <= erb_span; r0 += R) {
    V a[R], b[R];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) a[i] = b[i] = V{};
    int m = steps - 1;
    while (m >= 0) {
      // The run of steps down to `end` in which the sides read do not change.
      int end = 0;
      for (const int edge : {g.lower, g.upper, g.unmasked}) {
        if (edge <= m) end = std::max(end, edge);
      }
      const bool lower = m < g.lower;
      const bool upper = m < g.upper;
      const bool masked = upper && m >= g.unmasked;
      if (!upper) {
        erb_group_run<V, R, erb_lower_side>(dense, k0, r0, step, upper_reach, m, end, a, b);
      } else if (!lower) {
        if (masked) erb_group_run<V, R, erb_upper_side | erb_upper_masked>(dense, k0, r0, step, upper_reach, m, end, a, b);
        else erb_group_run<V, R, erb_upper_side>(dense, k0, r0, step, upper_reach, m, end, a, b);
      } else {
        if (masked) {
          erb_group_run<V, R, erb_lower_side | erb_upper_side | erb_upper_masked>(dense, k0, r0, step, upper_reach, m,
                                                                                    end, a, b);
        } else {
          erb_group_run<V, R, erb_lower_side | erb_upper_side>(dense, k0, r0, step, upper_reach, m, end, a, b);
        }
      }
      m = end - 1;
    }
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      const int r = r0 + i;
      const double* at = weights + 16 * (r - 1);
      const V term = load_lanes<V>(at) * a[i] + load_lanes<V>(at + 8) * b[i];
      if (r <= 4) total[(r - 1) % 4] = term;
      else total[(r - 1) % 4] += term;
    }
  }
  const V sum = load_lanes<V>(own) + ((total[0] + total[1]) + (total[2] + total[3]));
  std::memcpy(out, &sum, sizeof sum);
}

// The kernel on lanes of V; both widths give the same bits. Eight-wide chains are fewer than
// the recurrences' latency can hide: there two components run side by side. The components'
// last additions (their own term and their four lanes) are made four components at a time,
// one component per lane, each in its own order. With group_pass (eight lanes only), whole
// groups of eight components run side by side (erb_group), the others as before.
template <class V, int group_pass>
[[gnu::always_inline]] inline void erb_levels_kernel(const analysis_plan& plan, analysis_scratch& s, int n)
{
  constexpr bool in_pairs = lane_width<V> == 8;
  constexpr int w = lane_width<V>;
  const double* dense = s.dense.data() + dense_offset;
  double* reversed = s.dense_reversed.data();
  const int* bins = s.comp_bin.data();
  const double* own = s.comp_intensity.data();  // dense at each component's bin
  double* erb_sum = s.comp_erb_sum.data();

  const auto fill_reversed = [&] {
    for (int b = first_component_bin; b <= last_component_bin; ++b) reversed[reversed_origin - b] = dense[b];
  };
  if constexpr (group_pass == 0) {
    // Component after component, four at a time. (Written out: through the general form for
    // any four components below, the AVX2 copy measured 5 % slower.)
    fill_reversed();
    int j = 1;
    for (; j + 3 <= n; j += 4) {
      lanes4 t[4];
      if constexpr (in_pairs) {
        erb_pair<V>(plan, dense, reversed, bins[j], bins[j + 1], t[0], t[1]);
        erb_pair<V>(plan, dense, reversed, bins[j + 2], bins[j + 3], t[2], t[3]);
      } else {
        for (int q = 0; q < 4; ++q) t[q] = erb_one<V>(plan, dense, reversed, bins[j + q]);
      }
      const lanes4 sum = load4(own + j) + sum_lanes_of_four(t[0], t[1], t[2], t[3]);
      std::memcpy(erb_sum + j, &sum, sizeof sum);
    }
    for (; j <= n; ++j) erb_sum[j] = own[j] + sum_lanes(erb_one<V>(plan, dense, reversed, bins[j]));
  } else {
    // Groups of eight components at bins k0 .. k0 + 7 (k0 a multiple of 8) side by side, in
    // passes of group_pass distances; the other components (`rest`) as above, four at a time
    // in order, wherever they lie.
    std::array<int, spectrum_bins> rest;
    int rest_count = 0;
    for (int j = 1; j <= n;) {
      const int k0 = bins[j];
      if (k0 % 8 == 0 && j + 7 <= n && bins[j + 7] == k0 + 7) {
        erb_group<V, group_pass>(plan, dense, k0, own + j, erb_sum + j);
        j += 8;
      } else {
        rest[static_cast<std::size_t>(rest_count++)] = j++;
      }
    }
    if (rest_count > 0) fill_reversed();
    int q = 0;
    for (; q + 3 < rest_count; q += 4) {
      const int* c = rest.data() + q;
      lanes4 t[4];
      erb_pair<V>(plan, dense, reversed, bins[c[0]], bins[c[1]], t[0], t[1]);
      erb_pair<V>(plan, dense, reversed, bins[c[2]], bins[c[3]], t[2], t[3]);
      const lanes4 own4 = {own[c[0]], own[c[1]], own[c[2]], own[c[3]]};
      const lanes4 sum = own4 + sum_lanes_of_four(t[0], t[1], t[2], t[3]);
      for (int i = 0; i < 4; ++i) erb_sum[c[i]] = sum[i];
    }
    for (; q < rest_count; ++q) {
      const int j = rest[static_cast<std::size_t>(q)];
      erb_sum[j] = own[j] + sum_lanes(erb_one<V>(plan, dense, reversed, bins[j]));
    }
  }

  // The slope factor of the lower sides the component excites: p = p51(fc) s with
  // s = 1 - 0.35 / p51(1 kHz) (level - 51 dB).
  double* sum = s.comp_erb_sum.data();
  double* slope_factor = s.comp_slope_factor.data();
  for (int i = 1; i <= n; i += w) {
    const V level = lane_log(load_lanes<V>(sum + i)) * ten_over_ln10;
    const V factor = 1.0 - slope_per_db_re_p51 * (level - slope_reference_db);
    std::memcpy(slope_factor + i, &factor, sizeof factor);
  }
}

void erb_levels_baseline(const analysis_plan& plan, analysis_scratch& s, int n) { erb_levels_kernel<lanes4, 0>(plan, s, n); }
#if KADMIRE_WIDE_COPIES
KADMIRE_TARGET_AVX2 void erb_levels_avx2(const analysis_plan& plan, analysis_scratch& s, int n)
{
  erb_levels_kernel<lanes4, 0>(plan, s, n);
}
KADMIRE_TARGET_AVX512 void erb_levels_avx512(const analysis_plan& plan, analysis_scratch& s, int n)
{
  erb_levels_kernel<lanes8, 12>(plan, s, n);
}
#endif

}  // namespace

void erb_levels_fast(const analysis_plan& plan, analysis_scratch& s, int n)
{
#if KADMIRE_WIDE_COPIES
  if (plan.kernels == kernel_copy::avx512) return erb_levels_avx512(plan, s, n);
  if (plan.kernels == kernel_copy::avx2) return erb_levels_avx2(plan, s, n);
#endif
  erb_levels_baseline(plan, s, n);
}

namespace {

// A point's constants of its lower side, from the plan.
struct lower_point {
  double fc_hz, p0;
  double scale;        // log2 e / fc
  double slope_scale;  // p0 log2 e / fc
};

// The lower side of the filter of point i: the sum over the components 1..below (all below the
// centre) of (1 + p |g|) exp(-p |g|) times their intensity, with |g| = (fc - f) / fc and the
// level-dependent slope p = p51(fc) s_j, s_j the component's slope factor. exp(-p |g|) is
// 2^-(p |g| / ln2): its power of two goes into the other factors while the polynomial is being
// evaluated. Without `floored` every p is known to lie above the floor of 0.01 and no term
// compares with it. Eight components per step (two groups of four, or one of eight, which
// does what the two do); the rest in groups of four, the last one masked past the last
// component below. Both widths sum every lane in the same order: the same bits.
template <class V, int m, bool in_range>
[[gnu::always_inline]] inline void lower_terms(const double* freq, const double* intensity, const double* slope_factor,
                                               const lower_point& point, bool floored, int j, V (&out)[m])
{
  constexpr int w = lane_width<V>;
  const double fc_hz = point.fc_hz;
  const double p0 = point.p0;
  const double inverse_fc_ln2 = point.scale;
  const double p0_over_fc_ln2 = point.slope_scale;
#define KADMIRE_EACH _Pragma("GCC unroll 8") for (int g = 0; g < m; ++g)
  V t[m];  // p |g| / ln2
  if (floored) {
    KADMIRE_EACH {
      V p = p0 * load_lanes<V>(slope_factor + j + w * g);
      p = p < min_slope ? V{} + min_slope : p;
      t[g] = ((fc_hz - load_lanes<V>(freq + j + w * g)) * inverse_fc_ln2) * p;
    }
  } else {
    KADMIRE_EACH t[g] = ((fc_hz - load_lanes<V>(freq + j + w * g)) * p0_over_fc_ln2) * load_lanes<V>(slope_factor + j + w * g);
  }
  // Components below the centre have 0 < t < 200 (|g| < 1, p at most a few times p51 at 15
  // kHz): well within the exponential's range, which then needs no clamp. A masked lane of a
  // last group may hold a component above the centre, far outside it.
  lane_exp_parts<V> e[m];
  lane_exp2_neg_n<m, V, in_range>(t, e);
  V wt[m];
  KADMIRE_EACH wt[g] = lane_scale_down((1.0 + t[g] * ln_2) * load_lanes<V>(intensity + j + w * g), e[g]);
  KADMIRE_EACH out[g] = e[g].value * wt[g];
#undef KADMIRE_EACH
}

// The upper side over all its bins (zero where no component is): the table weights of bins
// first..first + count - 1 times their dense intensities, eight bins per step in their order,
// as two four-wide sums (bins t..t+3 and t+4..t+7 of every eight) or one eight-wide sum
// holding both; the last count % 8 bins one by one. Its steps are taken a few at a time inside
// the lower side's loop, as independent work beside the exponentials, and the rest after it:
// each sum still adds its terms in the order of a loop of its own.
template <class V>
struct upper_sum {
  const double* w = nullptr;
  const double* x = nullptr;
  int count = 0;  // 0: nothing to add here
  int t = 0;
  lanes4 up1{}, up2{};
  V up{};

  [[gnu::always_inline]] void step()
  {
    if constexpr (lane_width<V> == 4) {
      up1 += load4(w + t) * load4(x + t);
      up2 += load4(w + t + 4) * load4(x + t + 4);
    } else {
      up += load_lanes<V>(w + t) * load_lanes<V>(x + t);
    }
    t += 8;
  }
  // Steps while `steps` whole steps are left.
  template <int steps>
  [[gnu::always_inline]] void some_steps()
  {
    if (t + 8 * steps <= count) {
#pragma GCC unroll 8
      for (int q = 0; q < steps; ++q) step();
    }
  }
  [[gnu::always_inline]] double finish()
  {
    while (t + 8 <= count) step();
    double upper;
    if constexpr (lane_width<V> == 4) {
      upper = sum_lanes(up1 + up2);
    } else {
      upper = sum_lanes(low_half(up) + high_half(up));
    }
    for (; t < count; ++t) upper += w[t] * x[t];
    return upper;
  }
};

// Upper steps taken per step of the lower side's main loop.
constexpr int upper_steps_per_lower_step = 8;

template <bool floored, class V>
[[gnu::always_inline]] inline double lower_side(const analysis_plan& plan, const analysis_scratch& s, std::size_t i,
                                                int below, upper_sum<V>& upper)
{
  const double* freq = s.comp_freq_hz.data();
  const double* intensity = s.comp_intensity.data();
  const double* slope_factor = s.comp_slope_factor.data();
  const lower_point point{plan.fc_hz[i], plan.p0[i], plan.lower_scale[i], plan.lower_slope_scale[i]};
  constexpr int n = 8 / lane_width<V>;
  lanes4 low[2];
  int j = 1;
  {
    V acc[n] = {};
    if constexpr (lane_width<V> == 8) {
      // 32 components per step in the AVX-512 copy, added in their order.
      for (; j + 31 <= below; j += 32) {
        V out[4];
        lower_terms<V, 4, true>(freq, intensity, slope_factor, point, floored, j, out);
        upper.template some_steps<upper_steps_per_lower_step>();
        for (int g = 0; g < 4; ++g) acc[0] += out[g];
      }
    }
    {
      // 16 components per step, added in their order: what two steps of eight do, with
      // independent work for the processor while each group waits for its results.
      constexpr int groups = 16 / lane_width<V>;
      for (; j + 15 <= below; j += 16) {
        V out[groups];
        lower_terms<V, groups, true>(freq, intensity, slope_factor, point, floored, j, out);
        if constexpr (lane_width<V> == 4) upper.template some_steps<upper_steps_per_lower_step>();
        for (int g = 0; g < groups; ++g) acc[g % n] += out[g];
      }
    }
    for (; j + 7 <= below; j += 8) {
      V out[n];
      lower_terms<V, n, true>(freq, intensity, slope_factor, point, floored, j, out);
      for (int g = 0; g < n; ++g) acc[g] += out[g];
    }
    if constexpr (n == 2) {
      low[0] = acc[0];
      low[1] = acc[1];
    } else {
      low[0] = low_half(acc[0]);
      low[1] = high_half(acc[0]);
    }
  }
  // The rest (at most seven), group of four by group of four, the last one masked past the
  // last component below; eight-wide, both groups' terms at once, each added as its own.
  const lanes4 index = {1.0, 2.0, 3.0, 4.0};
  if constexpr (lane_width<V> == 8) {
    if (j <= below) {
      V out[1];
      lower_terms<V, 1, false>(freq, intensity, slope_factor, point, floored, j, out);
      low[0] += (index + (j - 1)) <= static_cast<double>(below) ? low_half(out[0]) : lanes4{};
      if (j + 4 <= below) low[0] += (index + (j + 3)) <= static_cast<double>(below) ? high_half(out[0]) : lanes4{};
    }
  } else {
    for (; j <= below; j += 4) {
      lanes4 out[1];
      lower_terms<lanes4, 1, false>(freq, intensity, slope_factor, point, floored, j, out);
      low[0] += (index + (j - 1)) <= static_cast<double>(below) ? out[0] : lanes4{};
    }
  }
  return sum_lanes(low[0] + low[1]);
}

// Excitation at every grid point from the components (n >= 1): table weights above the
// centre over the dense intensities, level-dependent weights below it over the components.
template <class V>
[[gnu::always_inline]] inline void excitation_kernel(const analysis_plan& plan, analysis_scratch& s, int n)
{
  const double* dense = s.dense.data() + dense_offset;
  // The slope of every lower side lies above its floor when the smallest slope factor does
  // so at the lowest point, whose p51 is the smallest.
  // (A minimum is the same in any order: lanes of V, then the lanes and the last ones.)
  constexpr int width = lane_width<V>;
  const double* factor = s.comp_slope_factor.data();
  double smallest_factor = factor[1];
  int j = 1;
  if (n >= width) {
    V least = load_lanes<V>(factor + 1);
    for (j = 1 + width; j + width - 1 <= n; j += width) {
      const V x = load_lanes<V>(factor + j);
      least = x < least ? x : least;
    }
    for (int l = 0; l < width; ++l) smallest_factor = std::min(smallest_factor, least[l]);
  }
  for (; j <= n; ++j) smallest_factor = std::min(smallest_factor, factor[j]);
  const bool floored = plan.p0[1] * smallest_factor < min_slope * (1.0 + 1e-9);
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const int first = plan.first_up[ii];
    const int count = plan.up_count[ii];
    const double* w = plan.up_weight.data() + plan.up_offset[ii];
    const int below = s.below[static_cast<std::size_t>(first)];
    const int upper_components = s.below[static_cast<std::size_t>(first + count)] - below;
    double upper = 0.0;
    upper_sum<V> dense_upper;
    if (8 * upper_components < count) {
      // Few components among the bins: their weights one by one.
      double up1 = 0.0;
      double up2 = 0.0;
      int j = below + 1;
      for (; j + 1 <= below + upper_components; j += 2) {
        up1 += w[s.comp_bin[static_cast<std::size_t>(j)] - first] * s.comp_intensity[static_cast<std::size_t>(j)];
        up2 += w[s.comp_bin[static_cast<std::size_t>(j + 1)] - first] * s.comp_intensity[static_cast<std::size_t>(j + 1)];
      }
      if (j <= below + upper_components)
        up1 += w[s.comp_bin[static_cast<std::size_t>(j)] - first] * s.comp_intensity[static_cast<std::size_t>(j)];
      upper = up1 + up2;
    } else {
      // All bins, in the lower side's pass.
      dense_upper.w = w;
      dense_upper.x = dense + first;
      dense_upper.count = count;
    }

    const double lower = floored ? lower_side<true, V>(plan, s, ii, below, dense_upper)
                                 : lower_side<false, V>(plan, s, ii, below, dense_upper);
    if (dense_upper.count > 0) upper = dense_upper.finish();
    const double e = lower + upper;
    s.excitation[ii] = e < excitation_floor ? excitation_floor : e;
  }
}

void excitation_baseline(const analysis_plan& plan, analysis_scratch& s, int n) { excitation_kernel<lanes4>(plan, s, n); }
#if KADMIRE_WIDE_COPIES
KADMIRE_TARGET_AVX2 __attribute__((optimize("schedule-insns", "sched-pressure"))) void excitation_avx2(const analysis_plan& plan, analysis_scratch& s, int n)
{
  excitation_kernel<lanes4>(plan, s, n);
}
KADMIRE_TARGET_AVX512 void excitation_avx512(const analysis_plan& plan, analysis_scratch& s, int n)
{
  excitation_kernel<lanes8>(plan, s, n);
}
#endif

}  // namespace

void excitation_fast(const analysis_plan& plan, analysis_scratch& s, int n)
{
#if KADMIRE_WIDE_COPIES
  if (plan.kernels == kernel_copy::avx512) return excitation_avx512(plan, s, n);
  if (plan.kernels == kernel_copy::avx2) return excitation_avx2(plan, s, n);
#endif
  excitation_baseline(plan, s, n);
}

// compute_sp_loud with the silent background, from the plan's per-point constants. The powers
// are taken four points at a time (lane_pow, a few units in the last place, where the formula
// amplifies errors some tenfold at most), except f(etot) below the masked threshold: there
// f(etot) - f(en) cancels up to some 2e4-fold when es is small, and the power is the plain
// model's.
namespace {

[[gnu::always_inline]] inline void sp_loud_kernel(const analysis_plan& plan, const analysis_scratch& s,
                                                  std::span<double> sp_loud)
{
  const double en = silent_excitation;
  const double* excitation = s.excitation.data();
  alignas(32) std::array<double, padded_points> f_etot, ratio_term, below_term;
  for (int i = 1; i <= excitation_points; i += 4) {
    const lanes4 es = load4(excitation + i);
    const lanes4 etot = es + en;
    const lanes4 ethrn = load4(plan.point_ethrn.data() + i);
    const lanes4 f = lane_pow(load4(plan.point_gain.data() + i) * etot + load4(plan.point_a.data() + i),
                              load4(plan.point_alpha.data() + i));
    const lanes4 ratio = lane_pow(ethrn / es, threshold_ratio_exponent);
    const lanes4 below = lane_pow(2.0 * es / (es + ethrn), below_threshold_exponent);
    std::memcpy(f_etot.data() + i, &f, sizeof f);
    std::memcpy(ratio_term.data() + i, &ratio, sizeof ratio);
    std::memcpy(below_term.data() + i, &below, sizeof below);
  }
  for (int r = 1; r < sp_loud_first_row; ++r) sp_loud[static_cast<std::size_t>(r)] = 0.0;
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const auto r = static_cast<std::size_t>(i + sp_loud_first_row - 1);
    const analysis_plan::point_constants& pc = plan.point[ii];
    const double es = excitation[i];
    sp_loud[r] = 0.0;
    const bool audible = es > pc.es_audible_high   ? true
                         : es < pc.es_audible_low ? false
                                                  : 10.0 * std::log10(es) > pc.thrq_db - inaudible_margin_db;
    if (!audible) continue;
    const double etot = es + en;
    sp_loud_powers powers{f_etot[ii], ratio_term[ii], below_term[ii]};
    if (es < pc.terms.ethrn) powers.f_etot = std::pow(plan.point_gain[ii] * etot + plan.point_a[ii], plan.point_alpha[ii]);
    const double value = sp_loud_value(pc.terms, es, etot, powers);
    sp_loud[r] = value;
  }
}

void sp_loud_baseline(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud)
{
  sp_loud_kernel(plan, s, sp_loud);
}
#if KADMIRE_WIDE_COPIES
KADMIRE_TARGET_AVX2 void sp_loud_avx2(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud)
{
  sp_loud_kernel(plan, s, sp_loud);
}
KADMIRE_TARGET_AVX512 void sp_loud_avx512(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud)
{
  sp_loud_kernel(plan, s, sp_loud);
}
#endif

}  // namespace

void sp_loud_fast(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud)
{
#if KADMIRE_WIDE_COPIES
  if (plan.kernels == kernel_copy::avx512) return sp_loud_avx512(plan, s, sp_loud);
  if (plan.kernels == kernel_copy::avx2) return sp_loud_avx2(plan, s, sp_loud);
#endif
  sp_loud_baseline(plan, s, sp_loud);
}

void analyse_block_fast(const analysis_plan& plan, analysis_scratch& scratch, std::span<const int16_t> sig_block,
                        std::span<double> sp_loud)
{
  assert(sig_block.size() > buffer_samples && sp_loud.size() > sp_loud_rows);
  spectrum_intensities(plan, scratch, sig_block.data());
  const int n = select_components_fast(plan, scratch);
  if (n > 0) {
    erb_levels_fast(plan, scratch, n);
    excitation_fast(plan, scratch, n);
  } else {
    for (int i = 1; i <= excitation_points; ++i) scratch.excitation[static_cast<std::size_t>(i)] = excitation_floor;
  }
  sp_loud_fast(plan, scratch, sp_loud);
}
