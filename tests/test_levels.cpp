// Peak, RMS and active level against closed-form values and the measure's reference figures.
#include "levels/levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

std::vector<double> sinusoid(double amplitude, double hz, int rate, double seconds, double silence_s = 0.0)
{
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<double> x(n + static_cast<std::size_t>(silence_s * rate), 0.0);
  for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / rate);
  return x;
}

int32_t size_of(const std::vector<double>& x) { return static_cast<int32_t>(x.size()); }

}  // namespace

TEST(levels, half_scale_sinusoid_of_four_seconds)
{
  const auto x = sinusoid(0.5, 1000.0, 32000, 4.0);
  double long_term = 0.0;
  double activity = 0.0;
  EXPECT_NEAR(InstPeakLevelMeasure(x, size_of(x)), 20.0 * std::log10(0.5), 1e-9);
  EXPECT_NEAR(RMSLevelMeasure(x, size_of(x)), 10.0 * std::log10(0.125) + 3.0103, 1e-6);
  const double active = P56LevelMeasure(x, size_of(x), 32000, long_term, activity);
  EXPECT_NEAR(active, -6.00, 0.02);
  EXPECT_NEAR(activity, 99.4, 0.1);
  EXPECT_NEAR(long_term, 10.0 * std::log10(0.125), 1e-6);
}

TEST(levels, sinusoid_then_silence)
{
  const auto x = sinusoid(0.5, 1000.0, 32000, 2.0, 2.0);
  double long_term = 0.0;
  double activity = 0.0;
  EXPECT_NEAR(RMSLevelMeasure(x, size_of(x)), -9.03, 0.005);
  EXPECT_NEAR(P56LevelMeasure(x, size_of(x), 32000, long_term, activity), -6.58, 0.02);
  EXPECT_NEAR(activity, 56.9, 0.1);
}

TEST(levels, square_wave_and_negative_full_scale)
{
  std::vector<double> square(32000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = ((i / 16) % 2 ? -32767.0 : 32767.0) / 32768.0;
  EXPECT_NEAR(InstPeakLevelMeasure(square, size_of(square)), 20.0 * std::log10(32767.0 / 32768.0), 1e-12);
  EXPECT_NEAR(RMSLevelMeasure(square, size_of(square)), 20.0 * std::log10(32767.0 / 32768.0) + 3.0103, 1e-9);
  const std::vector<double> most_negative(100, -1.0);
  EXPECT_EQ(InstPeakLevelMeasure(most_negative, 100), 0.0);
}

TEST(levels, silence_and_empty_give_no_signal_and_leave_outputs)
{
  const std::vector<double> zeros(1000, 0.0);
  const std::vector<double> empty;
  for (const auto* x : {&zeros, &empty}) {
    double long_term = 123.0;
    double activity = 456.0;
    const int32_t n = size_of(*x);
    EXPECT_EQ(InstPeakLevelMeasure(*x, n), -99999.0);
    EXPECT_EQ(RMSLevelMeasure(*x, n), -99999.0);
    EXPECT_EQ(P56LevelMeasure(*x, n, 32000, long_term, activity), -99999.0);
    EXPECT_EQ(long_term, 123.0);
    EXPECT_EQ(activity, 456.0);
  }
}

TEST(levels, active_level_decimates_whole_multiples_of_32k)
{
  // At 64 kHz every second sample takes part at an effective 32 kHz: the same result as
  // the 32 kHz signal made of those samples.
  const auto x64 = sinusoid(0.25, 500.0, 64000, 1.5, 0.5);
  std::vector<double> x32;
  for (std::size_t i = 0; i < x64.size(); i += 2) x32.push_back(x64[i]);
  double l64 = 0, a64 = 0, l32 = 0, a32 = 0;
  EXPECT_DOUBLE_EQ(P56LevelMeasure(x64, size_of(x64), 64000, l64, a64),
                   P56LevelMeasure(x32, size_of(x32), 32000, l32, a32));
  EXPECT_DOUBLE_EQ(a64, a32);
  // At 48 kHz no sample is dropped, and the hangover follows the rate: 0.2 s of decay
  // after a burst counts as active, so a 1 s burst and 1 s of silence is 1.2 s / 2 s
  // active to within the envelope's rise and fall.
  const auto x48 = sinusoid(0.5, 1000.0, 48000, 1.0, 1.0);
  double l48 = 0, a48 = 0;
  P56LevelMeasure(x48, size_of(x48), 48000, l48, a48);
  EXPECT_GT(a48, 55.0);
  EXPECT_LT(a48, 65.0);
}
