// Damaged recordings, built here: a WAV file whose header states twice the data it holds, and
// an Ogg Vorbis and a FLAC file of one second with 4 kB of garbage written over their middle.
// Each states one second (the WAV header's data size, the Ogg stream's last granule position,
// FLAC's STREAMINFO) and cannot give it: refused as damaged, saying how much can be read; with
// accept_damaged read as far as it goes, the reason kept.
#include "kadmire/recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string scratch(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("kadmire_damaged_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One second of a tone and noise-like partials at rate, mono, in format.
void write_second(const std::string& path, int rate, int format)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> x(static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate) + 0.1 * std::sin(0.37 * static_cast<double>(i * i % 100003));
  sf_writef_double(f, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(f);
}

// 4 kB of garbage over the middle of the file.
void spoil_middle(const std::string& path)
{
  std::string b = read_bytes(path);
  ASSERT_GT(b.size(), 3 * 4096u);
  for (std::size_t i = 0; i < 4096; ++i) b[b.size() / 2 - 2048 + i] = static_cast<char>((i * 7919u) >> 3);
  std::ofstream(path, std::ios::binary) << b;
}

// A mono 16-bit WAV at 32000 Hz whose header states 32000 frames over 16000 frames of data.
void write_half_wav(const std::string& path)
{
  std::string b = "RIFF";
  const auto put = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(36 + 32000, 4);
  b += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(32000, 4);
  put(64000, 4);
  put(2, 2);
  put(16, 2);
  b += "data";
  put(64000, 4);
  for (int i = 0; i < 16000; ++i) put(static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 2000 - 1000)), 2);
  std::ofstream(path, std::ios::binary) << b;
}

struct damaged_case {
  std::string name;
  int rate;
};

class Damaged : public testing::TestWithParam<damaged_case> {};

std::string make(const damaged_case& c)
{
  const std::string path = scratch(c.name);
  if (c.name.ends_with(".wav")) {
    write_half_wav(path);
  } else {
    write_second(path, c.rate, c.name.ends_with(".ogg") ? SF_FORMAT_OGG | SF_FORMAT_VORBIS : SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    spoil_middle(path);
  }
  return path;
}

// What the file reader says when it reads path whole: its refusal as damaged, or nothing.
std::string file_reader_refusal(const std::string& path)
{
  try {
    kadmire::recording_reader reader(path);
    std::vector<std::int16_t> piece;
    while (reader.read(piece, 4096) > 0) {
    }
    ADD_FAILURE() << path << " was read as whole";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::damaged_input) << e.what();
    return e.what();
  }
  return {};
}

TEST_P(Damaged, IsRefusedWithWhatCanBeReadOrReadThatFarWhenAccepted)
{
  const damaged_case& c = GetParam();
  const std::string path = make(c);
  const std::string refusal = file_reader_refusal(path);
  // "... (A of 1.000 s can be read)": the second the file states, and less of it.
  const std::string prefix = "cannot read \"" + path + "\": ";
  ASSERT_EQ(refusal.rfind(prefix, 0), 0u) << refusal;
  const std::string tail = " of 1.000 s can be read)\n";
  ASSERT_GE(refusal.size(), tail.size());
  ASSERT_EQ(refusal.substr(refusal.size() - tail.size()), tail) << refusal;
  const std::size_t open = refusal.rfind(" (");
  const double readable_s = std::stod(refusal.substr(open + 2));
  EXPECT_LT(readable_s, 1.0);

  kadmire::recording_options accept;
  accept.accept_damaged = true;
  kadmire::recording_reader reader(path, accept);
  std::vector<std::int16_t> all, piece;
  while (reader.read(piece, 4096) > 0) all.insert(all.end(), piece.begin(), piece.end());
  ASSERT_TRUE(reader.damage().has_value());
  EXPECT_EQ(prefix + *reader.damage() + "\n", refusal);
  // As much as the reason says, no more.
  EXPECT_NEAR(static_cast<double>(reader.input_frames_read()) / c.rate, readable_s, 0.0005);
  EXPECT_EQ(all.size() / 2, static_cast<std::size_t>(std::llround(reader.input_frames_read() * 32000.0 / c.rate)));
}

// The stream reader (kadmire-live's) refuses the file in the file reader's words, with the same
// count of frames that can be read, whatever the size of its reads.
TEST_P(Damaged, TheStreamReaderSaysWhatTheFileReaderSaysWhateverItsReadSize)
{
  const std::string path = make(GetParam());
  const std::string by_file = file_reader_refusal(path);
  ASSERT_FALSE(by_file.empty());
  for (const std::size_t read_frames : {1000u, 4096u, 11289u, 65536u}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string by_stream;
    try {
      kadmire::recording_stream stream(fd, path);
      std::vector<double> piece;
      while (stream.read(piece, read_frames) > 0) {
      }
    } catch (const kadmire::error& e) {
      EXPECT_EQ(e.kind(), kadmire::error_kind::damaged_input) << e.what();
      by_stream = e.what();
    }
    ::close(fd);
    EXPECT_EQ(by_stream + (by_stream.ends_with("\n") ? "" : "\n"), by_file) << "reads of " << read_frames << " frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged,
                         testing::Values(damaged_case{"half_the_data.wav", 32000}, damaged_case{"garbage_inside.ogg", 44100},
                                         damaged_case{"garbage_inside.flac", 48000}),
                         [](const auto& info) { return info.param.name.substr(info.param.name.find('.') + 1); });

// The WAV file's first half is its data, as it is.
TEST(Damaged, AnAcceptedWavGivesTheDataItHolds)
{
  const std::string path = scratch("half.wav");
  write_half_wav(path);
  kadmire::recording_options accept;
  accept.accept_damaged = true;
  kadmire::recording_reader reader(path, accept);
  EXPECT_EQ(*reader.damage(), "its header states 32000 sample frames, the file holds 16000: it is cut short (0.500 of 1.000 s can be read)");
  std::vector<std::int16_t> all, piece;
  while (reader.read(piece, 1000) > 0) all.insert(all.end(), piece.begin(), piece.end());
  ASSERT_EQ(all.size(), 2u * 16000u);
  for (int i = 0; i < 16000; ++i) ASSERT_EQ(all[2 * static_cast<std::size_t>(i)], i % 2000 - 1000) << i;
}

}  // namespace
