// The per-block loudness model rearranged for speed, and its multi-threaded channel driver.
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
//   component d bins away is (1 + a d) q^d, with the powers of q by repeated multiplication;
//   the terms below and above the centre share their weight;
// - excitation: weights of components at or above a filter's centre come from a table; below
//   it they depend on the component's level and need an exponential each, computed four at
//   a time;
// - specific loudness: the plain formulas with every per-point constant computed beforehand.
//
// Summation order, the power recurrence and the exponential and logarithm of numeric/lanes.h
// change results only in their last bits (about 1e-14 relative).
#include "loudness/fast_analysis.h"

#include "loudness/excitation.h"
#include "loudness/specific_loudness.h"
#include "loudness/band_levels.h"
#include "numeric/kernel_build.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

// No fused multiply-adds: every processor then gives the same results, and the parts that
// mirror the plain model (transforms, upper filter weights, specific loudness) give its results
// exactly.
KADMIRE_NO_FUSED_MULTIPLY_ADDS

#define FAST_KERNEL_CLONES KADMIRE_KERNEL_CLONES

namespace {

constexpr double sample_scale = 0.000030517578125;  // 2^-15
// Bins 1 and 2 are never components, bins above 959 belong to no band.
constexpr int first_component_bin = 3;
constexpr int last_component_bin = 959;
// Dense arrays over the bins run from bin -1024 to bin 2047: far enough on both sides for the
// widest filter (957 bins) and the last group of eight.
constexpr int dense_offset = 1024;
constexpr int dense_size = 3072 + 16;
constexpr int reversed_origin = 2047;  // dense_reversed[reversed_origin - b] holds bin b
// Relative margin around a selection threshold within which the plain dB level decides.
// The intensities here agree with 10^(level / 10) of the plain levels to about 1e-14.
constexpr double decision_margin = 1e-10;
constexpr double ten_over_ln10 = 4.3429448190325182765;
// The background is silent: its excitation is at the floor everywhere.
constexpr double silent_excitation = excitation_floor;
constexpr double min_slope = 0.01;
constexpr double max_deviation = 2.0;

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
  return amplitude > 0.0 ? 20.0 * std::log10(amplitude) + corr_db + dbmax + 3.32 : zero_magnitude_db;
}

}  // namespace

// ---- the plan ----

analysis_plan make_analysis_plan(double dbmax, double discard_db)
{
  analysis_plan plan;
  plan.dbmax = dbmax;
  plan.discard_db = discard_db;

  // Spectrum.
  const band_table bands = make_band_table();
  const std::vector<double> hann = hann_window();
  plan.fft = make_real_fft_plan(buffer_samples);
  plan.window_long.assign(buffer_samples + 1, lanes4{});
  plan.window_short.assign(buffer_samples + 1, lanes2{});
  for (int r = 0; r < 6; ++r) {
    const band_row& row = bands[static_cast<std::size_t>(r)];
    for (int i = 1; i <= row.fft_len; ++i) {
      const int p = row.first_pos + i - 1;
      const double w = hann[static_cast<std::size_t>(1 + row.stride * (i - 1))];
      if (r < 4) {
        plan.window_long[static_cast<std::size_t>(p)][r] = w;
      } else {
        plan.window_short[static_cast<std::size_t>(p)][r - 4] = w;
      }
    }
    for (int k = row.first_bin; k <= row.last_bin; ++k) plan.bin_row[static_cast<std::size_t>(k)] = r;
    const double corr_db = 10.0 * std::log10(static_cast<double>(buffer_samples) / row.fft_len);
    plan.corr_db[static_cast<std::size_t>(r)] = corr_db;
    plan.level_to_intensity[static_cast<std::size_t>(r)] = std::pow(10.0, (corr_db + dbmax + 3.32) / 10.0);
  }
  assert(bands.back().last_bin == last_component_bin);

  // Symmetric filters centred on the bins: g = d / (k - 1) for a component d bins away.
  plan.erb_a.assign(spectrum_bins + 1, 0.0);
  plan.erb_power_start.assign(4 * (spectrum_bins + 1), lanes4{});
  plan.erb_power_step.assign(spectrum_bins + 1, 0.0);
  for (int k = first_component_bin; k <= last_component_bin; ++k) {
    const double fc_hz = (k - 1) * bin_spacing_hz;
    const double a = p51(fc_hz) / (k - 1);
    const auto kk = static_cast<std::size_t>(k);
    plan.erb_a[kk] = a;
    for (int d = 1; d <= 16; ++d) plan.erb_power_start[4 * kk + static_cast<std::size_t>((d - 1) / 4)][(d - 1) % 4] = std::exp(-a * d);
    plan.erb_power_step[kk] = std::exp(-16.0 * a);
  }

  // Excitation grid and the upper-side weights, with the plain model's own arithmetic.
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const double fc_hz = cam_to_hz(first_point_cam + point_step_cam * (i - 1));
    const double p0 = p51(fc_hz);
    plan.fc_hz[ii] = fc_hz;
    plan.p0[ii] = p0;
    plan.slope_per_db[ii] = 0.35 * (p0 * 0.033111166);
    plan.first_up[ii] = last_component_bin + 1;
    plan.up_offset[ii] = static_cast<int>(plan.up_weight.size());
    int count = 0;
    for (int b = first_component_bin; b <= last_component_bin; ++b) {
      const double g = ((b - 1) * bin_spacing_hz - fc_hz) / fc_hz;
      if (g > max_deviation) break;
      if (g < 0.0) continue;
      double p = p0;
      if (p < min_slope) p = min_slope;
      const double pg = p * std::fabs(g);
      if (count == 0) plan.first_up[ii] = b;
      plan.up_weight.push_back((1.0 + pg) * std::exp(-pg));
      ++count;
    }
    plan.up_count[ii] = count;
  }
  // Room for the last group of four read past the end.
  plan.up_weight.resize(plan.up_weight.size() + 8, 0.0);

  // Specific loudness: the parameters of compute_sp_loud at each point, the background's
  // excitation at its floor.
  constexpr double thrq_high_db = 3.63;
  const double en = silent_excitation;
  for (int i = 1; i <= excitation_points; ++i) {
    const double fc_hz = plan.fc_hz[static_cast<std::size_t>(i)];
    double thrq = thrq_high_db;
    double gain = 1.0;
    double alpha = 0.2;
    double a = 2.0 * std::pow(10.0, 0.363);
    if (fc_hz <= 500.0) {
      thrq = thrq_db(fc_hz);
      gain = 1.0 / std::pow(10.0, (thrq - thrq_high_db) / 10.0);
      alpha = alpha_of_g(10.0 * std::log10(gain));
      a = a_factor(alpha) * std::pow(10.0, 0.363);
    }
    const double ethrq = std::pow(10.0, thrq / 10.0);
    const double ethrn = k_factor(fc_hz / 1000.0) * en + ethrq;
    const double q = gain * ethrq;
    const double audible = std::pow(10.0, (thrq - 30.0) / 10.0);
    analysis_plan::point_constants& pc = plan.point[static_cast<std::size_t>(i)];
    pc.thrq_db = thrq;
    pc.es_audible_low = audible * (1.0 - 1e-9);
    pc.es_audible_high = audible * (1.0 + 1e-9);
    pc.gain = gain;
    pc.alpha = alpha;
    pc.a = a;
    pc.ethrn = ethrn;
    pc.en_plus_ethrn = en + ethrn;
    pc.a_alpha = std::pow(a, alpha);
    pc.qa_alpha = std::pow(q + a, alpha);
    pc.f_en = std::pow(gain * en + a, alpha);
    pc.f_en_ethrn = std::pow(gain * (en + ethrn) + a, alpha);
    pc.sqrt_en = std::sqrt(en);
    pc.sqrt_en_ethrn = std::sqrt(en + ethrn);
  }
  return plan;
}

analysis_scratch make_analysis_scratch()
{
  analysis_scratch s;
  s.fft_long.assign(buffer_samples + 1, lanes4{});
  s.fft_short.assign(buffer_samples + 1, lanes2{});
  s.bin_intensity = dvector(1, spectrum_bins);
  s.bin_amplitude = dvector(1, spectrum_bins);
  s.dense = dvector(0, dense_size);
  s.dense_reversed = dvector(0, dense_size);
  s.comp_bin.assign(spectrum_bins + 1, 0);
  s.comp_freq_hz = dvector(1, spectrum_bins + 8);
  s.comp_intensity = dvector(1, spectrum_bins + 8);
  s.comp_erb_sum = dvector(1, spectrum_bins + 8);
  s.comp_erb_less_51 = dvector(1, spectrum_bins + 8);
  s.below.assign(spectrum_bins + 2, 0);
  s.excitation = dvector(1, excitation_points);
  return s;
}

// ---- one block ----

namespace {

// The six windowed transforms of the block and the intensity of every component bin.
FAST_KERNEL_CLONES
void spectrum_intensities(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig)
{
  lanes4* wide = s.fft_long.data();
  lanes2* narrow = s.fft_short.data();
  const lanes4* wl = plan.window_long.data();
  const lanes2* ws = plan.window_short.data();
  // The plain model's window product: sample times window value, then times 2^-15.
  for (int p = 1; p <= buffer_samples; ++p) {
    const double x = sig[p];
    wide[p] = x * wl[p] * sample_scale;
    narrow[p] = x * ws[p] * sample_scale;
  }
  real_fft_lanes(plan.fft, s.fft_long);
  real_fft_lanes(plan.fft, s.fft_short);

  const double n_squared = static_cast<double>(buffer_samples) * buffer_samples;
  for (int k = first_component_bin; k <= last_component_bin; ++k) {
    const int row = plan.bin_row[static_cast<std::size_t>(k)];
    double re, im;
    if (row < 4) {
      re = wide[2 * k - 1][row];
      im = wide[2 * k][row];
    } else {
      re = narrow[2 * k - 1][row - 4];
      im = narrow[2 * k][row - 4];
    }
    const double magnitude = std::sqrt(2.0 * (re * re + im * im) / n_squared);
    const double amplitude = 1.41421356274619 * magnitude;
    s.bin_amplitude[static_cast<std::size_t>(k)] = magnitude > 0.0 ? amplitude : 0.0;
    s.bin_intensity[static_cast<std::size_t>(k)] =
        magnitude > 0.0 ? amplitude * amplitude * plan.level_to_intensity[static_cast<std::size_t>(row)] : 0.0;
  }
}

// The plain dB level of bin k.
double bin_level_db(const analysis_plan& plan, const analysis_scratch& s, int k)
{
  const int row = plan.bin_row[static_cast<std::size_t>(k)];
  return plain_level_db(s.bin_amplitude[static_cast<std::size_t>(k)], plan.corr_db[static_cast<std::size_t>(row)],
                        plan.dbmax);
}

// The components of the block, as select_components keeps them: into the component arrays,
// the dense arrays and the counts below each bin. Returns their number.
int select_components_fast(const analysis_plan& plan, analysis_scratch& s)
{
  const double* intensity = s.bin_intensity.data();
  double max_intensity = 0.0;
  for (int k = first_component_bin; k <= last_component_bin; ++k) max_intensity = std::max(max_intensity, intensity[k]);

  // The maximum level exactly as the plain scan finds it (starting from -200 dB): only bins
  // whose intensity is within the margin of the largest can hold it.
  double threshold_db = 0.0;
  bool any = false;
  if (max_intensity > 0.0) {
    double max_db = zero_magnitude_db;
    const double candidate = max_intensity * (1.0 - decision_margin);
    for (int k = first_component_bin; k <= last_component_bin; ++k) {
      if (intensity[k] >= candidate) max_db = std::max(max_db, bin_level_db(plan, s, k));
    }
    if (max_db >= lowest_component_db) {
      any = true;
      threshold_db = max_db - plan.discard_db;
      if (threshold_db < lowest_component_db) threshold_db = lowest_component_db;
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
  for (int j = n + 1; j <= n + 8; ++j) {
    s.comp_freq_hz[static_cast<std::size_t>(j)] = 0.0;
    s.comp_intensity[static_cast<std::size_t>(j)] = 0.0;
    s.comp_erb_less_51[static_cast<std::size_t>(j)] = 0.0;
    s.comp_erb_sum[static_cast<std::size_t>(j)] = 1.0;
  }
  return n;
}

// ERB level of every component less 51 dB: 10 log10 of the sum over the components within
// 3 fc of it, weighted by the symmetric 51-dB filter centred on it. Sixteen distances are
// summed per step in four independent chains, each with its own powers of q and its own
// linear factor 1 + a d (kept up to date by adding 16 a).
FAST_KERNEL_CLONES
void erb_levels_fast(const analysis_plan& plan, analysis_scratch& s, int n)
{
  const double* dense = s.dense.data() + dense_offset;
  double* reversed = s.dense_reversed.data();
  for (int b = first_component_bin; b <= last_component_bin; ++b) reversed[reversed_origin - b] = dense[b];

  for (int j = 1; j <= n; ++j) {
    const int k = s.comp_bin[static_cast<std::size_t>(j)];
    const auto kk = static_cast<std::size_t>(k);
    const double a = plan.erb_a[kk];
    // The upper side ends at 3 fc (d = 2 (k - 1)) or at the last component bin; the lower side
    // at bin 3. Beyond either end the dense arrays hold zeros, except above 3 fc when that lies
    // below bin 959: there the last step is masked.
    const int upper_reach = std::min(last_component_bin - k, 2 * (k - 1));
    const int reach = std::max(k - first_component_bin, upper_reach);
    const double* lower = reversed + (reversed_origin - k + 1);  // lower[d - 1] = bin k - d
    const double* upper = dense + (k + 1);                        // upper[d - 1] = bin k + d
    const lanes4* start = plan.erb_power_start.data() + 4 * kk;
    lanes4 power[4] = {start[0], start[1], start[2], start[3]};
    lanes4 linear[4];
    lanes4 acc[4] = {};
    for (int c = 0; c < 4; ++c) {
      const lanes4 d = {4.0 * c + 1.0, 4.0 * c + 2.0, 4.0 * c + 3.0, 4.0 * c + 4.0};
      linear[c] = 1.0 + a * d;
    }
    const double step = plan.erb_power_step[kk];
    const double linear_step = 16.0 * a;
    const int steps = (reach + 15) / 16;
    for (int g = 0; g < steps - 1; ++g) {
      const int at = 16 * g;
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        acc[c] += (linear[c] * power[c]) * (load4(lower + at + 4 * c) + load4(upper + at + 4 * c));
        power[c] *= step;
        linear[c] += linear_step;
      }
    }
    {
      const int at = 16 * (steps - 1);
      const double limit = upper_reach;
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const double d0 = at + 4 * c;
        const lanes4 d = {d0 + 1.0, d0 + 2.0, d0 + 3.0, d0 + 4.0};
        const lanes4 up = load4(upper + at + 4 * c);
        acc[c] += (linear[c] * power[c]) * (load4(lower + at + 4 * c) + (d <= limit ? up : lanes4{}));
      }
    }
    // The component's own term has weight 1.
    s.comp_erb_sum[static_cast<std::size_t>(j)] = dense[k] + sum_lanes((acc[0] + acc[1]) + (acc[2] + acc[3]));
  }

  double* sum = s.comp_erb_sum.data();
  double* less_51 = s.comp_erb_less_51.data();
  for (int j = 1; j <= n; j += 4) {
    const lanes4 level = lane_log(load4(sum + j)) * ten_over_ln10 - 51.0;
    std::memcpy(less_51 + j, &level, sizeof level);
  }
}

// Excitation at every grid point from the components (n >= 1): table weights above the
// centre over the dense intensities, level-dependent weights below it over the components.
FAST_KERNEL_CLONES
void excitation_fast(const analysis_plan& plan, analysis_scratch& s)
{
  const double* dense = s.dense.data() + dense_offset;
  const double* freq = s.comp_freq_hz.data();
  const double* intensity = s.comp_intensity.data();
  const double* less_51 = s.comp_erb_less_51.data();
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const int first = plan.first_up[ii];
    const int count = plan.up_count[ii];
    const double* w = plan.up_weight.data() + plan.up_offset[ii];
    const double* x = dense + first;
    lanes4 up1 = {};
    lanes4 up2 = {};
    int t = 0;
    for (; t + 8 <= count; t += 8) {
      up1 += load4(w + t) * load4(x + t);
      up2 += load4(w + t + 4) * load4(x + t + 4);
    }
    double upper = sum_lanes(up1 + up2);
    for (; t < count; ++t) upper += w[t] * x[t];

    const int below = s.below[static_cast<std::size_t>(first)];
    const double fc_hz = plan.fc_hz[ii];
    const double inverse_fc = 1.0 / fc_hz;
    const double p0 = plan.p0[ii];
    const double slope_per_db = plan.slope_per_db[ii];
    // g < 0 below the centre; the last group of four is masked past the last component below.
    const auto lower_term = [&](int j) __attribute__((always_inline)) {
      const lanes4 g = (load4(freq + j) - fc_hz) * inverse_fc;
      lanes4 p = p0 - slope_per_db * load4(less_51 + j);
      p = p < min_slope ? lanes4{} + min_slope : p;
      const lanes4 pg = p * -g;
      return (1.0 + pg) * lane_exp(-pg) * load4(intensity + j);
    };
    lanes4 low1 = {};
    lanes4 low2 = {};
    int j = 1;
    for (; j + 7 <= below; j += 8) {
      low1 += lower_term(j);
      low2 += lower_term(j + 4);
    }
    for (; j <= below; j += 4) {
      const lanes4 index = {1.0 * j, 1.0 * j + 1.0, 1.0 * j + 2.0, 1.0 * j + 3.0};
      const lanes4 term = lower_term(j);
      low1 += index <= static_cast<double>(below) ? term : lanes4{};
    }
    const lanes4 low = low1 + low2;
    const double e = sum_lanes(low) + upper;
    s.excitation[ii] = e < excitation_floor ? excitation_floor : e;
  }
}

// compute_sp_loud with the silent background, from the plan's per-point constants.
void sp_loud_fast(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud)
{
  constexpr double c_scale = 0.0631;
  const double c_high = c_scale / std::sqrt(1040000.0);
  const double en = silent_excitation;
  for (int r = 1; r < sp_loud_first_row; ++r) sp_loud[static_cast<std::size_t>(r)] = 0.0;
  for (int i = 1; i <= excitation_points; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const auto r = static_cast<std::size_t>(i + sp_loud_first_row - 1);
    const analysis_plan::point_constants& pc = plan.point[ii];
    const double es = s.excitation[ii];
    sp_loud[r] = 0.0;
    const bool audible = es > pc.es_audible_high   ? true
                         : es < pc.es_audible_low ? false
                                                  : 10.0 * std::log10(es) > pc.thrq_db - 30.0;
    if (!audible) continue;
    const double etot = es + en;
    const double ratio_term = std::pow(pc.ethrn / es, 0.3);
    double value;
    if (es >= pc.ethrn) {
      if (etot <= 1e10) {
        value = c_scale * ((std::pow(pc.gain * etot + pc.a, pc.alpha) - pc.a_alpha) -
                           (pc.f_en_ethrn - pc.qa_alpha) * ratio_term);
      } else {
        value = c_high * (std::sqrt(etot) - (pc.sqrt_en_ethrn - pc.qa_alpha + pc.a_alpha) * ratio_term);
      }
    } else {
      const double b = std::pow(2.0 * es / (es + pc.ethrn), 1.5);
      const double p = pc.qa_alpha - pc.a_alpha;
      if (etot <= 1e10) {
        value = c_scale * (std::pow(pc.gain * etot + pc.a, pc.alpha) - pc.f_en) * p / (pc.f_en_ethrn - pc.f_en) * b;
      } else {
        value = c_scale * (std::sqrt(etot) - pc.sqrt_en) * p / (pc.sqrt_en_ethrn - pc.sqrt_en) * b;
      }
    }
    sp_loud[r] = value;
  }
}

}  // namespace

void analyse_block_fast(const analysis_plan& plan, analysis_scratch& scratch, std::span<const int16_t> sig_block,
                        std::span<double> sp_loud)
{
  assert(sig_block.size() > buffer_samples && sp_loud.size() > sp_loud_rows);
  spectrum_intensities(plan, scratch, sig_block.data());
  const int n = select_components_fast(plan, scratch);
  if (n > 0) {
    erb_levels_fast(plan, scratch, n);
    excitation_fast(plan, scratch);
  } else {
    for (int i = 1; i <= excitation_points; ++i) scratch.excitation[static_cast<std::size_t>(i)] = excitation_floor;
  }
  sp_loud_fast(plan, scratch, sp_loud);
}
