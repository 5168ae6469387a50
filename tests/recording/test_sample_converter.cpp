// The one conversion to the analysis's input, pushed frames of every sample type: the rounding
// and clipping of each type against values worked out by hand, pieces of any size against one
// piece, the channel rule, the count of a resampled stream, and the refusal of non-finite
// samples with the file reader's words.
#include "kadmire/recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace {

using kadmire::sample_converter;

std::vector<std::int16_t> convert_all(sample_converter& c, std::span<const double> in, std::size_t piece_frames)
{
  std::vector<std::int16_t> out;
  const std::size_t piece = piece_frames * static_cast<std::size_t>(c.info().input_channels);
  for (std::size_t at = 0; at < in.size(); at += piece) c.add(in.subspan(at, std::min(piece, in.size() - at)), out);
  c.finish(out);
  return out;
}

// A tone of f_hz at amplitude a (full scale 1.0), frames x channels, channel k shifted by k.
std::vector<double> tone(std::size_t frames, int channels, int rate, double f_hz, double a)
{
  std::vector<double> x(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int k = 0; k < channels; ++k)
      x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)] =
          a * std::sin(2.0 * std::numbers::pi * f_hz * static_cast<double>(i) / rate + k);
  return x;
}

// Each type's full scale: a 16-bit v, a 32-bit v * 2^16 and a float or double v / 32768 all
// stand for the same 16-bit sample v; halves of a step round away from zero (2.5 steps to 3,
// -2.5 to -3, where rounding to even would give 2 and -2), and what lies beyond the 16-bit
// range clips and is counted on its own ear.
TEST(SampleConverter, EveryTypeRoundsHalvesAwayFromZeroAndCountsClipsPerEar)
{
  const std::vector<double> steps = {0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 32766.5, -32767.5, 32767.0, -32768.0};
  const std::vector<std::int16_t> left = {0, 1, -1, 2, 3, -3, 32767, -32768, 32767, -32768};
  // Right gets the negatives: 32767.5 rounds to 32768 and 32768 is beyond, both clip to 32767.
  const std::vector<std::int16_t> right = {0, -1, 1, -2, -3, 3, -32767, 32767, -32767, 32767};
  std::vector<double> in;
  std::vector<std::int16_t> expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    in.push_back(steps[i] / 32768.0);
    in.push_back(-steps[i] / 32768.0);
    expected.push_back(left[i]);
    expected.push_back(right[i]);
  }
  {
    sample_converter c(32000, 2);
    std::vector<std::int16_t> out;
    c.add(std::span<const double>(in), out);
    c.finish(out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(c.clipped(), (std::array<std::int64_t, 2>{0, 2}));
    EXPECT_EQ(c.input_frames(), static_cast<std::int64_t>(steps.size()));
  }
  {
    std::vector<float> f(in.begin(), in.end());  // every value here is exact in a float
    sample_converter c(32000, 2);
    std::vector<std::int16_t> out;
    c.add(std::span<const float>(f), out);
    EXPECT_EQ(out, expected);
  }
  // Whole 16-bit and 32-bit values (half steps exist only in the 32-bit type).
  std::vector<std::int16_t> i16;
  std::vector<std::int32_t> i32;
  for (double s : steps) {
    i16.push_back(static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, std::trunc(s)))));
    i32.push_back(static_cast<std::int32_t>(s * 65536.0));
    i32.push_back(static_cast<std::int32_t>(std::max(-2147483648.0, std::min(2147483647.0, -s * 65536.0))));
  }
  {
    sample_converter c(32000, 1);
    std::vector<std::int16_t> out;
    c.add(std::span<const std::int16_t>(i16), out);
    ASSERT_EQ(out.size(), 2 * i16.size());
    for (std::size_t i = 0; i < i16.size(); ++i) {
      EXPECT_EQ(out[2 * i], i16[i]);
      EXPECT_EQ(out[2 * i + 1], i16[i]);
    }
    EXPECT_EQ(c.clipped(), (std::array<std::int64_t, 2>{0, 0}));
  }
  {
    sample_converter c(32000, 2);
    std::vector<std::int16_t> out;
    c.add(std::span<const std::int32_t>(i32), out);
    // +32768 steps is 2^31, which a 32-bit integer cannot hold: it was stored as 2^31 - 1,
    // 32767.99998 steps, which rounds to 32768 and clips all the same.
    EXPECT_EQ(out, expected);
    EXPECT_EQ(c.clipped(), (std::array<std::int64_t, 2>{0, 2}));
  }
}

// A resampled stream pushed one frame at a time, or in odd pieces, gives the samples it gives
// in one piece; in all round(frames x 32000 / rate) frames. The same signal as 16-bit, 32-bit,
// float and double samples gives the same output.
TEST(SampleConverter, PiecesOfAnySizeAndEveryTypeGiveTheSameStream)
{
  const int rate = 44100;
  const std::size_t frames = 4410 + 7;
  std::vector<double> x = tone(frames, 2, rate, 997.0, 0.5);
  for (double& v : x) v = std::round(v * 32768.0) / 32768.0;  // whole 16-bit steps: exact in every type
  sample_converter whole(rate, 2);
  const std::vector<std::int16_t> expected = convert_all(whole, x, frames);
  EXPECT_EQ(expected.size(), 2 * static_cast<std::size_t>(std::llround(frames * 32000.0 / rate)));
  for (std::size_t piece : {1u, 13u, 1000u}) {
    sample_converter c(rate, 2);
    EXPECT_EQ(convert_all(c, x, piece), expected) << "pieces of " << piece;
  }
  std::vector<std::int16_t> i16;
  std::vector<std::int32_t> i32;
  std::vector<float> f;
  for (double v : x) {
    i16.push_back(static_cast<std::int16_t>(v * 32768.0));
    i32.push_back(static_cast<std::int32_t>(v * 2147483648.0));
    f.push_back(static_cast<float>(v));
  }
  const auto finish = [](sample_converter& c, std::vector<std::int16_t>& out) {
    c.finish(out);
    return out;
  };
  std::vector<std::int16_t> out16, out32, outf;
  sample_converter c16(rate, 2), c32(rate, 2), cf(rate, 2);
  c16.add(std::span<const std::int16_t>(i16), out16);
  c32.add(std::span<const std::int32_t>(i32), out32);
  cf.add(std::span<const float>(f), outf);
  EXPECT_EQ(finish(c16, out16), expected);
  EXPECT_EQ(finish(c32, out32), expected);
  EXPECT_EQ(finish(cf, outf), expected);
}

// Mono is heard by both ears (resampled once, so both ears get the same samples); a channel
// picked twice out of many is mono too and gives what that channel alone gives; more than two
// channels need a choice; a channel the source lacks is refused.
TEST(SampleConverter, ChannelRule)
{
  const int rate = 48000;
  const std::vector<double> three = tone(4800, 3, rate, 440.0, 0.3);
  std::vector<double> third;
  for (std::size_t i = 2; i < three.size(); i += 3) third.push_back(three[i]);
  sample_converter mono(rate, 1);
  EXPECT_TRUE(mono.info().mono);
  EXPECT_TRUE(mono.info().resampled);
  const std::vector<std::int16_t> alone = convert_all(mono, third, 4800);
  ASSERT_EQ(alone.size(), 2u * 3200u);
  for (std::size_t i = 0; i < alone.size(); i += 2) ASSERT_EQ(alone[i], alone[i + 1]);
  kadmire::recording_options pick;
  pick.channels = std::array<int, 2>{2, 2};
  sample_converter picked(rate, 3, pick);
  EXPECT_TRUE(picked.info().mono);
  EXPECT_EQ(convert_all(picked, three, 4800), alone);

  try {
    sample_converter many(rate, 3, {}, "five.wav");
    FAIL() << "three channels without a choice were taken";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::bad_settings);
    EXPECT_STREQ(e.what(), "\"five.wav\" has 3 channels: choose the two that the left and the right ear hear\n");
  }
  pick.channels = std::array<int, 2>{0, 3};
  EXPECT_THROW(sample_converter(rate, 3, pick), kadmire::error);
  EXPECT_THROW(sample_converter(999, 1), kadmire::error);
  sample_converter two(32000, 2);
  std::vector<std::int16_t> out;
  const std::vector<double> odd(3, 0.0);
  EXPECT_THROW(two.add(std::span<const double>(odd), out), kadmire::error);
}

// A NaN or an infinity in a channel an ear hears: no frame from that piece on, the rest
// counted, and finish() throws the file reader's refusal; a non-finite sample in a channel no
// ear hears is no matter.
TEST(SampleConverter, NonFiniteSamplesAreRefusedWithTheirCountAndFirstFrame)
{
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (int rate : {32000, 48000}) {
    sample_converter c(rate, 2, {}, "take.wav");
    std::vector<std::int16_t> out;
    const std::vector<double> good(2 * 100, 0.25);
    c.add(std::span<const double>(good), out);
    const std::size_t before = out.size();
    std::vector<double> bad(2 * 100, 0.25);
    bad[2 * 40 + 1] = nan;  // frame 140, right
    bad[2 * 60] = -inf;     // frame 160, left
    c.add(std::span<const double>(bad), out);
    ASSERT_TRUE(c.refusal());
    EXPECT_EQ(out.size(), before);
    std::vector<float> more(2 * 10, std::numeric_limits<float>::quiet_NaN());
    c.add(std::span<const float>(more), out);
    EXPECT_EQ(out.size(), before);
    try {
      c.finish(out);
      FAIL() << "non-finite samples were taken at " << rate << " Hz";
    } catch (const kadmire::error& e) {
      EXPECT_EQ(e.kind(), kadmire::error_kind::unsupported_layout);
      EXPECT_STREQ(e.what(), "cannot read \"take.wav\": 22 samples are not finite numbers (NaN or infinite), the first in "
                             "sample frame 140: such samples stand for no sound pressure\n");
    }
  }
  kadmire::recording_options left_only;
  left_only.channels = std::array<int, 2>{0, 0};
  sample_converter c(32000, 2, left_only);
  std::vector<std::int16_t> out;
  const std::vector<double> right_nan = {0.5, nan, -0.5, inf};
  c.add(std::span<const double>(right_nan), out);
  c.finish(out);
  EXPECT_FALSE(c.refusal());
  EXPECT_EQ(out, (std::vector<std::int16_t>{16384, 16384, -16384, -16384}));
}

}  // namespace
