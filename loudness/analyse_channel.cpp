// Channel analysis: one channel's samples to its specific-loudness matrix, one column per ms.
//
// The channel enters a sliding 2048-sample buffer 32 samples (1 ms) at a time; every block
// runs the spectrum, the component selection, the excitation patterns and the specific
// loudness of the sound at the buffer's centre. The model hears a signal in a background;
// here the background is always silent, so its buffer stays zero.
#include "loudness/analyse_channel.h"

#include "driver/globals.h"
#include "loudness/excitation.h"
#include "loudness/fast_analysis.h"
#include "loudness/specific_loudness.h"
#include "loudness/band_levels.h"
#include "numeric/parallel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int block_step_samples = 32;  // 1 ms at 32000 Hz
// Positions 2017..2048 receive each block's new samples.
constexpr int first_new_pos = buffer_samples - block_step_samples + 1;
// After the last sample, zeros are pushed through the whole buffer: 64 blocks of 32.
constexpr int flush_blocks = buffer_samples / block_step_samples;


void print_header(int channel, const std::string& sig_name, double dbmax, double calib_scale, double discard_db)
{
  std::printf("\nchannel %1d calibration:\n", channel);
  std::printf("dBmax: a full scale 16-bit 1k Hz sinusoid would give %.1f dB\n", dbmax);
  std::printf("calib_scale %.3f   =   %.1f dB\n", calib_scale, 20.0 * std::log10(calib_scale));
  // Neither the signal nor the background samples are scaled.
  std::printf("do_scale_sig  (0/1)  %1d,    do_scale_bkg (0/1) %1d\n", 0, 0);
  std::printf("\nsig input file: %s\n", sig_name.c_str());
  std::printf("Measuring loudness of signal file in quiet 2\n");
  std::printf("all spectral components more than %.1f dB below the max are discarded\n", discard_db);
}

// Moves both buffers 32 samples towards position 1; positions 2017..2048 keep stale values.
void shift_blocks(plain_block_work& w)
{
  std::copy(w.sig_block.begin() + 1 + block_step_samples, w.sig_block.end(), w.sig_block.begin() + 1);
  std::copy(w.bkg_block.begin() + 1 + block_step_samples, w.bkg_block.end(), w.bkg_block.begin() + 1);
}

// Reads up to 32 samples into positions 2017..; returns how many whole samples were read.
// A read error ends the program.
int read_new_samples(plain_block_work& w, const std::string& sig_name, std::FILE* sig_stream)
{
  uint8_t bytes[2 * block_step_samples];
  const std::size_t got_bytes = std::fread(bytes, 1, sizeof bytes, sig_stream);
  if (got_bytes < sizeof bytes && std::ferror(sig_stream)) {
    std::fprintf(stderr, "\nsig file %s read error (ferror)\n", sig_name.c_str());
    end_run(1);
  }
  // A trailing odd byte is half a sample and is dropped.
  const int n = static_cast<int>(got_bytes / 2);
  for (int i = 0; i < n; ++i) {
    const auto raw = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    w.sig_block[first_new_pos + i] = static_cast<int16_t>(raw);
  }
  return n;
}


}  // namespace

void analyse_block_plain(plain_block_work& w, double dbmax, double discard_db, long block)
{
  block_spectra(w.sig_block, w.bkg_block, w.hann, w.bands, dbmax, w.fft, w.spectrum);
  const int ncomps = select_components(w.spectrum, discard_db, block);
  component_erb_levels(w.spectrum.freq_hz, w.spectrum.mix_db, ncomps, w.erb_level);
  for (int j = 1; j <= ncomps; ++j) {
    w.sig_intensity[j] = std::pow(10.0, w.spectrum.sig_db[j] / 10.0);
    w.bkg_intensity[j] = std::pow(10.0, w.spectrum.bkg_db[j] / 10.0);
  }
  excitation_pattern(w.sig_excitation, w.spectrum.freq_hz, w.sig_intensity, ncomps, w.erb_level);
  excitation_pattern(w.bkg_excitation, w.spectrum.freq_hz, w.bkg_intensity, ncomps, w.erb_level);
  compute_sp_loud(w.sig_excitation, w.bkg_excitation, w.sp_loud);
}

void analyse_channel(int channel, const std::string& sig_name, std::FILE* sig_stream, double cal_level,
                     double calib_scale, double discard_db, int end_ms, int end_given, dmatrix& matrix)
{
  // The diagnostics follow the plain model step by step, block after block.
  if (verbose) {
    analyse_channel_reference(channel, sig_name, sig_stream, cal_level, calib_scale, discard_db, end_ms, end_given,
                              matrix);
  } else {
    analyse_channel_fast(sig_name, sig_stream, cal_level, calib_scale, discard_db, end_ms, end_given, matrix,
                         usable_processors());
  }
}

void analyse_channel_reference(int channel, const std::string& sig_name, std::FILE* sig_stream, double cal_level,
                               double calib_scale, double discard_db, int end_ms, int end_given, dmatrix& matrix)
{
  assert(matrix.row_low == 1 && matrix.row_high == sp_loud_rows && matrix.col_low == 1 && matrix.col_high >= nframes);
  plain_block_work w;  // zeroed buffers, window and band tables
  const double dbmax = cal_level - 20.0 * std::log10(calib_scale);
  if (verbose) {
    print_header(channel, sig_name, dbmax, calib_scale, discard_db);
    std::printf("\nMonaural presentation\n\n");
  }
  // Never write past the matrix, whatever nframes says.
  const long stored_blocks = std::min<long>(nframes, matrix.col_high);

  // Block b describes the sound at b ms: its windows are centred between samples 32b - 1 and
  // 32b. The 31 blocks before b = 0 fill the buffer and are analysed but not stored.
  long block = -32;
  bool signal_ended = false;
  int flush_count = 0;
  while (flush_count < flush_blocks) {
    ++block;
    if (verbose) std::printf("\nblock %ld\n", block);
    shift_blocks(w);
    if (end_given && block > end_ms) return;

    bool ended_before = signal_ended;
    if (!signal_ended) {
      const int n = read_new_samples(w, sig_name, sig_stream);
      if (n < block_step_samples) {
        if (std::feof(sig_stream) && verbose) {
          std::printf("\nEnd of signal file %s (%ld points read)\n", sig_name.c_str(), static_cast<long>(n));
          std::printf("filling up with %ld zeros\n", static_cast<long>(block_step_samples - n));
        }
        for (int p = first_new_pos + n; p <= buffer_samples; ++p) w.sig_block[p] = 0;
        signal_ended = true;
        if (verbose) std::printf("\nFinished reading signal file, ready to flush 64 by 32 points out\n");
      }
    }
    if (ended_before) {
      for (int p = first_new_pos; p <= buffer_samples; ++p) w.sig_block[p] = 0;
    }
    if (signal_ended) ++flush_count;
    for (int p = first_new_pos; p <= buffer_samples; ++p) w.bkg_block[p] = 0;

    analyse_block_plain(w, dbmax, discard_db, block);

    if (block >= 0 && block < stored_blocks) {
      for (int r = 1; r <= sp_loud_rows; ++r) matrix(r, block + 1) = w.sp_loud[r];
    }
  }
}
