// The reader of recordings as streams, fed as a user feeds kadmire-live: through a pipe (a
// thread writes the bytes, built here field by field) and from a file. Frames against the
// samples written; the refusals recording_reader makes, from a pipe too; a pipe cut short
// against its header; and a stream through the one converter against recording_reader.
#include "kadmire/recording.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void put_le(std::string& b, std::uint64_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct wav_layout {
  int tag = 1;  // 1 integer PCM, 3 floating point
  int channels = 2;
  int rate = 32000;
  int bits = 16;
  std::optional<std::uint32_t> stated_data_bytes;  // the data chunk's size; default: the data's
  std::string extra_chunk;                        // a chunk put between fmt and data, whole
};

// A layout changed from the default by `edit`.
template <typename Edit>
wav_layout layout(Edit edit)
{
  wav_layout w;
  edit(w);
  return w;
}

// A RIFF/WAVE file of `data` (the samples' bytes as stored) with the header `w` says.
std::string wav_bytes(const wav_layout& w, const std::string& data)
{
  const int block = w.channels * ((w.bits + 7) / 8);
  const std::uint32_t data_size = w.stated_data_bytes.value_or(static_cast<std::uint32_t>(data.size()));
  std::string b = "RIFF";
  put_le(b, 4 + 24 + w.extra_chunk.size() + 8 + data.size(), 4);
  b += "WAVEfmt ";
  put_le(b, 16, 4);
  put_le(b, static_cast<std::uint64_t>(w.tag), 2);
  put_le(b, static_cast<std::uint64_t>(w.channels), 2);
  put_le(b, static_cast<std::uint64_t>(w.rate), 4);
  put_le(b, static_cast<std::uint64_t>(w.rate * block), 4);
  put_le(b, static_cast<std::uint64_t>(block), 2);
  put_le(b, static_cast<std::uint64_t>(w.bits), 2);
  b += w.extra_chunk;
  b += "data";
  put_le(b, data_size, 4);
  return b + data;
}

std::string int16_bytes(const std::vector<std::int16_t>& s)
{
  std::string b;
  for (std::int16_t v : s) put_le(b, static_cast<std::uint16_t>(v), 2);
  return b;
}

std::string float_bytes(const std::vector<float>& s)
{
  std::string b(s.size() * 4, '\0');
  std::memcpy(b.data(), s.data(), b.size());  // little-endian host, as the tests run
  return b;
}

std::vector<std::int16_t> ramp(std::size_t samples)
{
  std::vector<std::int16_t> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
  return s;
}

// A pipe whose writing end a thread fills with `bytes` and closes; the reading end is the
// caller's, closed by scope.
class pipe_feed {
 public:
  explicit pipe_feed(std::string bytes)
  {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    writer_ = std::thread([w = fds[1], b = std::move(bytes)] {
      std::size_t at = 0;
      while (at < b.size()) {
        const ssize_t n = ::write(w, b.data() + at, std::min<std::size_t>(b.size() - at, 1000));  // small writes
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
  }
  ~pipe_feed()
  {
    ::close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

std::string scratch(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("kadmire_stream_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// Every frame of the stream, read in pieces of `piece` frames.
std::vector<double> read_all(kadmire::recording_stream& s, std::size_t piece = 333)
{
  std::vector<double> all, part;
  while (s.read(part, piece) > 0) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A stream from a pipe and from a file, each given to `check`.
template <typename Check>
void from_pipe_and_file(const std::string& bytes, const std::string& name, Check check)
{
  {
    pipe_feed feed(bytes);
    SCOPED_TRACE("pipe");
    check(feed.fd(), false);
  }
  const std::string path = scratch(name);
  std::ofstream(path, std::ios::binary) << bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    SCOPED_TRACE("file");
    check(fd, true);
  }
  ::close(fd);
}

std::string message_of(int fd, const std::string& name, std::optional<kadmire::raw_layout> raw, kadmire::error_kind kind)
{
  try {
    kadmire::recording_stream s(fd, name, raw);
    std::vector<double> part;
    while (s.read(part, 4096) > 0) {
    }
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    return e.what();
  }
  return "no error";
}

TEST(RecordingStream, WavFramesArriveAsWrittenWithTheCountTheHeaderStates)
{
  const std::vector<std::int16_t> s = ramp(2 * 5000);
  // A chunk libsndfile walks over before the data.
  std::string list = "JUNK";
  put_le(list, 10, 4);
  list += "0123456789";
  from_pipe_and_file(wav_bytes(layout([&](wav_layout& w) { w.extra_chunk = list; }), int16_bytes(s)), "ramp.wav", [&](int fd, bool) {
    kadmire::recording_stream stream(fd, "ramp.wav");
    EXPECT_EQ(stream.info().input_rate_hz, 32000);
    EXPECT_EQ(stream.info().input_channels, 2);
    EXPECT_EQ(stream.info().format, "WAV (Microsoft), Signed 16 bit PCM");
    EXPECT_EQ(stream.frames_stated(), std::optional<std::int64_t>(5000));
    const std::vector<double> all = read_all(stream);
    ASSERT_EQ(all.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(all[i], s[i] / 32768.0) << i;
    EXPECT_EQ(stream.frames_read(), 5000);
    EXPECT_FALSE(stream.ended_short());
  });
}

// A recorder that streams leaves the data's size open (0xFFFFFFFF): the stream runs to its end.
TEST(RecordingStream, AnOpenDataSizeReadsToTheEnd)
{
  const std::vector<std::int16_t> s = ramp(3000);
  pipe_feed feed(wav_bytes(layout([&](wav_layout& w) { w.channels = 1; w.stated_data_bytes = 0xffffffffu; }), int16_bytes(s)));
  kadmire::recording_stream stream(feed.fd(), "");
  EXPECT_FALSE(stream.frames_stated());
  EXPECT_EQ(read_all(stream).size(), s.size());
  EXPECT_FALSE(stream.ended_short());
}

// The header states 2 s and 0.78 s follow: a file is refused as recording_reader refuses it,
// naming both counts; a pipe gives what there is and says that it ended short.
TEST(RecordingStream, AStreamEndingBeforeItsHeaderIsAFileRefusedOrAPipeEndedShort)
{
  const std::vector<std::int16_t> s = ramp(2 * 24960);  // 0.78 s of stereo at 32000 Hz
  const std::string bytes = wav_bytes(layout([&](wav_layout& w) { w.stated_data_bytes = 2u * 2u * 64000u; }), int16_bytes(s));
  from_pipe_and_file(bytes, "stopped.wav", [&](int fd, bool file) {
    if (file) {
      EXPECT_EQ(message_of(fd, "stopped.wav", std::nullopt, kadmire::error_kind::damaged_input),
                "cannot read \"stopped.wav\": its header states 64000 sample frames, the file holds 24960: it is cut short "
                "(0.780 of 2.000 s can be read)\n");
      return;
    }
    kadmire::recording_stream stream(fd, "");
    EXPECT_EQ(stream.frames_stated(), std::optional<std::int64_t>(64000));
    EXPECT_EQ(read_all(stream).size(), s.size());
    EXPECT_EQ(stream.frames_read(), 24960);
    EXPECT_TRUE(stream.ended_short());
  });
}

// What recording_reader refuses, from a pipe as from a file.
TEST(RecordingStream, RefusalsOfTheFileReaderHoldForStreams)
{
  const std::string seven = wav_bytes(layout([&](wav_layout& w) { w.channels = 1; w.bits = 7; }), std::string(3200, '\x10'));
  from_pipe_and_file(seven, "seven.wav", [&](int fd, bool) {
    EXPECT_EQ(message_of(fd, "seven.wav", std::nullopt, kadmire::error_kind::unsupported_layout),
              "cannot read \"seven.wav\": a sample width of 7 bits: only 8, 16, 24 and 32 bit integer and 32 and 64 bit "
              "floating-point samples are read as they are stored\n");
  });
  const std::string slow = wav_bytes(layout([&](wav_layout& w) { w.channels = 1; w.rate = 500; }), int16_bytes(ramp(500)));
  from_pipe_and_file(slow, "slow.wav", [&](int fd, bool) {
    EXPECT_EQ(message_of(fd, "slow.wav", std::nullopt, kadmire::error_kind::unsupported_layout),
              "cannot read \"slow.wav\": a sample rate of 500 Hz is not taken (1000 to 768000 Hz)\n");
  });
  from_pipe_and_file("not a sound, only some words of text\n", "text.txt", [&](int fd, bool) {
    const std::string m = message_of(fd, "", std::nullopt, kadmire::error_kind::unreadable_input);
    EXPECT_EQ(m.rfind("cannot read standard input as a WAV stream: ", 0), 0u) << m;
  });
  pipe_feed empty("");
  EXPECT_EQ(message_of(empty.fd(), "", kadmire::raw_layout{900, 1, kadmire::raw_encoding::pcm_16}, kadmire::error_kind::unsupported_layout),
            "cannot read standard input: a sample rate of 900 Hz is not taken (1000 to 768000 Hz)\n");
}

// Raw samples: little-endian, interleaved, each encoding in its own full scale; a last frame
// the stream cuts in half is not read.
TEST(RecordingStream, RawSamplesOfEachEncoding)
{
  const std::vector<float> f = {0.5f, -0.25f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, -1.0f};
  {
    pipe_feed feed(float_bytes(f) + "ab");
    kadmire::recording_stream stream(feed.fd(), "", kadmire::raw_layout{48000, 2, kadmire::raw_encoding::float_32});
    EXPECT_EQ(stream.info().format, "raw, RAW (header-less), 32 bit float");
    const std::vector<double> all = read_all(stream, 2);
    ASSERT_EQ(all.size(), f.size());
    for (std::size_t i = 0; i < f.size(); ++i)
      if (std::isnan(f[i])) EXPECT_TRUE(std::isnan(all[i]));  // the converter refuses it, not the stream
      else EXPECT_EQ(all[i], f[i]);
    EXPECT_FALSE(stream.frames_stated());
  }
  {
    std::string b;
    put_le(b, 0x400000, 3);  // 2^22 of 2^23: half scale
    put_le(b, 0xC00000, 3);  // -2^22
    pipe_feed feed(b);
    kadmire::recording_stream stream(feed.fd(), "", kadmire::raw_layout{44100, 1, kadmire::raw_encoding::pcm_24});
    EXPECT_EQ(read_all(stream), (std::vector<double>{0.5, -0.5}));
  }
}

// A float WAV at 48 kHz through a pipe and the one converter gives recording_reader's frames
// of the same file, sample for sample.
TEST(RecordingStream, ThroughTheConverterEqualsTheFileReader)
{
  std::vector<float> x(2 * 4800);
  for (std::size_t i = 0; i < 4800; ++i) {
    x[2 * i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000));
    x[2 * i + 1] = static_cast<float>(1.2 * std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / 48000));
  }
  const std::string bytes = wav_bytes(layout([&](wav_layout& w) { w.tag = 3; w.rate = 48000; w.bits = 32; }), float_bytes(x));
  const std::string path = scratch("float48.wav");
  std::ofstream(path, std::ios::binary) << bytes;
  kadmire::recording_reader reader(path);
  std::vector<std::int16_t> expected, part;
  while (reader.read(part, 1000) > 0) expected.insert(expected.end(), part.begin(), part.end());

  pipe_feed feed(bytes);
  kadmire::recording_stream stream(feed.fd(), "float48.wav");
  kadmire::sample_converter convert(stream.info().input_rate_hz, stream.info().input_channels, {}, "float48.wav");
  std::vector<double> frames;
  std::vector<std::int16_t> out;
  while (stream.read(frames, 256) > 0) convert.add(std::span<const double>(frames), out);
  convert.finish(out);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(convert.clipped(), reader.clipped());
  EXPECT_GT(convert.clipped()[1], 0);
}

}  // namespace
