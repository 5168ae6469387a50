// Peak, RMS and P.56 active level of each channel of a WAV file.
#include "driver/globals.h"
#include "levels/levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double sample_scale = 0.000030517578125;  // 2^-15: full scale is 1.0
constexpr double sinusoid_offset_db = 3.0103;       // 10 log10 2, rounded
// The lowest threshold is peak x 2^-39, about 235 dB below the peak, so even a very small envelope
// crosses some of them.
constexpr int p56_thresholds = 40;
constexpr double p56_margin_db = 15.9;
constexpr double p56_time_constant_s = 0.03;
constexpr double p56_hangover_s = 0.2;

}  // namespace

double InstPeakLevelMeasure(const std::vector<double>& x, int32_t n)
{
  if (n <= 0) return no_signal_db;
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[static_cast<std::size_t>(i)]));
  // Guards the logarithm, which would give minus infinity for an all-zero channel.
  if (!(m > 0.0)) return no_signal_db;
  return 20.0 * std::log10(m);
}

double RMSLevelMeasure(const std::vector<double>& x, int32_t n)
{
  if (n <= 0) return no_signal_db;
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
  if (!(s > 0.0)) return no_signal_db;
  // A square wave at full scale has mean square 1 and so reads +3.01 dB here, while its peak level
  // is 0 dB.
  return 10.0 * std::log10(s / n) + sinusoid_offset_db;
}

// Works in two passes: the first finds energy and peak, which the thresholds are derived from; the
// second runs the envelope and counts active samples per threshold. The level is then interpolated
// where active level minus threshold crosses the margin.
double P56LevelMeasure(const std::vector<double>& x, int32_t n, int sample_rate, double& long_term_level,
                       double& activity)
{
  // Rates that are whole multiples of 32 kHz are decimated to 32 kHz; others run as they are.
  int step = sample_rate / 32000;
  // Integer division gives 3 for 96000 Hz but 0 for 16000 Hz; a step of 0 would divide by zero
  // below and never advance the loops.
  if (step < 1) step = 1;
  const double fe = static_cast<double>(sample_rate) / step;
  const double g = std::exp(-1.0 / (p56_time_constant_s * fe));
  const long hangover = static_cast<long>(std::ceil(p56_hangover_s * fe));
  if (n <= 0) return no_signal_db;

  long count = 0;
  double sum_sq = 0.0;
  double peak = 0.0;
  for (int32_t i = 0; i < n; i += step) {
    const double a = std::fabs(x[static_cast<std::size_t>(i)]);
    ++count;
    sum_sq += a * a;
    peak = std::max(peak, a);
  }
  if (!(sum_sq > 0.0)) return no_signal_db;

  std::array<double, p56_thresholds> threshold{};
  std::array<long, p56_thresholds> active{};
  std::array<long, p56_thresholds> hang{};
  threshold[0] = peak;
  for (int j = 1; j < p56_thresholds; ++j) threshold[j] = threshold[j - 1] * 0.5;
  // Counters start expired, so silence before the envelope first reaches a threshold is not
  // counted as active.
  hang.fill(hangover);

  // Two cascaded one-pole smoothers of |x| make the envelope q.
  double p = 0.0;
  double q = 0.0;
  for (int32_t i = 0; i < n; i += step) {
    p = g * p + (1.0 - g) * std::fabs(x[static_cast<std::size_t>(i)]);
    q = g * q + (1.0 - g) * p;
    for (int j = 0; j < p56_thresholds; ++j) {
      // Each threshold has its own hangover. At 32000 Hz a gap counts as active for its first 6400
      // samples; any remainder does not.
      if (q >= threshold[j]) {
        ++active[j];
        hang[j] = 0;
      } else if (hang[j] < hangover) {
        ++active[j];
        ++hang[j];
      }
    }
  }

  const double long_term = 10.0 * std::log10(sum_sq / count);
  long_term_level = long_term;

  std::array<double, p56_thresholds> activity_db{};
  std::array<double, p56_thresholds> diff_db{};
  for (int j = 0; j < p56_thresholds; ++j) {
    // A threshold the envelope never reached has a zero count and must not be divided by.
    activity_db[j] = active[j] > 0 ? 10.0 * std::log10(sum_sq / active[j]) : no_signal_db;
    diff_db[j] = activity_db[j] - 20.0 * std::log10(threshold[j]);
    if (j >= 1 && diff_db[j] >= p56_margin_db && diff_db[j - 1] < p56_margin_db) {
      // u is the way back from threshold j to j - 1: differences of 12 and 18 dB give u = 2.1 / 6
      // = 0.35, so v takes 65% of the level at j.
      const double u = (diff_db[j] - p56_margin_db) / (diff_db[j] - diff_db[j - 1]);
      const double v = (1.0 - u) * activity_db[j] + u * activity_db[j - 1];
      // A long-term level 3 dB below the active level gives about 50% activity.
      activity = v >= -99998.0 ? 100.0 * std::pow(10.0, (long_term - v) / 10.0) : 0.0;
      return v + sinusoid_offset_db;
    }
  }
  // No crossing was found; long_term_level has already been written by now.
  activity = 0.0;
  return no_signal_db + sinusoid_offset_db;
}

// For a mono file only entry 0 of rms, p56 and peak is written.
void measure_levels(const std::string& path, file_handle& stream, int64_t& file_length, uint32_t& data_bytes,
                    WavFormat& format, double rms[2], double p56[2], double peak[2])
{
  read_headers(path, stream, file_length, data_bytes, format);
  if (format.nchans != 1 && format.nchans != 2) {
    std::printf("measure_levels: %s has %d channels, only 1 or 2 can be measured\n", path.c_str(), format.nchans);
    end_run(0);
  }
  // Division drops an incomplete last frame: 10 bytes of stereo give 2 frames.
  const std::size_t frames = data_bytes / (2u * format.nchans);
  const std::size_t nsamples = frames * format.nchans;
  std::vector<int16_t> raw(nsamples, 0);
  // The walk has checked that the data chunk lies within the file; a read that still comes
  // up short (the file changed under us) leaves the rest as zeros.
  const std::size_t got = std::fread(raw.data(), sizeof(int16_t), nsamples, stream.get());
  (void)got;
  stream.reset();

  const int nchans = format.nchans;
  for (int ch = 0; ch < nchans; ++ch) {
    std::vector<double> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      // Samples are interleaved, and joining the bytes low first makes the result independent of
      // the host's byte order: 00 80 becomes -32768, then -1.0.
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&raw[i * nchans + ch]);
      const int16_t s = static_cast<int16_t>(b[0] | (b[1] << 8));
      x[i] = s * sample_scale;
    }
    const int32_t n = static_cast<int32_t>(frames);
    double long_term = 0.0;
    double activity = 0.0;
    peak[ch] = InstPeakLevelMeasure(x, n);
    rms[ch] = RMSLevelMeasure(x, n);
    p56[ch] = P56LevelMeasure(x, n, static_cast<int>(format.sample_rate), long_term, activity);
  }
}
