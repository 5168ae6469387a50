// Tests of the multi-resolution spectrum and the component selection of one block.
#include "model/band_levels.h"

#include "dsp/fft.h"
#include "dsp/vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A 2048-sample block holding a steady sinusoid of the given amplitude.
std::vector<int16_t> sine_block(double freq_hz, double amplitude)
{
  std::vector<int16_t> block = svector(1, buffer_samples);
  for (int p = 1; p <= buffer_samples; ++p)
    block[p] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * (p - 1) / 32000.0)));
  return block;
}

// One block through block_spectra with freshly built tables.
block_spectrum spectra_of(const std::vector<int16_t>& sig, double dbmax)
{
  const std::vector<int16_t> bkg = svector(1, buffer_samples);
  const auto hann = hann_window();
  const auto bands = make_band_table();
  auto work = make_spectrum_work();
  auto spectra = make_block_spectrum();
  block_spectra(sig, bkg, hann, bands, dbmax, work, spectra);
  return spectra;
}

// Runs select_components with verbose set and returns its standard output.
std::string verbose_selection(block_spectrum& spectra, double discard_db, long block, int& ncomps)
{
  std::string out;
  ncomps = select_components(spectra, discard_db, block, [&out](std::string_view text) { out += text; });
  return out;
}

}  // namespace

// ---- tables ----

TEST(band_table, rows_cover_their_bands_with_centred_windows)
{
  struct expected_row {
    int len, stride, first_pos, last_pos, first_bin, last_bin;
    double edge_hz;
  };
  const expected_row expected[6] = {
      {2048, 1, 1, 2048, 1, 6, 79.0},        {1024, 2, 513, 1536, 7, 33, 500.0},
      {512, 4, 769, 1280, 34, 79, 1234.0},   {256, 8, 897, 1152, 80, 162, 2531.0},
      {128, 16, 961, 1088, 163, 258, 4031.0}, {64, 32, 993, 1056, 259, 959, 14984.0},
  };
  const band_table bands = make_band_table();
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(bands[r].fft_len, expected[r].len);
    EXPECT_EQ(bands[r].stride, expected[r].stride);
    EXPECT_EQ(bands[r].first_pos, expected[r].first_pos);
    EXPECT_EQ(bands[r].last_pos, expected[r].last_pos);
    EXPECT_EQ(bands[r].first_bin, expected[r].first_bin);
    EXPECT_EQ(bands[r].last_bin, expected[r].last_bin);
    EXPECT_EQ(bands[r].edge_hz, expected[r].edge_hz);
    // Every window is centred between positions 1024 and 1025.
    EXPECT_EQ(bands[r].first_pos + bands[r].last_pos, 2049);
  }
}

TEST(hann_window, is_zero_at_both_ends_symmetric_and_one_at_the_centre)
{
  const auto hann = hann_window();
  ASSERT_EQ(hann.size(), 2049u);
  EXPECT_NEAR(hann[1], 0.0, 1e-300);
  EXPECT_NEAR(hann[2048], 0.0, 1e-15);
  for (int i = 1; i <= 2048; ++i) ASSERT_NEAR(hann[i], hann[2049 - i], 1e-15) << i;
  // Centre of the 2047-interval window lies half-way between positions 1024 and 1025.
  EXPECT_NEAR(hann[1024], 0.5 * (1.0 + std::cos(std::numbers::pi / 2047.0)), 1e-15);
  EXPECT_NEAR(hann[513], 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * 512.0 / 2047.0)), 1e-15);
}

// ---- level conversion ----

TEST(fft_to_levels, adds_the_window_length_correction_and_marks_zero_bins)
{
  // A constant magnitude pair in every bin: the level depends only on the window length.
  const double corr_db[6][2] = {{2048, 0.0}, {1024, 3.0103}, {512, 6.0206}, {256, 9.0309}, {128, 12.0412}, {64, 15.0515}};
  const int n = 2048;
  for (const auto& row : corr_db) {
    std::vector<double> data = dvector(1, n);
    for (int i = 1; i <= n; ++i) data[i] = (i % 2 == 1) ? 300.0 : 400.0;  // |X| = 500 for k >= 2
    data[2] = 0.0;                                                      // half-rate term dropped
    data[2 * 7 - 1] = 0.0;                                              // bin 7 empty
    data[2 * 7] = 0.0;
    fft_to_levels(data, n, 100.0, static_cast<int>(row[0]));
    const double level_500 = 20.0 * std::log10(1.41421356274619 * std::sqrt(2.0) * 500.0 / n) + row[1] + 100.0 + 3.32;
    const double level_dc = 20.0 * std::log10(1.41421356274619 * std::sqrt(2.0) * 300.0 / n) + row[1] + 100.0 + 3.32;
    EXPECT_NEAR(data[1], level_dc, 1e-4);
    for (int k = 2; k <= n / 2; ++k) {
      if (k == 7) {
        EXPECT_EQ(data[k], -200.0);
      } else {
        ASSERT_NEAR(data[k], level_500, 1e-4) << "L=" << row[0] << " k=" << k;
      }
    }
  }
}

// ---- tones: the model's calibration figures ----

TEST(block_spectra, full_scale_tones_give_the_calibrated_maxima_and_components)
{
  struct tone_case {
    double freq_hz;
    int max_bin;        // bin of the maximum
    int first_bin;      // its band (window length) in the band table
    int last_bin;
    double max_db;      // figures as printed (two decimals)
    int ncomps;
    double total_db;
  };
  const tone_case cases[] = {
      {1000.0, 65, 34, 79, 91.27, 58, 99.06},   // 512-point window
      {250.0, 17, 7, 33, 94.28, 20, 99.06},     // 1024-point window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq_hz);
    auto spectra = spectra_of(sine_block(c.freq_hz, 32767.0), 100.0);
    int max_bin = 3;
    for (int k = 3; k <= spectrum_bins; ++k)
      if (spectra.mix_db[k] > spectra.mix_db[max_bin]) max_bin = k;
    EXPECT_EQ(max_bin, c.max_bin);
    EXPECT_GE(max_bin, c.first_bin);
    EXPECT_LE(max_bin, c.last_bin);
    EXPECT_NEAR(spectra.mix_db[max_bin], c.max_db, 0.005);
    EXPECT_DOUBLE_EQ(spectra.freq_hz[max_bin], c.freq_hz);
    // The background is silent: the mixture is the signal.
    for (int k = 1; k <= spectrum_bins; ++k) {
      ASSERT_EQ(spectra.mix_db[k], spectra.sig_db[k]) << k;
      ASSERT_EQ(spectra.bkg_db[k], -200.0) << k;
    }

    const int ncomps = select_components(spectra, 60.0, 0);
    EXPECT_EQ(ncomps, c.ncomps);
    double total = 0.0;
    for (int j = 1; j <= ncomps; ++j) {
      total += std::pow(10.0, spectra.mix_db[j] / 10.0);
      EXPECT_GE(spectra.mix_db[j], c.max_db - 60.0 - 0.005);
      if (j > 1) {
        EXPECT_GT(spectra.freq_hz[j], spectra.freq_hz[j - 1]);
      }
    }
    EXPECT_NEAR(10.0 * std::log10(total), c.total_db, 0.005);
  }
}

TEST(block_spectra, content_above_the_last_band_never_becomes_a_component)
{
  auto spectra = spectra_of(sine_block(15500.0, 32767.0), 100.0);
  for (int k = 960; k <= spectrum_bins; ++k) {
    ASSERT_EQ(spectra.sig_db[k], -200.0) << k;
    ASSERT_EQ(spectra.mix_db[k], -200.0) << k;
  }
  const int ncomps = select_components(spectra, 60.0, 0);
  for (int j = 1; j <= ncomps; ++j) EXPECT_LE(spectra.freq_hz[j], 14968.75);
}

TEST(block_spectra, silence_is_minus_200_db_everywhere_with_no_component)
{
  auto spectra = spectra_of(std::vector<int16_t>(svector(1, buffer_samples)), 100.0);
  for (int k = 1; k <= spectrum_bins; ++k) {
    ASSERT_EQ(spectra.sig_db[k], -200.0) << k;
    ASSERT_EQ(spectra.bkg_db[k], -200.0) << k;
    ASSERT_EQ(spectra.mix_db[k], -200.0) << k;
    ASSERT_EQ(spectra.freq_hz[k], (k - 1) * 15.625) << k;
  }
  int ncomps = -1;
  const std::string before_zero = verbose_selection(spectra, 60.0, -1, ncomps);
  EXPECT_EQ(ncomps, 0);
  EXPECT_EQ(before_zero, "Max spectral component is -200.00 dB at 0.0 Hz\n\t\t\t\t\t\tTotal dB = 0.0 dB\n");
  const std::string from_zero = verbose_selection(spectra, 60.0, 0, ncomps);
  EXPECT_EQ(from_zero,
            "Max spectral component is -200.00 dB at 0.0 Hz\n"
            "(2) block 0: No components greater than -30 dB\n"
            "\t\t\t\t\t\tTotal dB = 0.0 dB\n");
}

// ---- selection rules on hand-made spectra ----

namespace {

// A spectrum of -100 dB everywhere with the bin frequencies, and marker levels in sig/bkg.
block_spectrum flat_spectrum()
{
  block_spectrum spectra = make_block_spectrum();
  for (int k = 1; k <= spectrum_bins; ++k) {
    spectra.freq_hz[k] = (k - 1) * 15.625;
    spectra.mix_db[k] = -100.0;
    spectra.sig_db[k] = k;     // markers that must travel with their bin
    spectra.bkg_db[k] = -k;
  }
  return spectra;
}

}  // namespace

TEST(select_components, keeps_bins_at_the_threshold_and_at_minus_30_in_order)
{
  block_spectrum spectra = flat_spectrum();
  spectra.mix_db[1] = 120.0;  // bins 1 and 2 lie below hearing: neither maximum nor component
  spectra.mix_db[2] = 110.0;
  spectra.mix_db[10] = 50.0;  // the maximum, tied with bin 20
  spectra.mix_db[20] = 50.0;
  spectra.mix_db[30] = 10.0;  // exactly at 50 - 40
  spectra.mix_db[31] = 9.999;
  spectra.mix_db[500] = 20.0;
  int ncomps = 0;
  const std::string out = verbose_selection(spectra, 40.0, 7, ncomps);
  ASSERT_EQ(ncomps, 4);
  const int bins[4] = {10, 20, 30, 500};
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(spectra.freq_hz[j], (bins[j - 1] - 1) * 15.625);
    EXPECT_EQ(spectra.sig_db[j], bins[j - 1]);
    EXPECT_EQ(spectra.bkg_db[j], -bins[j - 1]);
  }
  EXPECT_EQ(spectra.mix_db[3], 10.0);
  // The tie goes to the lower bin; the total is the intensity sum of the four.
  const double total_db = 10.0 * std::log10(2e5 + 1e1 + 1e2);
  char total_line[64];
  std::snprintf(total_line, sizeof total_line, "\t\t\t\t\t\tTotal dB = %.1f dB\n", total_db);
  EXPECT_EQ(out,
            "Max spectral component is   50.00 dB at 140.6 Hz\n"
            "ncomps used in excitation bit =    4\n"
            "   1 freq    140.6 Hz     10.0     -10.0      50.0\n"
            "   2 freq    296.9 Hz     20.0     -20.0      50.0\n"
            "   3 freq    453.1 Hz     30.0     -30.0      10.0\n"
            "   4 freq   7796.9 Hz    500.0    -500.0      20.0\n" +
                std::string(total_line));

  // The threshold never falls below -30 dB; a bin exactly at -30 dB still counts.
  block_spectrum low = flat_spectrum();
  low.mix_db[100] = -10.0;
  low.mix_db[200] = -30.0;
  low.mix_db[300] = -30.0001;
  EXPECT_EQ(select_components(low, 60.0, 0), 2);
  EXPECT_EQ(low.freq_hz[2], 199 * 15.625);

  // A maximum of exactly -30 dB is itself a component.
  block_spectrum edge = flat_spectrum();
  edge.mix_db[40] = -30.0;
  EXPECT_EQ(select_components(edge, 60.0, 0), 1);

  // A maximum below -30 dB gives none.
  block_spectrum quiet = flat_spectrum();
  quiet.mix_db[40] = -30.5;
  EXPECT_EQ(select_components(quiet, 60.0, 0), 0);
}

TEST(select_components, a_negative_range_selects_nothing_and_shows_zero_total)
{
  block_spectrum spectra = flat_spectrum();
  spectra.mix_db[50] = 40.0;
  int ncomps = -1;
  const std::string out = verbose_selection(spectra, -1.0, 3, ncomps);
  EXPECT_EQ(ncomps, 0);
  EXPECT_EQ(out,
            "Max spectral component is   40.00 dB at 765.6 Hz\n"
            "ncomps used in excitation bit =    0\n"
            "(2) block 3: No components greater than -30 dB\n"
            "\t\t\t\t\t\tTotal dB = 0.0 dB\n");
}
