// Multi-resolution short-term spectrum of one 1-ms block and selection of its components.
//
// Low frequencies need a long window for their resolution, high frequencies a short one for
// the time detail, so six Hann windows from 2048 down to 64 samples, all centred on the same
// instant and all zero-padded to 2048 points, each supply the bins of their own band of one
// common 15.625 Hz grid.
#include "model/band_levels.h"

#include "support/messages.h"

#include "dsp/fft.h"
#include "dsp/sample_scale.h"
#include "dsp/vectors.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <numbers>

// ---- tables built once per analysis ----

band_table make_band_table()
{
  // Window length and upper band edge in Hz, longest window (lowest band) first.
  constexpr std::array<int, 6> fft_len = {2048, 1024, 512, 256, 128, 64};
  constexpr std::array<double, 6> edge_hz = {79.0, 500.0, 1234.0, 2531.0, 4031.0, 14984.0};

  band_table bands{};
  int previous_last_bin = 0;
  for (std::size_t r = 0; r < bands.size(); ++r) {
    band_row& row = bands[r];
    row.fft_len = fft_len[r];
    row.stride = buffer_samples / row.fft_len;
    row.first_pos = buffer_samples / 2 - row.fft_len / 2 + 1;
    row.last_pos = buffer_samples / 2 + row.fft_len / 2;
    row.edge_hz = edge_hz[r];
    row.first_bin = previous_last_bin + 1;
    // 0.064 = 1 / 15.625: the last whole bin at or below the edge, counted from bin 1 at 0 Hz.
    row.last_bin = static_cast<int>(row.edge_hz * 0.064 + 1.0);
    previous_last_bin = row.last_bin;
  }
  return bands;
}

std::vector<double> hann_window()
{
  std::vector<double> hann = dvector(1, buffer_samples);
  for (int i = 1; i <= buffer_samples; ++i)
    hann[i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (i - 1) / (buffer_samples - 1)));
  return hann;
}

spectrum_work make_spectrum_work()
{
  return {dvector(1, buffer_samples), dvector(1, buffer_samples), dvector(1, buffer_samples)};
}

block_spectrum make_block_spectrum()
{
  return {dvector(1, spectrum_bins), dvector(1, spectrum_bins), dvector(1, spectrum_bins), dvector(1, spectrum_bins)};
}

// ---- per block ----

void fft_to_levels(std::span<double> data, int n, double dbmax, int fft_len)
{
  assert(n >= 2 && data.size() > static_cast<std::size_t>(n));
  // A window of fft_len points zero-padded to n carries fft_len/n of the energy.
  const double corr_db = 10.0 * std::log10(static_cast<double>(n) / fft_len);
  const double n_squared = static_cast<double>(n) * n;
  // Bin k reads the pair at 2k-1, 2k, never below k: the conversion can run in place upward.
  for (int k = 1; k <= n / 2; ++k) {
    const double re = data[2 * k - 1];
    const double im = data[2 * k];
    const double magnitude = std::sqrt(2.0 * (re * re + im * im) / n_squared);
    data[k] = level_of_bin_db(bin_amplitude_scale * magnitude, corr_db, dbmax);
  }
}

void block_spectra(std::span<const int16_t> sig_block, std::span<const int16_t> bkg_block,
                   std::span<const double> hann, const band_table& bands, double dbmax,
                   spectrum_work& work, block_spectrum& spectra)
{
  assert(sig_block.size() > buffer_samples && bkg_block.size() > buffer_samples);
  assert(hann.size() > buffer_samples);
  for (std::size_t r = 0; r < bands.size(); ++r) {
    const band_row& row = bands[r];
    if (r > 0) {
      // Shorter windows leave the rest of the 2048 points as zero padding.
      for (int p = 1; p <= buffer_samples; ++p) {
        work.sig[p] = 0.0;
        work.bkg[p] = 0.0;
        work.mix[p] = 0.0;
      }
    }
    // A short window is the 2048-point table read at its stride from the first point.
    for (int i = 1; i <= row.fft_len; ++i) {
      const int p = row.first_pos + i - 1;
      const double w = hann[1 + row.stride * (i - 1)];
      work.sig[p] = sig_block[p] * w * sample_scale;
      work.bkg[p] = bkg_block[p] * w * sample_scale;
      work.mix[p] = work.sig[p] + work.bkg[p];
    }
    for (std::vector<double>* data : {&work.sig, &work.bkg, &work.mix}) {
      real_fft(*data, buffer_samples, 1);
      (*data)[2] = 0.0;  // the term at half the sampling rate is not a component
      fft_to_levels(*data, buffer_samples, dbmax, row.fft_len);
    }
    for (int k = row.first_bin; k <= row.last_bin; ++k) {
      spectra.sig_db[k] = work.sig[k];
      spectra.bkg_db[k] = work.bkg[k];
      spectra.mix_db[k] = work.mix[k];
    }
  }
  // Above the last band edge nothing is analysed.
  for (int k = bands.back().last_bin + 1; k <= spectrum_bins; ++k) {
    spectra.sig_db[k] = zero_magnitude_db;
    spectra.bkg_db[k] = zero_magnitude_db;
    spectra.mix_db[k] = zero_magnitude_db;
  }
  for (int k = 1; k <= spectrum_bins; ++k) spectra.freq_hz[k] = (k - 1) * bin_spacing_hz;
}

int select_components(block_spectrum& spectra, double discard_db, long block, const line_sink& diagnostics)
{
  // Bins 1 and 2 (0 and 15.625 Hz) lie below hearing and are never components. The lowest
  // bin wins a tie for the maximum. With no bin above -200 dB the frequency shown is 0 Hz.
  double max_db = zero_magnitude_db;
  double max_freq_hz = 0.0;
  for (int k = 3; k <= spectrum_bins; ++k) {
    if (spectra.mix_db[k] > max_db) {
      max_db = spectra.mix_db[k];
      max_freq_hz = spectra.freq_hz[k];
    }
  }

  int ncomps = 0;
  double total_intensity = 0.0;
  if (max_db >= lowest_component_db) {
    const double threshold_db = selection_threshold_db(max_db, discard_db);
    for (int k = 3; k <= spectrum_bins; ++k) {
      if (spectra.mix_db[k] >= threshold_db) {
        ++ncomps;  // ncomps <= k - 2: the compaction never overwrites an unread bin
        spectra.freq_hz[ncomps] = spectra.freq_hz[k];
        spectra.sig_db[ncomps] = spectra.sig_db[k];
        spectra.bkg_db[ncomps] = spectra.bkg_db[k];
        spectra.mix_db[ncomps] = spectra.mix_db[k];
        total_intensity += std::pow(10.0, spectra.mix_db[k] / 10.0);
      }
    }
  }
  // No component (silence, or a negative discard_db that no bin can meet) shows 0.0 dB.
  const double total_db = ncomps > 0 ? 10.0 * std::log10(total_intensity) : 0.0;

  if (diagnostics) {
    emit(diagnostics, "Max spectral component is %7.2f dB at %.1f Hz\n", max_db, max_freq_hz);
    if (max_db >= lowest_component_db) {
      emit(diagnostics, "ncomps used in excitation bit = %4d\n", ncomps);
      for (int j = 1; j <= ncomps; ++j)
        emit(diagnostics, "%4d freq %8.1f Hz %8.1f  %8.1f  %8.1f\n", j, spectra.freq_hz[j], spectra.sig_db[j],
             spectra.bkg_db[j], spectra.mix_db[j]);
    }
    if (ncomps == 0 && block >= 0) emit(diagnostics, "(2) block %ld: No components greater than -30 dB\n", block);
    emit(diagnostics, "\t\t\t\t\t\tTotal dB = %.1f dB\n", total_db);
  }
  return ncomps;
}
