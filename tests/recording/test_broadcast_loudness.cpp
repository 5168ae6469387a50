// The broadcast loudness (kadmire/broadcast.h) against the test signals of EBU Tech 3341 and
// 3342, generated here, against closed-form values of the BS.1770 sum, and against ffmpeg's
// ebur128 filter on recordings of several rates and channel counts.
#include "kadmire/broadcast.h"
#include "kadmire/recording.h"
#include "tools/pink_noise.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double pi = 3.14159265358979323846;

// The test's scratch folder, removed with everything in it when the test program ends.
struct scratch_folder {
  fs::path path;
  scratch_folder()
  {
    const char* tmp = std::getenv("TMPDIR");
    path = fs::path(tmp ? tmp : "/tmp") / ("kadmire_broadcast_" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~scratch_folder()
  {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
} const scratch_dir;

const fs::path& scratch() { return scratch_dir.path; }

// A sinusoid of peak amplitude `dbfs` re full scale in every channel, `seconds` long.
std::vector<double> sine(double dbfs, double hz, int rate, int channels, double seconds, double phase = 0)
{
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  const double a = std::pow(10.0, dbfs / 20.0);
  std::vector<double> x(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          a * std::sin(2.0 * pi * hz * static_cast<double>(i) / rate + phase);
  return x;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

kadmire::broadcast_loudness measure(const std::vector<double>& x, int channels, int rate,
                                    kadmire::broadcast_options options = {})
{
  kadmire::broadcast_meter meter(channels, rate, options);
  meter.add(x);
  meter.finish();
  return meter.result();
}

// Every test here needs the meter: in a build without libebur128 they are skipped, and the one
// below checks that such a build refuses to make a meter.
#define SKIP_WITHOUT_LIBEBUR128()                                                   \
  if (!kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build without libebur128"

template <typename Base>
class needs_libebur128 : public Base {
 protected:
  void SetUp() override { SKIP_WITHOUT_LIBEBUR128(); }
};
using Tech3341 = needs_libebur128<::testing::Test>;
using BroadcastMeter = needs_libebur128<::testing::Test>;
using BroadcastThroughTheReader = needs_libebur128<::testing::Test>;
using BroadcastThroughTheConverter = needs_libebur128<::testing::Test>;

TEST(BroadcastUnavailable, ABuildWithoutLibebur128RefusesAMeterAndReadsWithout)
{
  if (kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build with libebur128";
  try {
    kadmire::broadcast_meter meter(2, 48000);
    ADD_FAILURE() << "a meter was made";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::bad_settings);
  }
  const std::vector<double> x(48000 * 2, 0.1);
  kadmire::recording_options o;
  o.broadcast.emplace();
  kadmire::recording_reader reader(x, 2, 48000, o);
  EXPECT_EQ(reader.broadcast(), nullptr);
}

// ---- EBU Tech 3341 and 3342 -------------------------------------------------------------------

struct loudness_case {
  const char* name;
  double first_dbfs, second_dbfs;  // 20 s each; the same twice for a steady tone
  double integrated_lufs;          // expected (Tech 3341) or NaN where the document gives none
  double range_lu;                 // expected (Tech 3342) or NaN
};

class Tech3341And3342 : public needs_libebur128<::testing::TestWithParam<loudness_case>> {};

TEST_P(Tech3341And3342, StereoSineGivesThePublishedLoudnessAndRange)
{
  const loudness_case& c = GetParam();
  constexpr int rate = 48000;
  const auto x = joined(sine(c.first_dbfs, 1000, rate, 2, 20), sine(c.second_dbfs, 1000, rate, 2, 20));
  const kadmire::broadcast_loudness m = measure(x, 2, rate);
  ASSERT_TRUE(m.integrated_lufs);
  if (!std::isnan(c.integrated_lufs)) {
    EXPECT_NEAR(*m.integrated_lufs, c.integrated_lufs, 0.1);
    // A steady tone: every 400-ms and 3-s window after the first is as loud as the whole.
    EXPECT_NEAR(*m.max_momentary_lufs, c.integrated_lufs, 0.1);
    EXPECT_NEAR(*m.max_short_term_lufs, c.integrated_lufs, 0.1);
  }
  if (!std::isnan(c.range_lu)) {
    ASSERT_TRUE(m.loudness_range_lu);
    EXPECT_NEAR(*m.loudness_range_lu, c.range_lu, 1.0);
    // The louder half sets the largest windows.
    EXPECT_NEAR(*m.max_short_term_lufs, std::max(c.first_dbfs, c.second_dbfs), 0.1);
  }
  // Each channel's samples peak at the sine's amplitude.
  for (const auto& peak : m.sample_peak_dbfs) EXPECT_NEAR(*peak, std::max(c.first_dbfs, c.second_dbfs), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Tech3341And3342,
    ::testing::Values(loudness_case{"tone_at_minus_23", -23.0, -23.0, -23.0, NAN},
                      loudness_case{"tone_at_minus_33", -33.0, -33.0, -33.0, NAN},
                      loudness_case{"minus_20_then_minus_30", -20.0, -30.0, NAN, 10.0},
                      loudness_case{"minus_20_then_minus_15", -20.0, -15.0, NAN, 5.0},
                      loudness_case{"minus_40_then_minus_20", -40.0, -20.0, NAN, 20.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tech3341, TruePeakOfA12kHzSineBetweenItsSamples)
{
  // 12 kHz at 48 kHz is four samples a cycle: with a 45-degree phase they fall at +-0.707 of
  // the crest, 3.01 dB below the sine's true -6.02 dBFS peak.
  constexpr int rate = 48000;
  const auto x = sine(-6.02, 12000, rate, 2, 5, pi / 4);
  const kadmire::broadcast_loudness m = measure(x, 2, rate);
  ASSERT_EQ(m.true_peak_dbtp.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(*m.sample_peak_dbfs[static_cast<std::size_t>(c)], -9.03, 0.01);
    EXPECT_LE(*m.true_peak_dbtp[static_cast<std::size_t>(c)], -6.02 + 0.2);
    EXPECT_GE(*m.true_peak_dbtp[static_cast<std::size_t>(c)], -6.02 - 0.4);
  }
}

// ---- The BS.1770 sum: channel weights, silence, pieces ---------------------------------------

// A 1 kHz tone at -23 dBFS in one channel of a file of `channels` channels, with the roles
// given (or libebur128's default by position): its loudness is -23 - 3.01 dB (one channel of
// the stereo case) plus 10 log10 of the channel's weight.
struct weight_case {
  const char* name;
  int channels;
  int loud_channel;
  std::vector<kadmire::channel_role> roles;
  double expected_lufs;  // NaN: no loudness at all (a channel of weight 0)
};

class ChannelWeights : public needs_libebur128<::testing::TestWithParam<weight_case>> {};

TEST_P(ChannelWeights, OneLoudChannelCountsWithItsWeight)
{
  const weight_case& c = GetParam();
  constexpr int rate = 48000;
  const auto tone = sine(-23.0, 1000, rate, 1, 6);
  std::vector<double> x(tone.size() * static_cast<std::size_t>(c.channels), 0.0);
  for (std::size_t i = 0; i < tone.size(); ++i)
    x[i * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(c.loud_channel)] = tone[i];
  kadmire::broadcast_options o;
  o.roles = c.roles;
  const kadmire::broadcast_loudness m = measure(x, c.channels, rate, o);
  if (std::isnan(c.expected_lufs)) {
    EXPECT_FALSE(m.integrated_lufs);
    EXPECT_FALSE(m.loudness_range_lu);
  } else {
    ASSERT_TRUE(m.integrated_lufs);
    EXPECT_NEAR(*m.integrated_lufs, c.expected_lufs, 0.05);
  }
  // The peaks are each channel's own, whatever its weight; a silent channel has none.
  ASSERT_EQ(m.sample_peak_dbfs.size(), static_cast<std::size_t>(c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    const auto& peak = m.sample_peak_dbfs[static_cast<std::size_t>(ch)];
    if (ch == c.loud_channel) {
      EXPECT_NEAR(peak.value_or(-1000), -23.0, 0.01);
    } else {
      EXPECT_FALSE(peak) << "channel " << ch;
    }
  }
}

using role = kadmire::channel_role;
INSTANTIATE_TEST_SUITE_P(
    Bs1770, ChannelWeights,
    ::testing::Values(weight_case{"mono", 1, 0, {}, -26.01},
                      weight_case{"stereo_left", 2, 0, {}, -26.01},
                      weight_case{"surround_by_position", 6, 4, {}, -26.01 + 1.49},
                      weight_case{"lfe_by_position", 6, 3, {}, NAN},
                      weight_case{"centre_by_position", 6, 2, {}, -26.01},
                      weight_case{"surround_by_role", 4, 1, {role::left, role::right_surround}, -26.01 + 1.49},
                      weight_case{"unused_by_role", 2, 1, {role::left, role::unused}, NAN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BroadcastMeter, PiecesOfAnySizeGiveTheSameMeasures)
{
  constexpr int rate = 44100;
  std::vector<double> x = pink_noise(static_cast<std::size_t>(rate) * 2 * 5, 7);
  for (double& v : x) v *= 0.05;
  kadmire::broadcast_options o;
  o.series = true;
  kadmire::broadcast_meter whole(2, rate, o), pieces(2, rate, o);
  whole.add(x);
  whole.finish();
  std::size_t at = 0, size = 1;
  while (at < x.size()) {
    const std::size_t n = std::min(size * 2, x.size() - at);
    pieces.add(std::span<const double>(x).subspan(at, n));
    at += n;
    size = size * 3 % 9973 + 1;
  }
  pieces.finish();
  const auto a = whole.result(), b = pieces.result();
  EXPECT_EQ(a.integrated_lufs, b.integrated_lufs);
  EXPECT_EQ(a.loudness_range_lu, b.loudness_range_lu);
  EXPECT_EQ(a.max_momentary_lufs, b.max_momentary_lufs);
  EXPECT_EQ(a.max_short_term_lufs, b.max_short_term_lufs);
  EXPECT_EQ(a.true_peak_dbtp, b.true_peak_dbtp);
  EXPECT_EQ(a.sample_peak_dbfs, b.sample_peak_dbfs);
  const auto sa = whole.take_series(), sb = pieces.take_series();
  ASSERT_EQ(sa.size(), 5000u);
  ASSERT_EQ(sb.size(), sa.size());
  for (std::size_t k = 0; k < sa.size(); ++k) {
    EXPECT_EQ(sa[k].momentary_lufs, sb[k].momentary_lufs) << k;
    EXPECT_EQ(sa[k].short_term_lufs, sb[k].short_term_lufs) << k;
  }
}

TEST_F(BroadcastMeter, SilenceHasNoMeasures)
{
  const kadmire::broadcast_loudness m = measure(std::vector<double>(48000 * 2 * 4, 0.0), 2, 48000);
  EXPECT_FALSE(m.integrated_lufs);
  EXPECT_FALSE(m.loudness_range_lu);
  EXPECT_FALSE(m.max_momentary_lufs);
  EXPECT_FALSE(m.max_short_term_lufs);
  ASSERT_EQ(m.true_peak_dbtp.size(), 2u);
  EXPECT_FALSE(m.true_peak_dbtp[0]);
  EXPECT_FALSE(m.sample_peak_dbfs[1]);
  EXPECT_DOUBLE_EQ(m.seconds, 4.0);
}

TEST_F(BroadcastMeter, RefusesWhatItCannotMeasure)
{
  for (const auto& [channels, rate] : {std::pair{0, 48000}, std::pair{2, 4000}}) {
    try {
      kadmire::broadcast_meter meter(channels, rate);
      ADD_FAILURE() << channels << " channels at " << rate << " Hz accepted";
    } catch (const kadmire::error& e) {
      EXPECT_EQ(e.kind(), kadmire::error_kind::bad_settings);
    }
  }
  kadmire::broadcast_meter meter(2, 48000);
  const std::vector<double> odd(3, 0.0);
  try {
    meter.add(odd);
    ADD_FAILURE() << "three samples of two channels accepted";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::invalid_call);
  }
}

// The series' time axis: the point of millisecond k is the loudness of the window that ends
// with it. Silence, then from 5 s a steady tone at -23 LUFS: the momentary window is half
// filled with the tone at the end of 5.2 s, the short-term one at the end of 6.5 s, and half
// the energy is 3.01 dB less.
TEST_F(BroadcastMeter, SeriesPointsEndWithTheirMillisecond)
{
  constexpr int rate = 48000;
  const auto x = joined(std::vector<double>(static_cast<std::size_t>(rate) * 2 * 5, 0.0), sine(-23.0, 1000, rate, 2, 5));
  kadmire::broadcast_options o;
  o.series = true;
  kadmire::broadcast_meter meter(2, rate, o);
  meter.add(x);
  meter.finish();
  const auto s = meter.take_series();
  ASSERT_EQ(s.size(), 10000u);
  EXPECT_FALSE(s[4999].momentary_lufs);
  EXPECT_FALSE(s[4999].short_term_lufs);
  EXPECT_NEAR(s[5199].momentary_lufs.value_or(0), -23.0 - 3.01, 0.1);
  EXPECT_NEAR(s[5399].momentary_lufs.value_or(0), -23.0, 0.1);
  EXPECT_NEAR(s[6499].short_term_lufs.value_or(0), -23.0 - 3.01, 0.1);
  EXPECT_NEAR(s[7999].short_term_lufs.value_or(0), -23.0, 0.1);
  EXPECT_TRUE(meter.take_series().empty());
}

// The series made of 100-ms windows against libebur128's own 400-ms and 3-s windows, read at
// the end of each millisecond: the same loudness within 1e-9 LU, silence at the start included.
TEST_F(BroadcastMeter, SeriesEqualsTheWindowsLibebur128Sums)
{
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    std::vector<double> x(static_cast<std::size_t>(rate) * 2 * 5, 0.0);
    const std::vector<double> noise = pink_noise(static_cast<std::size_t>(rate) * 2 * 4, 3);
    for (std::size_t i = 0; i < noise.size(); ++i) x[static_cast<std::size_t>(rate) * 2 + i] = 0.02 * noise[i];
    kadmire::broadcast_options o;
    o.series = true;
    kadmire::broadcast_meter tiled(2, rate, o), direct(2, rate);
    tiled.add(x);
    tiled.finish();
    const auto series = tiled.take_series();
    ASSERT_EQ(series.size(), 5000u);
    std::size_t fed = 0, compared = 0;
    for (std::size_t k = 0; k < series.size(); k += 7) {
      const auto end = static_cast<std::size_t>(std::llround(static_cast<double>(k + 1) * rate / 1000.0)) * 2;
      direct.add(std::span<const double>(x).subspan(fed, end - fed));
      fed = end;
      const kadmire::broadcast_point want = direct.now();
      ASSERT_EQ(series[k].momentary_lufs.has_value(), want.momentary_lufs.has_value()) << k;
      ASSERT_EQ(series[k].short_term_lufs.has_value(), want.short_term_lufs.has_value()) << k;
      if (want.momentary_lufs) {
        EXPECT_NEAR(*series[k].momentary_lufs, *want.momentary_lufs, 1e-9) << k;
      }
      if (want.short_term_lufs) {
        EXPECT_NEAR(*series[k].short_term_lufs, *want.short_term_lufs, 1e-9) << k;
        ++compared;
      }
    }
    EXPECT_GT(compared, 400u);
  }
}

// A rate that is not a whole number of frames per millisecond: the points fall at
// round((k + 1) x rate / 1000), one per millisecond, and a last part of a millisecond gets one.
TEST_F(BroadcastMeter, SeriesHasAPointPerMillisecondAtAnyRate)
{
  constexpr int rate = 44100;
  kadmire::broadcast_options o;
  o.series = true;
  kadmire::broadcast_meter meter(1, rate, o);
  meter.add(sine(-20, 500, rate, 1, 1.0005));  // 44122 frames: 1000 ms and a part
  meter.finish();
  EXPECT_EQ(meter.take_series().size(), 1001u);
}

// ---- Through the reader of recordings ---------------------------------------------------------

void write_sound(const fs::path& path, int format, int rate, int channels, const std::vector<double>& x,
                 const std::vector<int>& channel_map = {})
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  // libsndfile keeps the map for the header (and answers false: the container has no command
  // of its own for it).
  if (!channel_map.empty())
    sf_command(f.get(), SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(channel_map.data()),
               static_cast<int>(channel_map.size() * sizeof(int)));
  const auto frames = static_cast<sf_count_t>(x.size() / static_cast<std::size_t>(channels));
  ASSERT_EQ(sf_writef_double(f.get(), x.data(), frames), frames);
}

kadmire::broadcast_loudness read_measured(const fs::path& path, std::optional<std::array<int, 2>> ears = {})
{
  kadmire::recording_options o;
  o.channels = ears;
  o.broadcast.emplace();
  kadmire::recording_reader reader(path.string(), o);
  std::vector<std::int16_t> piece;
  while (reader.read(piece, 8192) > 0) {
  }
  EXPECT_NE(reader.broadcast(), nullptr);
  return reader.broadcast() ? reader.broadcast()->result() : kadmire::broadcast_loudness{};
}

TEST_F(BroadcastThroughTheReader, MeasuresEveryChannelAtTheFilesOwnRate)
{
  // Four channels at 44.1 kHz, the ears hearing the last two: the measures cover all four,
  // before the picking and the resampling to 32000 Hz. Tone in channel 0 only: -26.0 LUFS.
  constexpr int rate = 44100;
  const auto tone = sine(-23.0, 1000, rate, 1, 5);
  std::vector<double> x(tone.size() * 4, 0.0);
  for (std::size_t i = 0; i < tone.size(); ++i) x[i * 4] = tone[i];
  const fs::path path = scratch() / "four.wav";
  write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 4, x);
  const kadmire::broadcast_loudness m = read_measured(path, std::array<int, 2>{2, 3});
  EXPECT_EQ(m.rate_hz, rate);
  EXPECT_EQ(m.channels, 4);
  EXPECT_NEAR(m.seconds, 5.0, 1e-9);
  ASSERT_TRUE(m.integrated_lufs);
  EXPECT_NEAR(*m.integrated_lufs, -26.01, 0.05);
  EXPECT_NEAR(m.sample_peak_dbfs[0].value_or(0), -23.0, 0.01);
}

TEST_F(BroadcastThroughTheReader, TheFilesChannelMapSetsTheWeights)
{
  // A quadraphonic file (front left, front right, rear left, rear right in its channel mask)
  // with the tone in channel 3: a rear right, counted 1.41 times, where by position (libebur128
  // takes a fourth channel for the low-frequency effects) it would not count at all.
  constexpr int rate = 48000;
  const auto tone = sine(-23.0, 1000, rate, 1, 5);
  std::vector<double> x(tone.size() * 4, 0.0);
  for (std::size_t i = 0; i < tone.size(); ++i) x[i * 4 + 3] = tone[i];
  const fs::path path = scratch() / "quad.wav";
  write_sound(path, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, rate, 4, x,
              {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT});
  const kadmire::broadcast_loudness m = read_measured(path, std::array<int, 2>{0, 1});
  ASSERT_TRUE(m.integrated_lufs);
  EXPECT_NEAR(*m.integrated_lufs, -26.01 + 1.49, 0.05);
}

TEST_F(BroadcastThroughTheReader, SamplesInMemoryAreMeasuredAsAFile)
{
  constexpr int rate = 48000;
  const auto x = sine(-23.0, 1000, rate, 2, 5);
  kadmire::recording_options o;
  o.broadcast.emplace();
  kadmire::recording_reader reader(x, 2, rate, o);
  std::vector<std::int16_t> piece;
  while (reader.read(piece, 4096) > 0) {
  }
  ASSERT_NE(reader.broadcast(), nullptr);
  EXPECT_NEAR(reader.broadcast()->result().integrated_lufs.value_or(0), -23.0, 0.1);
  // Without the option nothing is measured.
  kadmire::recording_reader plain(x, 2, rate);
  EXPECT_EQ(plain.broadcast(), nullptr);
}

TEST_F(BroadcastThroughTheConverter, IntegerSamplesAreMeasuredInUnitsOfFullScale)
{
  // The same tone as 16-bit and as 32-bit integers pushed into the converter: -23.0 LUFS.
  constexpr int rate = 48000;
  const auto x = sine(-23.0, 1000, rate, 2, 5);
  std::vector<std::int16_t> narrow(x.size());
  std::vector<std::int32_t> wide(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    narrow[i] = static_cast<std::int16_t>(std::lround(x[i] * 32768.0));
    wide[i] = static_cast<std::int32_t>(std::llround(x[i] * 2147483648.0));
  }
  kadmire::recording_options o;
  o.broadcast.emplace();
  kadmire::sample_converter a(rate, 2, o), b(rate, 2, o);
  std::vector<std::int16_t> out;
  a.add(std::span<const std::int16_t>(narrow), out);
  b.add(std::span<const std::int32_t>(wide), out);
  a.finish(out);
  b.finish(out);
  for (kadmire::sample_converter* c : {&a, &b}) {
    ASSERT_NE(c->broadcast(), nullptr);
    EXPECT_NEAR(c->broadcast()->result().integrated_lufs.value_or(0), -23.0, 0.1);
    EXPECT_NEAR(c->broadcast()->result().sample_peak_dbfs[0].value_or(0), -23.0, 0.01);
  }
}

// ---- Against ffmpeg's ebur128 filter ----------------------------------------------------------

// The integrated loudness ffmpeg's ebur128 filter gives the file (its last frame's
// lavfi.r128.I, printed with full precision), or nothing when ffmpeg cannot be run.
std::optional<double> ffmpeg_integrated(const fs::path& file)
{
  const fs::path out = file.string() + ".ffmpeg.txt";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + file.string() +
                              "' -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file='" + out.string() +
                              "' -f null - 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(out.c_str(), "r"), std::fclose);
  if (!f) return std::nullopt;
  char line[256];
  std::optional<double> last;
  while (std::fgets(line, sizeof line, f.get())) {
    double v = 0;
    if (std::sscanf(line, "lavfi.r128.I=%lf", &v) == 1) last = v;
  }
  return last;
}

struct recording_case {
  const char* name;
  int rate;
  int channels;
  int format;
  double seconds;
};

class AgainstFfmpeg : public needs_libebur128<::testing::TestWithParam<recording_case>> {};

TEST_P(AgainstFfmpeg, IntegratedLoudnessAgreesWithinATenthOfALoudnessUnit)
{
  if (std::system("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ebur128") != 0)
    GTEST_SKIP() << "ffmpeg with its ebur128 filter is not installed";
  const recording_case& c = GetParam();
  // Pink noise, a different level in each channel, with a quieter middle third (the gates
  // have something to do), and a 220 Hz tone under it.
  const auto frames = static_cast<std::size_t>(c.seconds * c.rate);
  std::vector<double> x(frames * static_cast<std::size_t>(c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    std::vector<double> noise = pink_noise(frames, 11u + static_cast<unsigned>(ch));
    double energy = 0;
    for (double v : noise) energy += v * v;
    const double rms = std::sqrt(energy / static_cast<double>(frames));
    for (double& v : noise) v /= rms;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / c.rate;
      const double level = (t > c.seconds / 3 && t < 2 * c.seconds / 3 ? 0.02 : 0.1) / (1 + 0.3 * ch);
      x[i * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)] =
          level * noise[i] + 0.05 * std::sin(2 * pi * 220 * t);
    }
  }
  const fs::path path = scratch() / (std::string(c.name) + ".wav");
  write_sound(path, c.format, c.rate, c.channels, x);
  const auto theirs = ffmpeg_integrated(path);
  ASSERT_TRUE(theirs) << "ffmpeg gave no integrated loudness for " << path;
  const kadmire::broadcast_loudness ours = read_measured(path, c.channels > 2 ? std::optional(std::array<int, 2>{0, 1})
                                                                             : std::nullopt);
  ASSERT_TRUE(ours.integrated_lufs);
  EXPECT_NEAR(*ours.integrated_lufs, *theirs, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, AgainstFfmpeg,
    ::testing::Values(recording_case{"stereo_48k_16bit", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9},
                      recording_case{"stereo_44k1_24bit", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 9},
                      recording_case{"mono_32k_16bit", 32000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9},
                      recording_case{"mono_16k_float", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 9},
                      recording_case{"six_channels_48k_24bit", 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 9},
                      recording_case{"stereo_96k_flac", 96000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
