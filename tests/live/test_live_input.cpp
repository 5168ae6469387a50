// kadmire-live's input as a user gives it (a FILE, standard input redirected from a file, a
// pipe): the same refusals as kadmire-batch with the file reader's words, the same conversion
// (a mono stream at 48 kHz heard by both ears, row for row the file reader's analysis), and a
// pipe that stops before its header's length ending normally with a note in the log.
#include "live_support.h"

#include "kadmire/recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>

namespace {

using namespace live_test;

const std::string live_exe = KADMIRE_LIVE_EXE;
const std::string batch_exe = KADMIRE_BATCH_EXE;

run_result shell(const std::string& dir, const std::string& command) { return run_command("/bin/sh", {"-c", command}, dir); }

// A WAV file's bytes: format tag (1 integer, 3 float), channels, rate, bits, the data chunk's
// stated size and the data.
std::string wav_with(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t stated, const std::string& data)
{
  const uint16_t block = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  std::string b = "RIFF";
  put_u32(b, static_cast<uint32_t>(36 + data.size()));
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, tag);
  put_u16(b, channels);
  put_u32(b, rate);
  put_u32(b, rate * block);
  put_u16(b, block);
  put_u16(b, bits);
  b += "data";
  put_u32(b, stated);
  return b + data;
}

std::string float_data(const std::vector<float>& x)
{
  std::string b;
  for (float f : x) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    put_u32(b, u);
  }
  return b;
}

// 0.5 s of a 48 kHz float stereo tone with NaN in frame 100 (left) and in frames 2000 to 2009
// (right): 11 samples that are not numbers, the first in frame 100.
std::vector<float> tone_with_nan()
{
  std::vector<float> x(2 * 24000);
  for (std::size_t i = 0; i < 24000; ++i)
    x[2 * i] = x[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
  x[2 * 100] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 2000; i < 2010; ++i) x[2 * i + 1] = std::numeric_limits<float>::quiet_NaN();
  return x;
}

const std::string nan_reason = "11 samples are not finite numbers (NaN or infinite), the first in sample frame 100: such samples "
                               "stand for no sound pressure";

// Each way of giving the input, with the name its messages give it.
struct way {
  std::string command;  // the shell command, with IN for the file and LIVE for the program
  std::string source;   // how the message names the source
};

std::string with(std::string command, const std::string& in, const std::string& live_options)
{
  command.replace(command.find("IN"), 2, in);
  command.replace(command.find("LIVE"), 4, quoted(live_exe) + " --calibration 90,90" + live_options);
  return command;
}

const way ways[] = {
    {"LIVE IN", "\"IN\""},
    {"LIVE - < IN", "standard input"},
    {"cat IN | LIVE -", "standard input"},
};

std::string named(std::string source, const std::string& in)
{
  if (const auto at = source.find("IN"); at != std::string::npos) source.replace(at, 2, in);
  return source;
}

// Non-finite samples, a header of 7-bit samples, a header stating twice the data: kadmire-batch
// refuses each file; kadmire-live refuses it the same way, status 1, as a FILE and on standard
// input (a pipe cut short aside: below).
TEST(live_input, refuses_what_the_file_reader_refuses_in_its_words)
{
  const std::string dir = scratch_dir("live_input_refusals");
  write_file(dir + "/nan.wav", wav_with(3, 2, 48000, 32, 2 * 4 * 24000, float_data(tone_with_nan())));
  write_file(dir + "/nan.raw", float_data(tone_with_nan()));
  write_file(dir + "/seven.wav", wav_with(1, 1, 32000, 7, 32000, std::string(32000, '\x10')));
  write_file(dir + "/half.wav", wav_with(1, 1, 32000, 16, 2 * 32000, std::string(32000, '\x01')));
  const std::string seven_reason = "a sample width of 7 bits: only 8, 16, 24 and 32 bit integer and 32 and 64 bit floating-point "
                                   "samples are read as they are stored";
  const struct {
    std::string file, options, reason;
    bool pipe;  // refused through a pipe too
  } cases[] = {
      {"nan.wav", "", nan_reason, true},
      {"seven.wav", "", seven_reason, true},
      {"half.wav", "", "its header states 32000 sample frames, the file holds 16000: it is cut short (0.500 of 1.000 s can be read)",
       false},
  };
  for (const auto& c : cases) {
    const run_result b = shell(dir, quoted(batch_exe) + " --calibration 90,90 --out out_" + c.file + " " + c.file);
    EXPECT_NE(b.err.find("cannot read \"" + c.file + "\": " + c.reason), std::string::npos) << b.err;
    for (const way& w : ways) {
      if (!c.pipe && w.command.rfind("cat", 0) == 0) continue;
      const std::string command = with(w.command, c.file, c.options);
      const run_result r = shell(dir, command);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_EQ(r.err, "kadmire-live: cannot read " + named(w.source, c.file) + ": " + c.reason + "\n") << command;
    }
  }
  // An MP3 file with 3000 bytes over its middle that are no frames (the decoder would skip them
  // and go on): refused as kadmire-batch refuses it, from the first damage, as a FILE and on
  // standard input from the file; through a pipe, whose frames are walked as they come, when
  // the damage comes, at the same time.
  SF_INFO mp3{};
  mp3.samplerate = 44100;
  mp3.channels = 2;
  mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (sf_format_check(&mp3) == SF_TRUE) {
    SNDFILE* f = sf_open((dir + "/spoiled.mp3").c_str(), SFM_WRITE, &mp3);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> x(2 * 88200);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i / 2) / 44100);
    sf_writef_double(f, x.data(), 88200);
    sf_close(f);
    std::string b = read_file(dir + "/spoiled.mp3");
    b.replace(b.size() / 2, 3000, 3000, '\xff');
    write_file(dir + "/spoiled.mp3", b);
    const run_result batch = shell(dir, quoted(batch_exe) + " --calibration 90,90 --out out_mp3 spoiled.mp3");
    EXPECT_EQ(batch.status, 1);
    const std::string prefix = "kadmire-batch: spoiled.mp3: cannot read \"spoiled.mp3\": ";
    const std::size_t at = batch.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << batch.err;
    const std::string reason = batch.err.substr(at + prefix.size(), batch.err.find('\n', at) - at - prefix.size());
    EXPECT_EQ(reason.rfind("its MPEG stream holds 1 stretch of bytes that are no frame, the first at ", 0), 0u) << reason;
    EXPECT_NE(reason.find(": it is damaged ("), std::string::npos) << reason;
    for (const way& w : ways) {
      const std::string command = with(w.command, "spoiled.mp3", "");
      const run_result r = shell(dir, command);
      EXPECT_EQ(r.status, 1) << command;
      if (w.command.rfind("cat", 0) == 0) {
        const std::string at = reason.substr(std::string("its MPEG stream holds 1 stretch of bytes that are no frame, the first at ").size(), 7);
        // (after what the decoder says of the bytes it has seen on standard error)
        EXPECT_NE(r.err.find("kadmire-live: cannot read standard input: the bytes at " + at + " are no MPEG frame: it is damaged ("),
                  std::string::npos)
            << r.err;
      } else {
        EXPECT_EQ(r.err, "kadmire-live: cannot read " + named(w.source, "spoiled.mp3") + ": " + reason + "\n") << command;
      }
    }
  }

  // A FLAC file with 4 kB of garbage in its middle: the decoder loses its way there. Refused in
  // kadmire-batch's words, with the frames read before the read that met the damage (a count
  // of whole reads, which kadmire-live makes smaller than kadmire-batch's) and their seconds; a
  // pipe, whose length is not known, of as much as it gave.
  {
    SF_INFO flac{};
    flac.samplerate = 44100;
    flac.channels = 2;
    flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((dir + "/garbage.flac").c_str(), SFM_WRITE, &flac);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> x(2 * 88200);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i / 2) / 44100) + 0.1 * std::sin(0.37 * static_cast<double>(i * i % 100003));
    sf_writef_double(f, x.data(), 88200);
    sf_close(f);
    std::string b = read_file(dir + "/garbage.flac");
    for (std::size_t i = 0; i < 4096; ++i) b[b.size() / 2 + i] = static_cast<char>((i * 7919u) >> 3);
    write_file(dir + "/garbage.flac", b);
    const run_result batch = shell(dir, quoted(batch_exe) + " --calibration 90,90 --out out_flac garbage.flac");
    const std::string prefix = "kadmire-batch: garbage.flac: cannot read \"garbage.flac\": ";
    const std::size_t at = batch.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << batch.err;
    const std::string reason = batch.err.substr(at + prefix.size(), batch.err.find('\n', at) - at - prefix.size());
    ASSERT_EQ(reason.rfind("the decoder reports damage after ", 0), 0u) << reason;
    const std::string why = " sample frames (Error : flac decoder lost sync.) (";
    EXPECT_NE(reason.find(why), std::string::npos) << reason;
    for (const way& w : ways) {
      const std::string command = with(w.command, "garbage.flac", "");
      const run_result r = shell(dir, command);
      EXPECT_EQ(r.status, 1) << command;
      const std::string start = "kadmire-live: cannot read " + named(w.source, "garbage.flac") + ": the decoder reports damage after ";
      ASSERT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      const long frames = std::stol(r.err.substr(start.size()));
      EXPECT_GT(frames, 0);
      EXPECT_LT(frames, 88200);
      const bool pipe = w.command.rfind("cat", 0) == 0;
      char readable[64];
      std::snprintf(readable, sizeof readable, "%.3f of %.3f s can be read)\n", frames / 44100.0, pipe ? frames / 44100.0 : 2.0);
      EXPECT_EQ(r.err, start + std::to_string(frames) + why + readable) << command;
    }
  }

  // Raw float samples with the same NaN, through a pipe.
  const run_result raw = shell(dir, "cat nan.raw | " + quoted(live_exe) + " --calibration 90,90 --raw 48000,2,f32 -");
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.err, "kadmire-live: cannot read standard input: " + nan_reason + "\n");
}

// A recorder stopped at 0.78 s of the 2 s its WAV header states: through a pipe the meter ends
// normally (status 0, summary ok) with every frame that came, and the log's note and its
// summary row say that the stream ended short.
TEST(live_input, a_pipe_ending_before_its_header_ends_normally_and_says_so)
{
  const std::string dir = scratch_dir("live_input_short");
  const std::vector<int16_t> samples = test_signal(32000, 2, 0.78, 4);
  std::string data;
  for (int16_t v : samples) put_u16(data, static_cast<uint16_t>(v));
  write_file(dir + "/stopped.wav", wav_with(1, 2, 32000, 16, 2 * 2 * 64000, data));
  const run_result r = shell(dir, "cat stopped.wav | " + quoted(live_exe) + " --calibration 90,90 --log log.csv -");
  ASSERT_EQ(r.status, 0) << r.err;
  const log_file log = read_log(dir + "/log.csv");
  EXPECT_EQ(log.rows.size(), 780u);
  EXPECT_EQ(log.note("ended_by"), "the end of the stream");
  EXPECT_EQ(log.note("ended_short"), "after 24960 of the 64000 sample frames the header states (0.780 of 2.000 s)");
  // The summary row stays ok, and its error field notes the end (the one text an ok row holds).
  const std::string row_end = ",ok,ended short: after 24960 of the 64000 sample frames the header states (0.780 of 2.000 s)";
  ASSERT_GE(log.last_line.size(), row_end.size());
  EXPECT_EQ(log.last_line.substr(log.last_line.size() - row_end.size()), row_end) << log.last_line;
  EXPECT_EQ(log.last_line.rfind("# summary: ", 0), 0u) << log.last_line;
}

// A mono float stream at 48 kHz through a pipe: the log's rows are those of the file reader's
// conversion of the same file (one channel resampled once, heard by both ears, halves away
// from zero) analysed whole, row for row.
TEST(live_input, a_mono_48_khz_pipe_is_converted_as_the_file_reader_converts_the_file)
{
  const std::string dir = scratch_dir("live_input_mono");
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 48000;
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t) + 0.05 * std::sin(2 * std::numbers::pi * 97.0 * t));
  }
  write_file(dir + "/mono48.wav", wav_with(3, 1, 48000, 32, 4 * 48000, float_data(x)));
  kadmire::recording_reader reader(dir + "/mono48.wav");
  std::vector<int16_t> pcm, piece;
  while (reader.read(piece, 4096) > 0) pcm.insert(pcm.end(), piece.begin(), piece.end());
  ASSERT_EQ(pcm.size(), 2u * 32000u);
  kadmire::settings s;
  s.calibration_db = {90.0, 90.0};
  s.prefilter[0] = s.prefilter[1] = kadmire::read_fir_filter(KADMIRE_SOURCE_DIR "/data/df.32k");
  const kadmire::analysis whole = kadmire::analyse(pcm, s);

  const run_result r = shell(dir, "cat mono48.wav | " + quoted(live_exe) + " --calibration 90,90 --log log.csv -");
  ASSERT_EQ(r.status, 0) << r.err;
  const log_file log = read_log(dir + "/log.csv");
  ASSERT_EQ(log.rows.size(), whole.frames.size());
  for (std::size_t k = 0; k < log.rows.size(); ++k) ASSERT_EQ(log.rows[k], full_row_text(whole.frames[k])) << k;
  EXPECT_EQ(log.note("input_channels"), "1 (mono: heard by both ears)");
}

}  // namespace
