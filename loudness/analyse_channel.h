// Channel analysis: one channel's samples to its specific-loudness matrix, one column per ms.
#pragma once

#include "loudness/excitation.h"
#include "loudness/specific_loudness.h"
#include "loudness/band_levels.h"
#include "numeric/vectors.h"

#include <cstdio>
#include <string>

// Reads the channel from sig_stream (16-bit little-endian samples at 32000 Hz, positioned at
// the first sample; sig_name is for messages) and stores the specific loudness of the block at
// b ms in column b + 1 of matrix (rows 1..156, columns 1..nframes), for 0 <= b < nframes.
// cal_level (dB SPL) is the level of a full-scale sinusoid, calib_scale a linear scale,
// discard_db the range kept below each block's maximum; with end_given no block after end_ms
// is analysed. Reads the globals verbose and nframes. Silence gives zeros; a read error ends
// the program with status 1. With verbose set this is analyse_channel_reference with all its
// diagnostic lines; otherwise the fast analysis on every processor the process may use.
void analyse_channel(int channel, const std::string& sig_name, std::FILE* sig_stream, double cal_level,
                     double calib_scale, double discard_db, int end_ms, int end_given, dmatrix& matrix);

// The plain model, one block after the other on one thread: the channel is read 32 samples
// at a time into a sliding 2048-sample buffer, every block from -31 to the end of the flush
// (64 blocks after the last sample) is analysed with the per-block routines, and with verbose
// set every step prints its lines. Same arguments and columns as analyse_channel.
void analyse_channel_reference(int channel, const std::string& sig_name, std::FILE* sig_stream, double cal_level,
                               double calib_scale, double discard_db, int end_ms, int end_given, dmatrix& matrix);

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
// block number, used only in a verbose message. dbmax is the level of a full-scale sinusoid.
void analyse_block_plain(plain_block_work& w, double dbmax, double discard_db, long block);
