// Damaged MPEG audio, built here: two seconds of a tone written as MP3 by libsndfile (MPEG-1
// layer III, 44100 Hz, stereo, with the encoder's Info frame stating the frames), then spoiled
// as damage spoils such files. The decoder goes on over every kind of damage without a word (it
// makes noise of random bytes behind intact frame headers and keeps the full count), so each is
// refused here as damaged, at the first damaged frame, through the file's reader and its
// stream reader alike; with accept_damaged read that far.
//
// The frames are found by the test's own reading of their headers: a frame of MPEG-1 layer III
// at 44100 Hz holds 144 x bit rate / 44100 bytes (plus one of padding) and 1152 sample frames.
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
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int rate = 44100;
constexpr int seconds = 2;
constexpr int frame_samples = 1152;

std::string scratch(const std::string& name)
{
  const fs::path dir = fs::temp_directory_path() / ("kadmire_damaged_mpeg_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool can_write_mp3()
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return sf_format_check(&info) == SF_TRUE;
}

// Two seconds of a tone in each ear, as MP3 bytes of a constant or a varying bit rate.
std::string tone_mp3(int bitrate_mode)
{
  const std::string path = scratch("tone.mp3");
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return {};
  sf_command(f, SFC_SET_BITRATE_MODE, &bitrate_mode, sizeof bitrate_mode);
  std::vector<double> x(2u * rate * seconds);
  for (std::size_t i = 0; i < x.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    x[2 * i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * t);
    x[2 * i + 1] = 0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t);
  }
  sf_writef_double(f, x.data(), rate * seconds);
  sf_close(f);
  return read_bytes(path);
}

struct frame {
  std::size_t at, bytes;
};

// The frames from the first byte (the Info frame first) to the last.
std::vector<frame> frames_of(const std::string& b)
{
  static constexpr int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  std::vector<frame> out;
  for (std::size_t at = 0; at + 4 <= b.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    if (p[0] != 0xff || (p[1] & 0xfe) != 0xfa || (p[2] >> 4) == 0 || (p[2] >> 4) == 15 || ((p[2] >> 2) & 3) != 0) break;
    const std::size_t bytes = 144 * 1000 * static_cast<std::size_t>(kbps[p[2] >> 4]) / rate + ((p[2] >> 1) & 1);
    out.push_back({at, bytes});
    at += bytes;
  }
  return out;
}

std::string seconds_text(double s)
{
  char t[32];
  std::snprintf(t, sizeof t, "%.3f", s);
  return t;
}

// What the file's reader makes of the bytes: its refusal, and for a damaged file what it reads
// with accept_damaged: the reason and the frames.
struct reading {
  std::string refusal;  // what() of the refusal, "" when read whole
  kadmire::error_kind kind = kadmire::error_kind::invalid_call;
  std::optional<std::string> damage;
  std::int64_t frames_read = 0;
};

reading read_file(const std::string& path)
{
  reading r;
  try {
    kadmire::recording_reader reader(path);
    std::vector<std::int16_t> piece;
    while (reader.read(piece, 4096) > 0) {
    }
    r.frames_read = reader.input_frames_read();
  } catch (const kadmire::error& e) {
    r.refusal = e.what();
    r.kind = e.kind();
    if (r.kind != kadmire::error_kind::damaged_input) return r;
    kadmire::recording_options accept;
    accept.accept_damaged = true;
    kadmire::recording_reader reader(path, accept);
    std::vector<std::int16_t> piece;
    while (reader.read(piece, 4096) > 0) {
    }
    r.damage = reader.damage();
    r.frames_read = reader.input_frames_read();
  }
  return r;
}

// The stream reader's refusal of the file (empty when it reads it whole).
std::string read_stream(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::string refusal;
  try {
    kadmire::recording_stream stream(fd, "file.mp3");
    std::vector<double> piece;
    while (stream.read(piece, 4096) > 0) {
    }
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::damaged_input) << e.what();
    refusal = e.what();
  }
  ::close(fd);
  return refusal;
}

class DamagedMpeg : public testing::Test {
 protected:
  void SetUp() override
  {
    if (!can_write_mp3()) GTEST_SKIP() << "this libsndfile writes no MP3";
    whole = tone_mp3(SF_BITRATE_MODE_CONSTANT);
    all = frames_of(whole);
    ASSERT_GT(all.size(), 70u);
    ASSERT_EQ(all.back().at + all.back().bytes, whole.size());
  }
  std::string write(const std::string& name, const std::string& bytes)
  {
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string whole;
  std::vector<frame> all;  // all[0] is the Info frame, which holds no sound
};

TEST_F(DamagedMpeg, TheWholeFileIsReadAsItStands)
{
  const reading r = read_file(write("whole.mp3", whole));
  EXPECT_EQ(r.refusal, "");
  EXPECT_EQ(r.frames_read, rate * seconds);
  EXPECT_EQ(read_stream(scratch("whole.mp3")), "");
  // Without its Info frame the stream states no length, and is whole too (the decoder's
  // estimate of the length of a constant bit rate holds every frame, its delay among them).
  const reading bare = read_file(write("bare.mp3", whole.substr(all[1].at)));
  EXPECT_EQ(bare.refusal, "");
  EXPECT_GE(bare.frames_read, rate * seconds);
  EXPECT_LE(bare.frames_read, static_cast<std::int64_t>(all.size() - 1) * frame_samples);
}

// A stream of varying bit rate without its Info frame: the decoder's estimate of its length
// (from the first frame's size) is a part of it, and libsndfile reads no further. Refused,
// not cut short without a word.
TEST_F(DamagedMpeg, AVaryingBitRateThatStatesNoLengthIsRefusedNotCut)
{
  const std::string varying = tone_mp3(SF_BITRATE_MODE_VARIABLE);
  const std::vector<frame> frames = frames_of(varying);
  ASSERT_GT(frames.size(), 70u);
  const std::string path = write("varying_bare.mp3", varying.substr(frames[1].at));
  const reading r = read_file(path);
  EXPECT_EQ(r.kind, kadmire::error_kind::unsupported_layout);
  const std::string held = std::to_string(frames.size() - 1) + " frames (" +
                           seconds_text(static_cast<double>(frames.size() - 1) * frame_samples / rate) + " s)";
  EXPECT_EQ(r.refusal.rfind("cannot read \"" + path + "\": its MPEG stream holds " + held + " and states no length, and the "
                            "decoder would read ", 0),
            0u)
      << r.refusal;
  // With its Info frame it is read whole.
  EXPECT_EQ(read_file(write("varying.mp3", varying)).frames_read, rate * seconds);
}

// Random bytes behind each frame header of a stretch of frames (the headers intact): the
// decoder would give the full count of noise. Refused at the first frame whose side
// information cannot be decoded; a random frame passes now and then, so the count is of those
// that do not.
TEST_F(DamagedMpeg, RandomBytesBehindIntactFrameHeadersAreDamage)
{
  std::string b = whole;
  const std::size_t first = 30, last = 50;  // all[first] is the 30th frame of sound, at 29 x 1152 samples
  std::mt19937 random(20270103);
  for (std::size_t k = first; k < last; ++k)
    for (std::size_t i = all[k].at + 4; i < all[k].at + all[k].bytes; ++i) b[i] = static_cast<char>(random() & 0xff);
  const std::string path = write("random.mp3", b);
  const reading r = read_file(path);
  ASSERT_EQ(r.kind, kadmire::error_kind::damaged_input) << r.refusal;
  unsigned count = 0, of = 0;
  char at_text[32] = {};
  ASSERT_EQ(std::sscanf(r.refusal.c_str() + ("cannot read \"" + path + "\": ").size(),
                        "%u of its %u MPEG frames cannot be decoded, the first at %31[0-9.] s: it is damaged", &count, &of, at_text),
            3)
      << r.refusal;
  EXPECT_EQ(of, all.size() - 1);
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, last - first);
  // The first damaged frame is one of the spoiled ones; what comes before the frame before it
  // can be read.
  const double at_s = std::stod(at_text);
  const long sound_frame = std::lround(at_s * rate / frame_samples);
  EXPECT_EQ(seconds_text(static_cast<double>(sound_frame) * frame_samples / rate), at_text);
  EXPECT_GE(sound_frame, static_cast<long>(first) - 1);
  EXPECT_LT(sound_frame, static_cast<long>(last) - 1);
  const std::int64_t readable = (sound_frame - 1) * frame_samples;
  EXPECT_NE(r.refusal.find(": it is damaged (" + seconds_text(static_cast<double>(readable) / rate) + " of 2.000 s can be read)\n"),
            std::string::npos)
      << r.refusal;
  ASSERT_TRUE(r.damage.has_value());
  EXPECT_EQ("cannot read \"" + path + "\": " + *r.damage + "\n", r.refusal);
  EXPECT_EQ(r.frames_read, readable);
  EXPECT_EQ(read_stream(path), "cannot read \"file.mp3\": " + *r.damage + "\n");
}

// Bytes that are no frame between two frames (a stretch of another file written over it), and
// a file that ends inside a frame, with and without the Info frame that states the length.
TEST_F(DamagedMpeg, BytesThatAreNoFrameAndAFileCutShortAreDamage)
{
  const std::size_t k = 40;  // the junk goes before all[k], the 39th frame of sound
  std::string junk(700, '\0');
  std::mt19937 random(7);
  for (char& c : junk) c = static_cast<char>(random() & 0xff);
  const std::string spliced = whole.substr(0, all[k].at) + junk + whole.substr(all[k].at);
  const std::string junk_path = write("junk.mp3", spliced);
  const reading j = read_file(junk_path);
  EXPECT_EQ(j.kind, kadmire::error_kind::damaged_input);
  const double at_s = static_cast<double>(k - 1) * frame_samples / rate;
  const double readable_s = static_cast<double>(k - 2) * frame_samples / rate;
  EXPECT_EQ(j.refusal, "cannot read \"" + junk_path + "\": its MPEG stream holds 1 stretch of bytes that are no frame, the first at " +
                           seconds_text(at_s) + " s: it is damaged (" + seconds_text(readable_s) + " of 2.000 s can be read)\n");
  EXPECT_EQ(j.frames_read, static_cast<std::int64_t>(k - 2) * frame_samples);
  EXPECT_EQ(read_stream(junk_path), "cannot read \"file.mp3\": " + j.damage.value_or("") + "\n");

  // Cut in the middle of a frame: with the Info frame, held to the frames it states (those
  // decoded, the decoder's delay known to it, fewer than the 88200 written).
  const std::string cut = whole.substr(0, all[k].at + all[k].bytes / 2);
  const std::string cut_path = write("cut.mp3", cut);
  const reading c = read_file(cut_path);
  EXPECT_EQ(c.kind, kadmire::error_kind::damaged_input);
  EXPECT_EQ(c.refusal.rfind("cannot read \"" + cut_path + "\": it ends after " + std::to_string(c.frames_read) +
                                " of the 88200 sample frames it states: it is damaged or cut short (",
                            0),
            0u)
      << c.refusal;
  EXPECT_LT(c.frames_read, static_cast<std::int64_t>(k) * frame_samples);
  EXPECT_GT(c.frames_read, static_cast<std::int64_t>(k - 3) * frame_samples);
  EXPECT_NE(read_stream(cut_path), "");
  // Without it, the stream states no length: the frame the file ends inside says it.
  const std::string bare_path = write("cut_bare.mp3", cut.substr(all[1].at));
  const reading b = read_file(bare_path);
  EXPECT_EQ(b.kind, kadmire::error_kind::damaged_input);
  const double whole_frames_s = static_cast<double>(k - 1) * frame_samples / rate;
  EXPECT_NE(b.refusal.find(": it ends inside its MPEG frame at " + seconds_text(whole_frames_s) + " s: it is cut short (" +
                           seconds_text(whole_frames_s) + " of "),
            std::string::npos)
      << b.refusal;
  EXPECT_EQ(b.frames_read, static_cast<std::int64_t>(k - 1) * frame_samples);
}

}  // namespace
