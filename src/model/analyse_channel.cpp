// The plain channel analysis: one channel's samples to its specific-loudness matrix.
//
// The channel enters a sliding 2048-sample buffer 32 samples (1 ms) at a time; every block
// runs the spectrum, the component selection, the excitation patterns and the specific
// loudness of the sound at the buffer's centre. The model hears a signal in a background;
// here the background is always silent, so its buffer stays zero.
#include "model/analyse_channel.h"

#include "model/block_schedule.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// Positions 2017..2048 receive each block's new samples.
constexpr int first_new_pos = buffer_samples - block_step_samples + 1;

void print_header(const line_sink& d, int channel, const std::string& sig_name, double dbmax, double calib_scale,
                  double discard_db)
{
  emit(d, "\nchannel %1d calibration:\n", channel);
  emit(d, "dBmax: a full scale 16-bit 1k Hz sinusoid would give %.1f dB\n", dbmax);
  emit(d, "calib_scale %.3f   =   %.1f dB\n", calib_scale, 20.0 * std::log10(calib_scale));
  // Neither the signal nor the background samples are scaled.
  emit(d, "do_scale_sig  (0/1)  %1d,    do_scale_bkg (0/1) %1d\n", 0, 0);
  emit(d, "\nsig input file: %s\n", sig_name.c_str());
  emit(d, "Measuring loudness of signal file in quiet 2\n");
  emit(d, "all spectral components more than %.1f dB below the max are discarded\n", discard_db);
}

// Moves both buffers 32 samples towards position 1; positions 2017..2048 keep stale values.
void shift_blocks(plain_block_work& w)
{
  std::copy(w.sig_block.begin() + 1 + block_step_samples, w.sig_block.end(), w.sig_block.begin() + 1);
  std::copy(w.bkg_block.begin() + 1 + block_step_samples, w.bkg_block.end(), w.bkg_block.begin() + 1);
}

}  // namespace

void analyse_block_plain(plain_block_work& w, double dbmax, double discard_db, long block, const line_sink& diagnostics)
{
  block_spectra(w.sig_block, w.bkg_block, w.hann, w.bands, dbmax, w.fft, w.spectrum);
  const int ncomps = select_components(w.spectrum, discard_db, block, diagnostics);
  component_erb_levels(w.spectrum.freq_hz, w.spectrum.mix_db, ncomps, w.erb_level);
  for (int j = 1; j <= ncomps; ++j) {
    w.sig_intensity[j] = std::pow(10.0, w.spectrum.sig_db[j] / 10.0);
    w.bkg_intensity[j] = std::pow(10.0, w.spectrum.bkg_db[j] / 10.0);
  }
  excitation_pattern(w.sig_excitation, w.spectrum.freq_hz, w.sig_intensity, ncomps, w.erb_level);
  excitation_pattern(w.bkg_excitation, w.spectrum.freq_hz, w.bkg_intensity, ncomps, w.erb_level);
  compute_sp_loud(w.sig_excitation, w.bkg_excitation, w.sp_loud);
}

void analyse_channel_reference(int channel, const std::string& sig_name, std::span<const int16_t> samples,
                               double cal_level, double calib_scale, double discard_db, int end_ms, int end_given,
                               int64_t nframes, dmatrix& matrix, const line_sink& diagnostics)
{
  assert(matrix.row_low == 1 && matrix.row_high == sp_loud_rows && matrix.col_low == 1);
  plain_block_work w;  // zeroed buffers, window and band tables
  const double dbmax = cal_level - 20.0 * std::log10(calib_scale);
  const line_sink& d = diagnostics;
  if (d) {
    print_header(d, channel, sig_name, dbmax, calib_scale, discard_db);
    emit(d, "\nMonaural presentation\n\n");
  }
  // Never write past the matrix, whatever nframes says.
  const int64_t stored = std::min<int64_t>(stored_blocks(nframes, end_ms, false), matrix.col_high);

  // The 31 blocks before b = 0 fill the buffer and are analysed but not stored.
  long block = -32;
  std::size_t next_sample = 0;
  bool signal_ended = false;
  int flush_count = 0;
  while (flush_count < flush_blocks) {
    ++block;
    emit(d, "\nblock %ld\n", block);
    shift_blocks(w);
    if (end_given && block > end_ms) return;

    const bool ended_before = signal_ended;
    if (!signal_ended) {
      const std::size_t n = std::min<std::size_t>(block_step_samples, samples.size() - next_sample);
      for (std::size_t i = 0; i < n; ++i) w.sig_block[first_new_pos + i] = samples[next_sample + i];
      next_sample += n;
      if (n < block_step_samples) {
        emit(d, "\nEnd of signal file %s (%ld points read)\n", sig_name.c_str(), static_cast<long>(n));
        emit(d, "filling up with %ld zeros\n", static_cast<long>(block_step_samples - n));
        for (std::size_t p = first_new_pos + n; p <= buffer_samples; ++p) w.sig_block[p] = 0;
        signal_ended = true;
        emit(d, "\nFinished reading signal file, ready to flush 64 by 32 points out\n");
      }
    }
    if (ended_before) {
      for (int p = first_new_pos; p <= buffer_samples; ++p) w.sig_block[p] = 0;
    }
    if (signal_ended) ++flush_count;
    for (int p = first_new_pos; p <= buffer_samples; ++p) w.bkg_block[p] = 0;

    analyse_block_plain(w, dbmax, discard_db, block, d);

    if (block >= 0 && block < stored) {
      for (int r = 1; r <= sp_loud_rows; ++r) matrix(r, block + 1) = w.sp_loud[r];
    }
  }
}
