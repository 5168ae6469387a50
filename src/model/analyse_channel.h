// The plain channel analysis: one channel held whole to its specific-loudness matrix, one
// column per ms, block after block, with every diagnostic line of the model.
#pragma once

#include "model/band_levels.h"
#include "model/excitation.h"
#include "model/specific_loudness.h"
#include "support/messages.h"
#include "dsp/vectors.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Everything the plain per-block model works in: the 2048-sample signal and background
// blocks (positions 1..2048), window and band tables, spectra and patterns.
struct plain_block_work {
  std::vector<int16_t> sig_block = svector(1, buffer_samples);
  std::vector<int16_t> bkg_block = svector(1, buffer_samples);
  std::vector<double> hann = hann_window();
  band_table bands = make_band_table();
  spectrum_work fft = make_spectrum_work();
  block_spectrum spectrum = make_block_spectrum();
  std::vector<double> erb_level = dvector(1, spectrum_bins);
  std::vector<double> sig_intensity = dvector(1, spectrum_bins);
  std::vector<double> bkg_intensity = dvector(1, spectrum_bins);
  std::vector<double> sig_excitation = dvector(1, excitation_points);
  std::vector<double> bkg_excitation = dvector(1, excitation_points);
  std::vector<double> sp_loud = dvector(1, sp_loud_rows);
};

// The plain per-block model on w.sig_block and w.bkg_block: spectrum, components, ERB levels,
// both excitations and the specific loudness into w.sp_loud (rows 1..156). block is the
// block number, used only in a diagnostic line. dbmax is the level of a full-scale sinusoid.
void analyse_block_plain(plain_block_work& w, double dbmax, double discard_db, long block,
                         const line_sink& diagnostics = {});

// The channel's samples (16-bit at 32000 Hz; sig_name for the diagnostic lines) enter a
// sliding 2048-sample buffer 32 at a time; every block from -31 to the end of the flush (64
// blocks after the last sample) is analysed, and block b (0 <= b < stored_blocks) is stored in
// column b + 1 of matrix (rows 1..156, at least that many columns). cal_level (dB SPL) is the
// level of a full-scale sinusoid, calib_scale a linear scale, discard_db the range kept below
// each block's maximum; with end_given no block after end_ms is analysed. Silence gives zeros.
void analyse_channel_reference(int channel, const std::string& sig_name, std::span<const int16_t> samples,
                               double cal_level, double calib_scale, double discard_db, int end_ms, int end_given,
                               int64_t nframes, dmatrix& matrix, const line_sink& diagnostics = {});
