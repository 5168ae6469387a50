// The reader of ordinary recordings against files written here with libsndfile: every
// format it claims, the conversion to 16 bits (rounding, clipping, counts) against values
// worked out by hand, resampled sinusoids against their closed form, the choice of channels
// and the refusals.
#include "kadmire/recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <algorithm>
#include <atomic>
#include <thread>
#include <array>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path scratch_folder() { return fs::temp_directory_path() / ("kadmire_recording_test_" + std::to_string(::getpid())); }

std::string scratch(const std::string& name)
{
  fs::create_directories(scratch_folder());
  return (scratch_folder() / name).string();
}

// The generated files go when the test program ends.
struct remove_scratch {
  ~remove_scratch()
  {
    std::error_code ignored;
    fs::remove_all(scratch_folder(), ignored);
  }
} const scratch_cleanup;

struct sound_file {
  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  int rate = 32000;
  int channels = 2;
};

// Writes interleaved samples given in units of full scale (1.0). Integer formats get the
// values through libsndfile's int writer (full scale 2^31), so that a value that is a whole
// number of the format's steps is stored exactly.
void write_sound(const std::string& path, const sound_file& f, const std::vector<double>& samples)
{
  SF_INFO info{};
  info.samplerate = f.rate;
  info.channels = f.channels;
  info.format = f.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const int sub = f.format & SF_FORMAT_SUBMASK;
  const bool floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS;
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(f.channels));
  if (floating) {
    EXPECT_EQ(sf_writef_double(file, samples.data(), frames), frames);
  } else {
    std::vector<int> ints(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      ints[i] = static_cast<int>(std::clamp(std::round(samples[i] * 2147483648.0), -2147483648.0, 2147483647.0));
    EXPECT_EQ(sf_writef_int(file, ints.data(), frames), frames);
  }
  sf_close(file);
}

// The whole recording, read in pieces of `piece` frames.
std::vector<std::int16_t> read_all(kadmire::recording_reader& reader, std::size_t piece = 4096)
{
  std::vector<std::int16_t> all, part;
  while (reader.read(part, piece) > 0) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Amplitude of the component at f Hz of one channel of interleaved stereo samples, fitted by
// least squares over the middle of the signal (a whole number of periods, away from the ends).
double amplitude_at(const std::vector<std::int16_t>& stereo, int ear, double f, double* residual_rms = nullptr)
{
  const std::size_t n = stereo.size() / 2;
  const auto period = static_cast<std::size_t>(std::lround(32000.0 / std::gcd(32000, static_cast<int>(f))));
  const std::size_t skip = 3200;  // 0.1 s at each end
  const std::size_t len = (n - 2 * skip) / period * period;
  double s = 0, c = 0;
  for (std::size_t i = skip; i < skip + len; ++i) {
    const double w = 2.0 * std::numbers::pi * f * static_cast<double>(i) / 32000.0;
    s += stereo[2 * i + static_cast<std::size_t>(ear)] * std::sin(w);
    c += stereo[2 * i + static_cast<std::size_t>(ear)] * std::cos(w);
  }
  s *= 2.0 / static_cast<double>(len);
  c *= 2.0 / static_cast<double>(len);
  if (residual_rms) {
    double e2 = 0;
    for (std::size_t i = skip; i < skip + len; ++i) {
      const double w = 2.0 * std::numbers::pi * f * static_cast<double>(i) / 32000.0;
      const double r = stereo[2 * i + static_cast<std::size_t>(ear)] - (s * std::sin(w) + c * std::cos(w));
      e2 += r * r;
    }
    *residual_rms = std::sqrt(e2 / static_cast<double>(len));
  }
  return std::hypot(s, c);
}

// Frequency of one channel from its upward zero crossings over the middle of the signal:
// crossings counted between the first and the last, their times interpolated linearly.
double crossing_frequency(const std::vector<std::int16_t>& stereo, int ear)
{
  const std::size_t n = stereo.size() / 2;
  const auto at = [&](std::size_t i) { return static_cast<double>(stereo[2 * i + static_cast<std::size_t>(ear)]); };
  double first = -1, last = -1;
  int count = 0;
  for (std::size_t i = 3201; i < n - 3200; ++i) {
    if (at(i - 1) < 0 && at(i) >= 0) {
      const double t = static_cast<double>(i - 1) + at(i - 1) / (at(i - 1) - at(i));
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return (count - 1) * 32000.0 / (last - first);
}

// A sinusoid per channel: amplitude in 16-bit steps (a whole number, so that a 16-bit file
// holds it within half a step) and frequency.
struct tone {
  double amplitude;
  double hz;
};

std::vector<double> tones(const std::vector<tone>& per_channel, int rate, double seconds)
{
  const auto frames = static_cast<std::size_t>(std::lround(rate * seconds));
  const std::size_t ch = per_channel.size();
  std::vector<double> v(frames * ch);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < ch; ++c)
      v[i * ch + c] = std::round(per_channel[c].amplitude *
                                 std::sin(2.0 * std::numbers::pi * per_channel[c].hz * static_cast<double>(i) / rate)) /
                      32768.0;
  return v;
}

// ---- Resampling keeps amplitude and frequency --------------------------------------------

struct resampling_case {
  const char* name;
  sound_file file;
  std::vector<tone> channel_tones;
  bool mono;
};
void PrintTo(const resampling_case& c, std::ostream* os) { *os << c.name; }

class Resampling : public ::testing::TestWithParam<resampling_case> {};

TEST_P(Resampling, KeepsAmplitudeAndFrequencyOfSinusoids)
{
  const resampling_case& c = GetParam();
  const std::string path = scratch(std::string(c.name) + ".wav");
  const double seconds = 1.5;
  write_sound(path, c.file, tones(c.channel_tones, c.file.rate, seconds));

  kadmire::recording_reader reader(path);
  const kadmire::recording_info& info = reader.info();
  EXPECT_EQ(info.input_rate_hz, c.file.rate);
  EXPECT_EQ(info.input_channels, c.file.channels);
  EXPECT_EQ(info.input_frames, std::lround(c.file.rate * seconds));
  EXPECT_EQ(info.mono, c.mono);
  EXPECT_TRUE(info.resampled);
  const std::vector<std::int16_t> out = read_all(reader);
  EXPECT_EQ(out.size() / 2, static_cast<std::size_t>(std::lround(32000 * seconds)));
  EXPECT_EQ(reader.input_frames_read(), info.input_frames);
  EXPECT_EQ(reader.clipped()[0], 0);
  EXPECT_EQ(reader.clipped()[1], 0);

  for (int ear = 0; ear < 2; ++ear) {
    const tone& t = c.channel_tones[c.mono ? 0 : static_cast<std::size_t>(ear)];
    double residual = 0;
    const double a = amplitude_at(out, ear, t.hz, &residual);
    // Within 0.001 dB, and nothing left but the 16-bit rounding (0.29 steps RMS) and a trace of
    // the resampler's own error.
    EXPECT_NEAR(20 * std::log10(a / t.amplitude), 0.0, 0.001) << "ear " << ear;
    EXPECT_LT(residual, 0.5) << "ear " << ear;
    EXPECT_NEAR(crossing_frequency(out, ear), t.hz, t.hz * 1e-4) << "ear " << ear;
  }
  if (c.mono) {
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Resampling,
    ::testing::Values(
        resampling_case{"mono_48k_pcm16", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1}, {{16000, 1000}}, true},
        resampling_case{"stereo_44k1_pcm16",
                        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
                        {{12000, 440}, {8000, 3150}},
                        false},
        resampling_case{"stereo_96k_pcm24",
                        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2},
                        {{20000, 125}, {3000, 12000}},
                        false},
        resampling_case{"mono_22k05_float", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1}, {{25000, 5000}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resampling, GivesTheSameSamplesWhateverThePieceSize)
{
  const std::string path = scratch("pieces_44k1.wav");
  write_sound(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, tones({{9000, 700}, {7000, 2500}}, 44100, 1.0));
  kadmire::recording_reader whole(path);
  const std::vector<std::int16_t> reference = read_all(whole, 1 << 20);
  for (std::size_t piece : {1u, 333u, 8191u}) {
    kadmire::recording_reader reader(path);
    EXPECT_EQ(read_all(reader, piece), reference) << "pieces of " << piece;
  }
}

// Samples in memory are read as a file of the same layout: a 48 kHz floating-point file and
// the same samples handed over in memory give the same 16-bit samples at 32000 Hz and the same
// clipped counts (the signal peaks beyond full scale in the right channel).
TEST(Resampling, SamplesInMemoryAreReadAsAFileOfTheirLayout)
{
  const std::string path = scratch("memory_48k_float.wav");
  const std::vector<double> samples = tones({{0.5 * 32768, 700}, {1.2 * 32768, 2500}}, 48000, 0.5);
  write_sound(path, {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 2}, samples);
  kadmire::recording_reader file(path);
  kadmire::recording_reader memory(samples, 2, 48000);
  EXPECT_EQ(read_all(memory, 1000), read_all(file));
  EXPECT_EQ(memory.clipped(), file.clipped());
  EXPECT_GT(memory.clipped()[1], 0);
  EXPECT_EQ(memory.clipped()[0], 0);
  EXPECT_EQ(memory.info().input_frames, 24000);
  EXPECT_TRUE(memory.info().resampled);
  EXPECT_EQ(memory.info().format, "samples in memory, 64-bit floating point");
  // One channel is heard by both ears, as a mono file is.
  const std::vector<double> left(samples.begin(), samples.begin() + 2000);
  std::vector<double> mono;
  for (std::size_t i = 0; i < left.size(); i += 2) mono.push_back(left[i]);
  kadmire::recording_reader one(mono, 1, 48000);
  EXPECT_TRUE(one.info().mono);
  const std::vector<std::int16_t> heard = read_all(one);
  ASSERT_EQ(heard.size(), 2u * 667u);  // round(1000 x 32000 / 48000) frames
  for (std::size_t i = 0; i < heard.size(); i += 2) EXPECT_EQ(heard[i], heard[i + 1]);
  try {
    kadmire::recording_reader odd(std::span<const double>(samples.data(), 3), 2, 48000);
    ADD_FAILURE() << "took half a frame";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::invalid_call);
  }
}

// ---- Conversion to 16 bits ---------------------------------------------------------------

// A value of the file in units of full scale and the 16-bit sample it must give.
struct conversion {
  double value;
  std::int16_t expected;
  bool clipped;
};

struct conversion_case {
  const char* name;
  int format;
  std::vector<conversion> left, right;  // the same number of values in each
};
void PrintTo(const conversion_case& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, RoundsToNearestClipsAndCountsPerChannel)
{
  const conversion_case& c = GetParam();
  ASSERT_EQ(c.left.size(), c.right.size());
  std::vector<double> samples;
  for (std::size_t i = 0; i < c.left.size(); ++i) {
    samples.push_back(c.left[i].value);
    samples.push_back(c.right[i].value);
  }
  const std::string path = scratch(std::string(c.name) + ".snd");
  write_sound(path, {c.format, 32000, 2}, samples);

  kadmire::recording_reader reader(path);
  EXPECT_FALSE(reader.info().resampled);
  const std::vector<std::int16_t> out = read_all(reader);
  ASSERT_EQ(out.size(), samples.size());
  std::array<std::int64_t, 2> clips{0, 0};
  for (std::size_t i = 0; i < c.left.size(); ++i) {
    EXPECT_EQ(out[2 * i], c.left[i].expected) << "left value " << c.left[i].value;
    EXPECT_EQ(out[2 * i + 1], c.right[i].expected) << "right value " << c.right[i].value;
    clips[0] += c.left[i].clipped;
    clips[1] += c.right[i].clipped;
  }
  EXPECT_EQ(reader.clipped(), clips);
}

// Steps of the formats, in units of full scale.
constexpr double step16 = 1.0 / 32768, step24 = 1.0 / 8388608, step32 = 1.0 / 2147483648.0;

INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(
        // 24 bits: 256 steps to one 16-bit step; a half step rounds away from zero.
        conversion_case{"wav_pcm24",
                        SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                        {{0, 0, false},
                         {256 * step24, 1, false},
                         {128 * step24, 1, false},
                         {127 * step24, 0, false},
                         {-128 * step24, -1, false},
                         {-129 * step24, -1, false},
                         {-384 * step24, -2, false},
                         {8388479 * step24, 32767, false},
                         {8388480 * step24, 32767, true},
                         {8388607 * step24, 32767, true},
                         {-8388608 * step24, -32768, false}},
                        {{1000 * 256 * step24, 1000, false},
                         {-1000 * 256 * step24, -1000, false},
                         {(1000 * 256 + 127) * step24, 1000, false},
                         {(1000 * 256 + 128) * step24, 1001, false},
                         {-(1000 * 256 + 128) * step24, -1001, false},
                         {8388600 * step24, 32767, true},
                         {-8388608 * step24, -32768, false},
                         {0, 0, false},
                         {0, 0, false},
                         {0, 0, false},
                         {0, 0, false}}},
        // The same rules through the extensible header and FLAC.
        conversion_case{"wavex_pcm24",
                        SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
                        {{128 * step24, 1, false}, {8388607 * step24, 32767, true}},
                        {{-128 * step24, -1, false}, {-8388608 * step24, -32768, false}}},
        conversion_case{"flac_pcm24",
                        SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                        {{128 * step24, 1, false}, {8388607 * step24, 32767, true}, {-383 * step24, -1, false}},
                        {{-128 * step24, -1, false}, {-8388608 * step24, -32768, false}, {385 * step24, 2, false}}},
        conversion_case{"wav_pcm32",
                        SF_FORMAT_WAV | SF_FORMAT_PCM_32,
                        {{32768 * step32, 1, false}, {32767 * step32, 0, false}, {2147483647 * step32, 32767, true}},
                        {{-98304 * step32, -2, false}, {-98303 * step32, -1, false}, {-1.0, -32768, false}}},
        // Floating point: 1.0 is full scale, values beyond it clip.
        conversion_case{"wav_float",
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                        {{0.5, 16384, false},
                         {1.0, 32767, true},
                         {-1.0, -32768, false},
                         {1.5, 32767, true},
                         {0.5 * step16, 1, false},
                         {0.25 * step16, 0, false}},
                        {{-1.5, -32768, true},
                         {-0.5 * step16, -1, false},
                         {-1.0 - step16, -32768, true},
                         {32767.25 * step16, 32767, false},
                         {2.0, 32767, true},
                         {0, 0, false}}},
        conversion_case{"wav_double",
                        SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                        {{-0.25, -8192, false}, {100.0, 32767, true}},
                        {{1234.5 * step16, 1235, false}, {-1234.5 * step16, -1235, false}}},
        // 8 bits: each step is 256 16-bit steps.
        conversion_case{"wav_pcm_u8",
                        SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                        {{0.5, 16384, false}, {-1.0, -32768, false}},
                        {{127.0 / 128, 32512, false}, {-1.0 / 128, -256, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, NotANumberBecomesSilenceAndCountsAsClipped)
{
  bool clipped = false;
  EXPECT_EQ(kadmire::to_16_bit(std::nan(""), clipped), 0);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(kadmire::to_16_bit(INFINITY, clipped), 32767);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(kadmire::to_16_bit(-INFINITY, clipped), -32768);
  EXPECT_TRUE(clipped);
}

// ---- Containers ------------------------------------------------------------------------------

struct container_case {
  const char* name;
  int format;
  const char* extension;
  const char* format_word;  // a word of the format's name
  bool lossless;
};
void PrintTo(const container_case& c, std::ostream* os) { *os << c.name; }

class Containers : public ::testing::TestWithParam<container_case> {};

TEST_P(Containers, ReadBackTheSignalTheyHold)
{
  const container_case& c = GetParam();
  const std::string path = scratch(std::string(c.name) + c.extension);
  const std::vector<double> samples = tones({{10000, 1000}, {5000, 250}}, 32000, 1.0);
  write_sound(path, {c.format, 32000, 2}, samples);

  kadmire::recording_reader reader(path);
  EXPECT_NE(reader.info().format.find(c.format_word), std::string::npos) << reader.info().format;
  EXPECT_EQ(reader.info().input_channels, 2);
  EXPECT_FALSE(reader.info().mono);
  const std::vector<std::int16_t> out = read_all(reader);
  ASSERT_EQ(out.size(), samples.size());
  if (c.lossless) {
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], std::lround(samples[i] * 32768)) << "sample " << i;
  } else {
    // A lossy coder keeps a steady sinusoid within a few tenths of a dB.
    EXPECT_NEAR(20 * std::log10(amplitude_at(out, 0, 1000) / 10000), 0.0, 0.3);
    EXPECT_NEAR(20 * std::log10(amplitude_at(out, 1, 250) / 5000), 0.0, 0.3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Containers,
    ::testing::Values(container_case{"wav_pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", "WAV", true},
                      container_case{"wavex_pcm16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, ".wav", "WAVEX", true},
                      container_case{"aiff_pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", "AIFF", true},
                      container_case{"aiff_pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ".aiff", "AIFF", true},
                      container_case{"flac_pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", "FLAC", true},
                      container_case{"ogg_vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, ".ogg", "Vorbis", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Channels --------------------------------------------------------------------------------

// Four channels, each holding its own constant: channel k holds 1000 (k + 1) steps.
std::string four_channel_file()
{
  const std::string path = scratch("four_channels.wav");
  std::vector<double> v;
  for (int i = 0; i < 100; ++i)
    for (int k = 0; k < 4; ++k) v.push_back(1000.0 * (k + 1) / 32768);
  write_sound(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 4}, v);
  return path;
}

// The message of the refusal to open path, which must be of the given kind.
std::string message_of(const std::string& path, kadmire::recording_options options, kadmire::error_kind kind)
{
  try {
    kadmire::recording_reader reader(path, options);
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    return e.what();
  }
  return "no error";
}

TEST(Channels, TwoPickedOutOfMany)
{
  const std::string path = four_channel_file();
  kadmire::recording_options options;
  options.channels = std::array<int, 2>{3, 1};
  kadmire::recording_reader reader(path, options);
  EXPECT_EQ(reader.info().input_channels, 4);
  EXPECT_FALSE(reader.info().mono);
  const std::vector<std::int16_t> out = read_all(reader);
  ASSERT_EQ(out.size(), 200u);
  for (std::size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 4000);
    ASSERT_EQ(out[i + 1], 2000);
  }
}

TEST(Channels, OnePickedForBothEarsIsMono)
{
  kadmire::recording_options options;
  options.channels = std::array<int, 2>{2, 2};
  kadmire::recording_reader reader(four_channel_file(), options);
  EXPECT_TRUE(reader.info().mono);
  const std::vector<std::int16_t> out = read_all(reader);
  ASSERT_EQ(out.size(), 200u);
  for (std::int16_t s : out) ASSERT_EQ(s, 3000);
}

TEST(Channels, MoreThanTwoWithoutAChoiceAndChannelsBeyondTheFileAreRefused)
{
  const std::string path = four_channel_file();
  EXPECT_EQ(message_of(path, {}, kadmire::error_kind::bad_settings),
            "\"" + path + "\" has 4 channels: choose the two that the left and the right ear hear\n");
  kadmire::recording_options options;
  options.channels = std::array<int, 2>{0, 4};
  EXPECT_EQ(message_of(path, options, kadmire::error_kind::bad_settings), "\"" + path + "\" has 4 channels: it has no channel 5\n");
}

// ---- Refusals --------------------------------------------------------------------------------

TEST(Refusals, MissingAndDamagedFilesThrowAndNothingElse)
{
  constexpr auto unreadable = kadmire::error_kind::unreadable_input;
  const std::string missing = scratch("no_such_file.wav");
  EXPECT_EQ(message_of(missing, {}, kadmire::error_kind::not_found).rfind("cannot read \"" + missing + "\": ", 0), 0u)
      << message_of(missing, {}, kadmire::error_kind::not_found);

  const std::string garbage = scratch("garbage.wav");
  std::ofstream(garbage, std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt this is not a sound file";
  EXPECT_EQ(message_of(garbage, {}, unreadable).rfind("cannot read \"" + garbage + "\": ", 0), 0u) << message_of(garbage, {}, unreadable);
}

// A file that cannot be opened is refused with its own reason while other threads open files:
// libsndfile keeps the reason of a failed opening in one code for the whole process.
TEST(Refusals, EachFileKeepsItsOwnReasonWhileOthersOpenBesideIt)
{
  constexpr auto unreadable = kadmire::error_kind::unreadable_input;
  const std::string garbage = scratch("garbage_beside.wav");
  std::ofstream(garbage, std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt this is not a sound file";
  const std::string good = scratch("good_beside.wav");
  write_sound(good, {}, std::vector<double>(64, 0.25));
  const std::string alone = message_of(garbage, {}, unreadable);
  ASSERT_EQ(alone.find("No Error"), std::string::npos) << alone;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 2 == 0) {
          if (message_of(garbage, {}, unreadable) != alone) ++wrong;
        } else {
          kadmire::recording_reader reader(good);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
