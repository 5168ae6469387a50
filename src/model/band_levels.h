// Multi-resolution short-term spectrum of one 1-ms block and selection of its components.
#pragma once

#include "support/messages.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// The analysis buffer: the 2048 most recent samples, position 2048 the newest.
constexpr int buffer_samples = 2048;
// Bins of the common spectrum grid, 15.625 Hz apart (32000 Hz / 2048).
constexpr int spectrum_bins = 1024;
constexpr double bin_spacing_hz = 15.625;
// Level of a bin whose magnitude is zero, and the lowest level a component may have.
constexpr double zero_magnitude_db = -200.0;
constexpr double lowest_component_db = -30.0;

// The model's calibration of a bin, for the plain and the fast spectrum: its amplitude is
// bin_amplitude_scale (not the exact root of 2) times its magnitude, and with the
// bin_level_offset_db offset a full-scale sinusoid comes out at dbmax.
constexpr double bin_amplitude_scale = 1.41421356274619;
constexpr double bin_level_offset_db = 3.32;
inline double level_of_bin_db(double amplitude, double corr_db, double dbmax)
{
  return amplitude > 0.0 ? 20.0 * std::log10(amplitude) + corr_db + dbmax + bin_level_offset_db : zero_magnitude_db;
}
// Components are kept down to discard_db below the block's largest level, never below
// lowest_component_db.
inline double selection_threshold_db(double max_db, double discard_db)
{
  const double threshold_db = max_db - discard_db;
  return threshold_db < lowest_component_db ? lowest_component_db : threshold_db;
}

// One FFT length of the analysis and the bins it supplies; positions and bins are 1-based.
struct band_row {
  int fft_len = 0;     // window length L in samples
  int stride = 0;      // step through the 2048-point Hann table, 2048 / L
  int first_pos = 0;   // buffer positions covered by the window
  int last_pos = 0;
  double edge_hz = 0;  // upper edge of the band
  int first_bin = 0;   // bins of the common grid taken from this length
  int last_bin = 0;
};
using band_table = std::array<band_row, 6>;

// FFT work arrays [1..2048] for the signal, the background and their mixture.
struct spectrum_work {
  std::vector<double> sig;
  std::vector<double> bkg;
  std::vector<double> mix;
};

// Spectra of one block [1..1024] in dB SPL and the bin frequencies in Hz. After
// select_components, positions 1..ncomps hold the selected components.
struct block_spectrum {
  std::vector<double> sig_db;
  std::vector<double> bkg_db;
  std::vector<double> mix_db;
  std::vector<double> freq_hz;
};

// The six FFT lengths from 2048 down to 64 samples, all centred between buffer positions
// 1024 and 1025, each with the bins of its frequency band; bins 960..1024 belong to none.
band_table make_band_table();

// hann[1..2048] = 0.5 (1 - cos(2 pi (i - 1) / 2047)); both end points are 0.
std::vector<double> hann_window();

// Zeroed work arrays and spectra of the sizes above, allocated once per analysis.
spectrum_work make_spectrum_work();
block_spectrum make_block_spectrum();

// data[1..n]: packed forward real FFT of n points (half-rate term already zeroed) whose
// nonzero samples came from a window of fft_len points. On return data[1..n/2] holds the
// level in dB SPL of each bin, dbmax the level of a full-scale sinusoid; -200 dB for zero.
void fft_to_levels(std::span<double> data, int n, double dbmax, int fft_len);

// Fills spectra (sig_db, bkg_db, mix_db, freq_hz over 1..1024) from the signal and background
// blocks [1..2048], each band from its own windowed FFT. Silence gives -200 dB everywhere.
void block_spectra(std::span<const int16_t> sig_block, std::span<const int16_t> bkg_block,
                   std::span<const double> hann, const band_table& bands, double dbmax,
                   spectrum_work& work, block_spectrum& spectra);

// Keeps the bins 3..1024 whose mixture level is within discard_db of the block's maximum and
// at least -30 dB, compacted in ascending frequency into positions 1..ncomps of the four
// arrays of spectra; returns ncomps (0 for silence). Prints its verbose lines; block is for them.
int select_components(block_spectrum& spectra, double discard_db, long block, const line_sink& diagnostics = {});
