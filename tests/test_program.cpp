// The run as a user sees it: input checks, calibration sources, level report, channel split.
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

constexpr double pi = 3.14159265358979323846;

// Interleaved stereo samples: a 1 kHz sinusoid of the given amplitude in the left channel
// and a different one (500 Hz, half the amplitude) in the right.
std::vector<int16_t> stereo_tones(std::size_t frames, double amplitude)
{
  std::vector<int16_t> s;
  for (std::size_t i = 0; i < frames; ++i) {
    // One period is 32 frames on the left and 64 on the right, so the 64 frames many tests use
    // hold whole periods of both.
    s.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * pi * 1000.0 * i / 32000.0))));
    s.push_back(static_cast<int16_t>(std::lround(0.5 * amplitude * std::sin(2 * pi * 500.0 * i / 32000.0))));
  }
  return s;
}

// Writes the input under a fresh name in the test's scratch directory and returns the directory,
// in which the program is then run. The name may contain a directory of its own, as in
// "dir_CdB(70,75)/plain.wav", so its parent is created first.
std::string make_input(const std::string& test, const std::string& name, const std::string& bytes)
{
  const std::string dir = scratch_dir(test);
  std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
  write_file(dir + "/" + name, bytes);
  return dir;
}

// Turns filtering off in both channels, so that a test does not depend on the coefficient files.
const std::vector<std::string> unfiltered = {"-F", "(none,none)"};

// Appends b to a copy of a, which keeps shared lists such as unfiltered unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string calibration_lines(int left, int right)
{
  char buf[128];
  // Levels are right-aligned in four columns, so 90 prints as "  90" and -3 as "  -3".
  std::snprintf(buf, sizeof buf, "\nSignal calibration levels used are:\nLeft  channel: %4d dB\nRight channel: %4d dB\n",
                left, right);
  return buf;
}

}  // namespace

TEST(program, refuses_mono_many_channels_and_other_rates)
{
  struct {
    uint16_t nchans;
    uint32_t rate;
    std::string err;
  } cases[] = {
      {1, 32000, "in.wav is not a STEREO WAV FILE, it is MONO\n\n"},
      {3, 32000, "in.wav is not a STEREO WAV FILE\n\n"},
      {2, 44100, "in.wav is sampled at 44100 Hz, not 32000 Hz\n\n"},
  };
  for (const auto& c : cases) {
    const std::string dir =
        make_input("refuse_format", "in.wav", wav_bytes(c.nchans, c.rate, std::vector<int16_t>(c.nchans * 64u, 5)));
    const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
    // A refused input still ends with status 0; the message on standard error is what tells it
    // apart.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "\nINPUT SIGNAL FILE: in.wav\n");
    // The format must be checked before the channels are split, so no working file may be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/mono_left.wav"));
  }
}

TEST(program, bracketed_argument_syntax)
{
  const std::string dir = make_input("brackets", "in.wav", wav_bytes(2, 32000, stereo_tones(64, 1000)));
  // The three -F cases give no -c, and still the bracket message is all that follows the file
  // name. So -F has to be checked before the program asks for a calibration level, which would
  // show on standard error.
  struct {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"-F", "df.32k,ff.32k)"}, "Command line FIR file names must start with '('\n\neg   -F (xxx,yyy)\n\n"},
      {{"-F", "(df.32k ff.32k)"}, "Command line FIR file names must be comma separated ','\n\neg   -F (xxx,yyy)\n\n"},
      {{"-F", "(df.32k,ff.32k"}, "Command line FIR file names must end with ')'\n\neg   -F (xxx,yyy)\n\n"},
      {{"-c", "85,90)", "-F", "(none,none)"},
       "\n\nuse -c (xx,yy)    e.g.    -c (85,90)    N.B. no spaces in (xx,yy)\n\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_kadmire(with({"-i", "in.wav"}, c.args), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nINPUT SIGNAL FILE: in.wav\n" + c.tail);
    EXPECT_EQ(r.err, "");
  }
}

TEST(program, missing_coefficient_file)
{
  const std::string dir = make_input("missing_fir", "in.wav", wav_bytes(2, 32000, stereo_tones(64, 1000)));
  run_result r = run_kadmire({"-i", "in.wav", "-c", "(90,90)", "-F", "(nofile.32k,none)"}, dir);
  EXPECT_EQ(r.status, 0);
  // The expected text has "Left" with a capital and "right" without, and the file name appears as
  // it was given.
  EXPECT_EQ(r.out, "\nINPUT SIGNAL FILE: in.wav\nLeft channel FIR coefft file nofile.32k not found\n");
  // The left channel is set to none here, so the right channel's file is the one looked for.
  r = run_kadmire({"-i", "in.wav", "-c", "(90,90)", "-F", "(none,other/nofile.32k)"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nINPUT SIGNAL FILE: in.wav\nright channel FIR coefft file other/nofile.32k not found\n");
}

TEST(program, calibration_sources_and_precedence)
{
  const std::string bytes = wav_bytes(2, 32000, stereo_tones(64, 1000));
  // A -c level wins over the _CdB tag in the path, and the program asks only when neither gives a
  // level. Typed answers are cut to their leading integer: 92.7 gives 92 and -3.9 gives -3. An
  // empty line, a word or the end of input gives the default of 100. The tag also counts in a
  // directory name.
  struct {
    std::string name;
    std::vector<std::string> extra;
    std::string input;
    int left;
    int right;
    bool asks;
  } cases[] = {
      {"tone_CdB(95,100).wav", {}, "", 95, 100, false},
      {"tone_CdB(95,100).wav", {"-c", "(80,85)"}, "", 80, 85, false},
      {"plain.wav", {"-c", "(80, 85)"}, "", 80, 85, false},
      {"plain.wav", {}, "90\n\n", 90, 100, true},
      {"plain.wav", {}, "92.7\n-3.9\n", 92, -3, true},
      {"plain.wav", {}, "loud\n", 100, 100, true},
      {"plain.wav", {}, "", 100, 100, true},
      {"dir_CdB(70,75)/plain.wav", {}, "", 70, 75, false},
      // -c with a blank before the comma reads the left level only; the tag gives the right.
      {"tone_CdB(95,100).wav", {"-c", "(80 ,85)"}, "", 80, 100, false},
  };
  for (const auto& c : cases) {
    const std::string dir = make_input("calibration", c.name, bytes);
    // The last argument is the text the program reads as answers to its prompts.
    const run_result r = run_kadmire(with(with({"-i", c.name}, c.extra), unfiltered), dir, c.input);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_NE(r.out.find(calibration_lines(c.left, c.right)), std::string::npos) << c.name << "\n" << r.out;
    const std::string prompts =
        "\nWhat (integer) calibration level do you want for the left  chan of sig file: [100] "
        "\nWhat (integer) calibration level do you want for the right chan of sig file: [100] ";
    // Prompts go to standard error, so they stay out of a redirected report. An empty string here
    // proves that nothing was asked.
    EXPECT_EQ(r.err, c.asks ? prompts : "") << c.name;
  }
}

TEST(program, calibration_level_that_no_source_sets_is_refused)
{
  const std::string bytes = wav_bytes(2, 32000, stereo_tones(64, 1000));
  // In both cases one source sets the left level only and no other source supplies the right. The
  // program then refuses instead of asking for the missing level.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-i", "x_CdB(95).wav"},
                                                                 {"-i", "plain.wav", "-c", "(80 ,85)"}}) {
    const std::string dir = make_input("calibration_unset", args[1], bytes);
    const run_result r = run_kadmire(with(args, unfiltered), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("No calibration level for the right channel"), std::string::npos) << r.out;
    // The refusal must come before the levels are measured.
    EXPECT_EQ(r.out.find("SIG RMSLevelMeasure"), std::string::npos);
  }
}

TEST(program, level_report_of_each_channel)
{
  // Left: full-scale square wave of +-32767; right: silence.
  std::vector<int16_t> s;
  for (int i = 0; i < 3200; ++i) {
    // Sixteen samples up and sixteen down give a 1 kHz square wave.
    s.push_back((i / 16) % 2 ? -32767 : 32767);
    s.push_back(0);
  }
  const std::string dir = make_input("levels", "in.wav", wav_bytes(2, 32000, s));
  const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // A square wave's RMS equals its peak, which is a factor of the square root of 2, or 3.01 dB,
  // above the RMS of a sinusoid of the same peak. The peak level comes out a hair below zero and
  // so prints as -0.0. The text stops before the left channel's P56 line, whose value is not
  // checked.
  const std::string expected =
      "\nINPUT SIGNAL FILE: in.wav\n\n\n"
      "The following levels are relative to a full scale sinusoid and do not\n"
      "take any account of the channel calibration levels\n"
      "\nStereo left  channel:\n"
      "SIG InstPeakLevelMeasure     -0.0 dB\n"
      "SIG RMSLevelMeasure           3.0 dB\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // A silent channel has no level in dB, so -99999.0 is printed in place of all three.
  EXPECT_NE(r.out.find("\nStereo right channel:\nSIG InstPeakLevelMeasure   -99999.0 dB\n"
                       "SIG RMSLevelMeasure        -99999.0 dB\nSIG P56LevelMeasure        -99999.0 dB\n"),
            std::string::npos)
      << r.out;
}

TEST(program, fixed_listing_prints_no_levels)
{
  // 64 frames are only 2 ms, far too short for the listing, but enough to show that -4 leaves out
  // the file name and level lines.
  const std::string dir = make_input("fixed_quiet", "in.wav", wav_bytes(2, 32000, stereo_tones(64, 1000)));
  const run_result r = run_kadmire(with({"-4", "-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.out.find("INPUT SIGNAL FILE"), std::string::npos);
  EXPECT_EQ(r.out.find("SIG RMSLevelMeasure"), std::string::npos);
}

TEST(program, channel_split_writes_exact_mono_files)
{
  // 4k + 2 data bytes: the last stereo frame is incomplete and is dropped from both files,
  // whose headers state exactly the bytes that follow them.
  std::vector<int16_t> s = stereo_tones(3300, 20000);
  // A left sample without its right partner: 3300 x 4 + 2 = 13202 data bytes.
  s.push_back(1234);
  const std::string dir = make_input("split", "in.wav", wav_bytes(2, 32000, s));
  const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("End of file"), std::string::npos) << r.err;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int16_t> mono;
    // Left samples are at even positions and right ones at odd. 3300 is not a multiple of 32, so
    // the last 4 frames after 103 full blocks must be in the files too.
    for (std::size_t i = 0; i < 3300; ++i) mono.push_back(s[2 * i + ch]);
    // Compares the whole file, header and samples, with a mono file built from the same samples.
    EXPECT_EQ(read_file(dir + (ch == 0 ? "/mono_left.wav" : "/mono_right.wav")), wav_bytes(1, 32000, mono)) << ch;
  }
}

TEST(program, fewer_than_32_frames_ends_in_the_length_check)
{
  const std::string dir = make_input("short", "in.wav", wav_bytes(2, 32000, stereo_tones(10, 1000)));
  const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.status, 1);
  // The first block needs 32 frames, 1 ms, and the message reports the 10 that were there.
  EXPECT_EQ(r.err, "End of file found, fread sigraw[0], retval = 10 instead of 32\n");
}

TEST(program, working_file_that_cannot_be_created)
{
  const std::string dir = make_input("no_working_file", "in.wav", wav_bytes(2, 32000, stereo_tones(64, 1000)));
  // A directory of the same name makes opening the file for writing fail, whatever rights the user
  // running the test has.
  std::filesystem::create_directory(dir + "/mono_right.wav");
  const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\n!! error opening temp file mono_right.wav for writing !!\n");
}

TEST(program, input_that_is_a_working_file_is_not_destroyed)
{
  const std::string bytes = wav_bytes(2, 32000, stereo_tones(64, 1000));
  const std::string dir = make_input("input_is_working_file", "mono_left.wav", bytes);
  // The "./" makes the path differ in spelling from the working file's name, so comparing the two
  // strings would not be enough to notice the clash.
  const run_result r = run_kadmire(with({"-i", "./mono_left.wav", "-c", "(100,100)"}, unfiltered), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("is the working file mono_left.wav"), std::string::npos) << r.err;
  // Splitting would truncate the input before it had been read, so the file must still hold its
  // original bytes.
  EXPECT_EQ(read_file(dir + "/mono_left.wav"), bytes);
}

TEST(program, hostile_size_fields_and_odd_data)
{
  // 320 frames are 1280 data bytes. The edits below rely on the 44-byte header, with the RIFF size
  // at byte 4 and the data size at byte 40, both little-endian.
  const std::vector<int16_t> s = stereo_tones(320, 1000);
  const std::string good = wav_bytes(2, 32000, s);
  // RIFF size claiming 4 GB: warned about, then read with the length on disk.
  std::string riff_4gb = good;
  // The length of 4 is passed explicitly because some of these strings contain zero bytes, where a
  // plain literal would end early.
  riff_4gb.replace(4, 4, std::string("\xf0\xff\xff\xff", 4));
  // Data chunk claiming 4 GB: refused, with the exact shortfall.
  std::string data_4gb = good;
  // The bytes read as 4294967280, and 1280 - 4294967280 = -4294966000 is the shortfall expected
  // below.
  data_4gb.replace(40, 4, std::string("\xf0\xff\xff\xff", 4));
  // A data chunk of an odd byte count: the incomplete last sample is not read.
  std::string odd = good;
  // One extra byte makes 1281, which is 0x501 and is stored as 01 05 00 00.
  odd += '\x01';
  odd.replace(40, 4, std::string("\x01\x05\x00\x00", 4));  // 1281 bytes
  odd.replace(4, 4, std::string("\x25\x05\x00\x00", 4));   // 1281 + 36
  // An empty data chunk: nothing to analyse, no rows.
  const std::string empty = wav_bytes(2, 32000, {});

  struct {
    const char* name;
    // Refers to the strings above, which live until the end of the test.
    const std::string& bytes;
    int status;
    // Text that must occur somewhere in standard output. For the odd chunk, reaching the maximum
    // line shows that the run went through to its end. An empty chunk prints the same start values
    // as a run with -e 0.
    std::string expected;
  } cases[] = {
      {"riff_4gb", riff_4gb, 0, "ignoring header file length\n\n"},
      {"data_4gb", data_4gb, 0, "read_headers: bytes left less than zero (-4294966000)\n"},
      {"odd_data", odd, 0, "maximum:"},
      {"empty_data", empty, 0, "maximum:               |  -100.00  -100.0 | -100.00  -100.0 \n\n"},
  };
  for (const auto& c : cases) {
    const std::string dir = make_input(std::string("hostile_") + c.name, "in.wav", c.bytes);
    const run_result r = run_kadmire(with({"-i", "in.wav", "-c", "(100,100)"}, unfiltered), dir);
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST(program, filtered_working_file_that_cannot_be_created)
{
  const std::string dir = make_input("no_fir_file", "in.wav", wav_bytes(2, 32000, stereo_tones(640, 1000)));
  // Blocks the filtered left file, which is needed because -F names a filter for that channel.
  std::filesystem::create_directory(dir + "/mono_left_fir.wav");
  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(ff.32k,none)"}, dir);
  // Here the program ends with status 1, while an unfiltered working file that cannot be created
  // ends it with 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: Quitting brennik2 due to:\n\tCan't Create OUTPUT file: mono_left_fir.wav\n");
}
