// The per-block loudness model rearranged for speed (the stream runs its blocks on its
// workers). Its columns agree with those of the plain per-block routines
// (spectrum, components, excitation, specific loudness) to rounding.
#pragma once

#include "model/specific_loudness.h"
#include "dsp/fft_lanes.h"
#include "dsp/kernel_build.h"
#include "dsp/lanes.h"
#include "dsp/vectors.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// Everything of one channel's analysis that does not depend on the block: windows, bin
// constants, filter shapes and the parameters of every grid point. Built once per channel,
// read-only afterwards, shared by all threads.
struct analysis_plan {
  // The copy of the block kernels that runs (see dsp/kernel_build.h): the widest the
  // processor has, or the one KADMIRE_KERNELS names. Every copy gives the same columns.
  kernel_copy kernels = kernel_copy::baseline;
  double dbmax = 0.0;       // level of a full-scale sinusoid, dB SPL
  double discard_db = 0.0;  // components kept within this range of the block's maximum

  // Spectrum: the four long windows (2048..256 points) in the lanes of one transform, the two
  // short ones (128, 64) in lanes 0 and 1 of another, and again in its lanes 2 and 3 for the
  // next block; the row of the band table that supplies each bin (rows 4 and 5 from bin
  // first_short_bin on come from the short transform).
  real_fft_plan fft, fft_short;
  // The long windows are kept in the order of the transform's data after its bit reversal:
  // element q holds the window's value at position reversed_pos[q] (each block's window
  // products are written in that order, so the windows are read in order, not scattered).
  lane_vector<lanes4> window_long_reversed;  // [1..2048]
  lane_vector<lanes4> window_short;          // [1..2048]
  // The AVX-512 copy transforms all six windows of a block in one pass of eight lanes: the
  // four long windows in lanes 0..3, the two short ones in lanes 4 and 5, lanes 6 and 7 zero.
  lane_vector<lanes8> window_all_reversed;   // [1..2048], in the order above
  std::vector<std::uint16_t> reversed_pos;   // [1..2048]: the sample's position of element q
  int first_short_bin = 0;
  std::array<int, 1025> bin_row{};   // row of the band table, 0..5
  std::array<double, 6> corr_db{};   // 10 log10(2048 / L) of each row
  std::array<double, 6> level_to_intensity{};  // 10^((corr + dbmax + 3.32) / 10) of each row
  std::array<double, 1025> bin_level_to_intensity{};  // that of each bin's row

  // Symmetric filter of each bin k = 3..959, centred on it, for a component d bins away: the
  // weight (1 + a d) q^d. Per bin, the step Q = q^span and the factors of the Horner sums (span
  // distances in groups of four at erb_chains k .. erb_chains k + erb_chains - 1).
  std::vector<double> erb_step;
  lane_vector<lanes4> erb_weight_a, erb_weight_b;
  // The same for the components of a group of bins 8 c .. 8 c + 7 side by side: at
  // ((c span + r - 1) 2 + f) 8 + k - 8 c the factor f (0: a, 1: b) of distance r of bin k, so
  // that a group's factors of one distance are contiguous and a group's are together; the
  // upper reach of each bin (as a double, to compare with distances lane by lane), and for each
  // group its steps with terms below, with terms above, and with every upper term kept (the
  // steps below `unmasked`).
  std::vector<double> erb_group_weight;
  std::vector<double> erb_upper_reach;
  struct erb_group_steps {
    int lower, upper, unmasked;
  };
  std::vector<erb_group_steps> erb_groups;

  // Excitation grid: centre and slope at 51 dB per point; the upper
  // side (component at or above the centre) has level-independent weights, stored per point
  // for its bins first_up..first_up + up_count - 1.
  std::array<double, 151> fc_hz{}, p0{};
  // The lower side's factors of the exponent at each point: log2 e / fc, and p0 times it.
  std::array<double, 151> lower_scale{}, lower_slope_scale{};
  std::array<int, 151> first_up{}, up_count{}, up_offset{};
  std::vector<double> up_weight;

  // Specific loudness: the parameters of every point with the silent background's
  // excitation (1e-10) folded in, and copies of those the lanes read, padded to 156 points.
  struct point_constants {
    double thrq_db, es_audible_low, es_audible_high;
    sp_loud_terms terms;
  };
  std::array<point_constants, 151> point{};
  std::array<double, 156> point_gain{}, point_a{}, point_alpha{}, point_ethrn{};
};

// The plan of a channel whose full-scale sinusoid stands for dbmax dB SPL.
analysis_plan make_analysis_plan(double dbmax, double discard_db);

// The working arrays of one thread, allocated once and reused for every block.
struct analysis_scratch {
  lane_vector<lanes4> fft_long;
  lane_vector<lanes4> fft_short;
  lane_vector<lanes8> fft_all;  // the AVX-512 copy's transform, made on its first block
  std::vector<double> bin_intensity;  // [1..1024] approximate 10^(level / 10); 0 for a zero bin
  std::vector<double> bin_amplitude;  // [1..1024] the argument of the plain model's log10
  // The short-window bins of the block after the last one analysed, and the samples of its
  // short windows they come from (next_ready: they are there).
  std::vector<double> next_intensity, next_amplitude;
  std::array<int16_t, 128> next_samples{};
  bool next_ready = false;
  double next_dbmax = 0.0;  // the calibration they were computed for: another plan cannot use them
  std::vector<double> dense;          // component intensities at their bins, zero elsewhere, padded
  std::vector<double> dense_reversed; // the same in reverse order
  std::vector<int> comp_bin;          // [1..ncomps]
  std::vector<double> comp_freq_hz, comp_intensity, comp_erb_sum;  // [1..ncomps], padded
  std::vector<double> comp_slope_factor;  // [1..ncomps], padded: lower slopes p51(fc) times this
  std::vector<int> below;             // [1..1025] number of components in bins below b
  std::vector<double> excitation;     // [1..150], padded
};

analysis_scratch make_analysis_scratch();

// One block: sig_block[1..2048] (newest sample at 2048) with the silent background, into
// sp_loud[1..156] (sones per Cam; rows 1..6 zero), as block_spectra, select_components,
// component_erb_levels, excitation_pattern and compute_sp_loud give it. Silence gives zeros.
// The scratch keeps the short-window bins of the block 32 samples later, which the next call
// uses if its block is that one: blocks analysed in order with one scratch are faster, and any
// order gives the same columns.
void analyse_block_fast(const analysis_plan& plan, analysis_scratch& scratch, std::span<const int16_t> sig_block,
                        std::span<double> sp_loud);

// The stages of analyse_block_fast in their order, for the tests and the benchmarks. Each reads
// what the one before left in the scratch arrays.
// The six windowed transforms of sig[1..2048] and the intensity of every component bin.
void spectrum_intensities(const analysis_plan& plan, analysis_scratch& s, const int16_t* sig);
// The components as select_components keeps them; returns their number.
int select_components_fast(const analysis_plan& plan, analysis_scratch& s);
// The ERB level less 51 dB of each of the n components (n >= 1).
void erb_levels_fast(const analysis_plan& plan, analysis_scratch& s, int n);
// The excitation pattern from the n components (n >= 1).
void excitation_fast(const analysis_plan& plan, analysis_scratch& s, int n);
// The specific loudness of the excitation pattern with the silent background.
void sp_loud_fast(const analysis_plan& plan, const analysis_scratch& s, std::span<double> sp_loud);
