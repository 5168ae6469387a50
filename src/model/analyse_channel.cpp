// The plain channel analysis: one channel's samples to its specific-loudness matrix.
//
// The channel is read 32 samples (1 ms) at a time, each block holding the 2048 samples the
// block schedule gives it (block_schedule.h, as the stream's blocks); every block runs the
// spectrum, the component selection, the excitation patterns and the specific loudness of the
// sound at its centre. The model hears a signal in a background; here the background is always
// silent, so its buffer stays zero.
#include "model/analyse_channel.h"

#include "model/block_schedule.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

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
  const int64_t stored = std::min<int64_t>(stored_blocks(nframes), matrix.col_high);

  // The 31 blocks before b = 0, whose last samples are the first of the channel, are analysed
  // but not stored; after the last sample come the 64 blocks that flush it out.
  const auto signal_samples = static_cast<int64_t>(samples.size());
  long block = -32;
  std::size_t next_sample = 0;
  bool signal_ended = false;
  int flush_count = 0;
  while (flush_count < flush_blocks) {
    ++block;
    emit(d, "\nblock %ld\n", block);
    if (end_given && block > end_ms) return;

    if (!signal_ended) {
      // The block's newest 32 samples: those read from the channel now.
      const std::size_t n = std::min<std::size_t>(block_step_samples, samples.size() - next_sample);
      next_sample += n;
      if (n < block_step_samples) {
        emit(d, "\nEnd of signal file %s (%ld points read)\n", sig_name.c_str(), static_cast<long>(n));
        emit(d, "filling up with %ld zeros\n", static_cast<long>(block_step_samples - n));
        signal_ended = true;
        emit(d, "\nFinished reading signal file, ready to flush 64 by 32 points out\n");
      }
    }
    if (signal_ended) ++flush_count;
    fill_block(w.sig_block, samples, 0, signal_samples, block);

    analyse_block_plain(w, dbmax, discard_db, block, d);

    if (block >= 0 && block < stored) {
      for (int r = 1; r <= sp_loud_rows; ++r) matrix(r, block + 1) = w.sp_loud[r];
    }
  }
}
