// Each ear's loudness and specific loudness as the library returns them beside the binaural
// values: the sums are the binaural values, equal ears share the loudness, a silent ear stays at
// the floor, and the inhibited specific loudness integrates to the ear's loudness.
#include "kadmire/kadmire.h"

#include "tools/pink_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr std::size_t grid = kadmire::pattern_points;
constexpr double cam_step = 0.25;

// A 1 kHz tone over pink noise, switched on after 100 ms, in the left channel, and in the
// right channel when `both`; silence there otherwise.
std::vector<int16_t> tone_and_noise(std::size_t frames, bool both)
{
  const std::vector<double> noise = pink_noise(frames, 21);
  std::vector<int16_t> s(2 * frames, 0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 32000.0;
    const double x = i < 3200 ? 0.0 : 3000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) + 800.0 * noise[i];
    s[2 * i] = static_cast<int16_t>(std::lround(x));
    if (both) s[2 * i + 1] = s[2 * i];
  }
  return s;
}

kadmire::analysis run(const std::vector<int16_t>& stereo)
{
  kadmire::settings s;
  s.calibration_db = {95.0, 95.0};
  s.keep_specific = true;
  s.threads = 2;
  return kadmire::analyse(stereo, s);
}

TEST(each_ear, the_binaural_values_are_the_sums_of_the_ears)
{
  const kadmire::analysis a = run(tone_and_noise(32 * 600, true));
  ASSERT_EQ(static_cast<int64_t>(a.frames.size()), kadmire::reported_frames(32 * 600, {}));
  for (const kadmire::frame& f : a.frames) {
    EXPECT_EQ(f.ear[0].instantaneous_sone + f.ear[1].instantaneous_sone, f.instantaneous_sone);
    EXPECT_EQ(f.ear[0].short_term_sone + f.ear[1].short_term_sone, f.short_term_sone);
    EXPECT_EQ(f.ear[0].long_term_sone + f.ear[1].long_term_sone, f.long_term_sone);
  }
}

TEST(each_ear, identical_channels_give_each_ear_half_the_binaural_loudness)
{
  const kadmire::analysis a = run(tone_and_noise(32 * 600, true));
  // Equal patterns inhibit each other by the same factor, 2 / (1 + sech(1)^1.5979).
  const double factor = 2.0 / (1.0 + std::pow(1.0 / std::cosh(1.0), 1.5979));
  for (std::size_t k = 0; k < a.frames.size(); ++k) {
    const kadmire::frame& f = a.frames[k];
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const kadmire::ear_frame& e = f.ear[ear];
      EXPECT_EQ(e.instantaneous_sone, 0.5 * f.instantaneous_sone) << k;
      EXPECT_EQ(e.short_term_sone, 0.5 * f.short_term_sone) << k;
      EXPECT_EQ(e.long_term_sone, 0.5 * f.long_term_sone) << k;
    }
    // Twice the loudness is about 10 phons more (the phon scale above 40 phons).
    if (f.short_term_phon > 45.0) {
      EXPECT_GT(f.short_term_phon - f.ear[0].short_term_phon, 9.0) << k;
      EXPECT_LT(f.short_term_phon - f.ear[0].short_term_phon, 11.0) << k;
    }
    for (std::size_t i = 0; i < grid; ++i) {
      const double before = a.specific[0][k * grid + i];
      ASSERT_EQ(before, a.specific[1][k * grid + i]);
      // Values under the model's floor of 1e-13 (a share of the sum) are raised to it first.
      const double want = std::max(cam_step * before, 1e-13) / factor / cam_step;
      ASSERT_NEAR(a.specific_inhibited[0][k * grid + i], want, 1e-12 * want) << k << " " << i;
    }
  }
  EXPECT_GT(a.maxima.short_term_sone.value, 2.0);
}

TEST(each_ear, a_signal_in_the_left_channel_leaves_the_right_ear_at_the_floor)
{
  const kadmire::analysis a = run(tone_and_noise(32 * 600, false));
  for (std::size_t k = 0; k < a.frames.size(); ++k) {
    const kadmire::frame& f = a.frames[k];
    const kadmire::ear_frame& left = f.ear[0];
    const kadmire::ear_frame& right = f.ear[1];
    EXPECT_LT(right.instantaneous_sone, 1e-10) << k;
    EXPECT_LT(right.short_term_sone, 1e-10) << k;
    EXPECT_EQ(right.short_term_phon, -25.0) << k;
    EXPECT_EQ(right.long_term_phon, -25.0) << k;
    EXPECT_NEAR(left.instantaneous_sone, f.instantaneous_sone, 1e-9) << k;
    EXPECT_NEAR(left.short_term_sone, f.short_term_sone, 1e-9) << k;
    EXPECT_NEAR(left.long_term_sone, f.long_term_sone, 1e-9) << k;
    if (f.short_term_sone > 0.1) {
      EXPECT_NEAR(left.short_term_phon, f.short_term_phon, 1e-6) << k;
    }
  }
  EXPECT_GT(a.maxima.short_term_sone.value, 1.0);
}

TEST(each_ear, the_inhibited_specific_loudness_integrates_to_the_ears_loudness)
{
  for (bool both : {true, false}) {
    const kadmire::analysis a = run(tone_and_noise(32 * 500, both));
    ASSERT_EQ(a.specific_inhibited[0].size(), a.frames.size() * grid);
    ASSERT_EQ(a.specific_inhibited[1].size(), a.frames.size() * grid);
    for (std::size_t k = 0; k < a.frames.size(); ++k)
      for (std::size_t ear = 0; ear < 2; ++ear) {
        double sum = 0.0;
        for (std::size_t i = 0; i < grid; ++i) sum += a.specific_inhibited[ear][k * grid + i];
        ASSERT_NEAR(cam_step * sum, a.frames[k].ear[ear].instantaneous_sone, 1e-9) << both << " " << k << " " << ear;
      }
  }
}

TEST(each_ear, short_and_long_term_loudness_of_an_ear_follow_its_instantaneous_loudness)
{
  // One-pole smoothing per 1-ms frame: short-term attack 0.045, release 0.033; long-term,
  // following the short-term value, attack 0.01, release 0.00133.
  const kadmire::analysis a = run(tone_and_noise(32 * 900, false));
  for (std::size_t ear = 0; ear < 2; ++ear) {
    double st = 0.0, lt = 0.0;
    for (std::size_t k = 0; k < a.frames.size(); ++k) {
      const kadmire::ear_frame& e = a.frames[k].ear[ear];
      const double x = e.instantaneous_sone;
      st = x >= st ? 0.045 * x + 0.955 * st : 0.033 * x + 0.967 * st;
      lt = st >= lt ? 0.01 * st + 0.99 * lt : 0.00133 * st + 0.99867 * lt;
      ASSERT_NEAR(e.short_term_sone, st, 1e-12 * std::max(1.0, st)) << ear << " " << k;
      ASSERT_NEAR(e.long_term_sone, lt, 1e-12 * std::max(1.0, lt)) << ear << " " << k;
    }
  }
}

}  // namespace
