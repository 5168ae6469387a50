// FIR filtering as a user meets it: which channels are filtered, where the coefficient files
// are found, what the filtered working files hold, and the refusals.
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Interleaved stereo: a 1 kHz tone on the left, a 300 Hz tone at half the amplitude on the right.
std::vector<int16_t> stereo_tones(std::size_t frames)
{
  std::vector<int16_t> s;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 32000.0;
    s.push_back(static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * 1000.0 * t))));
    s.push_back(static_cast<int16_t>(std::lround(4000.0 * std::sin(2 * std::numbers::pi * 300.0 * t))));
  }
  return s;
}

// A 200-ms input in a fresh folder that holds no coefficient file.
std::string input_dir(const std::string& test)
{
  const std::string dir = scratch_dir(test);
  write_file(dir + "/in.wav", wav_bytes(2, 32000, stereo_tones(6400)));
  return dir;
}

// The coefficients of a file as the filter applies them: value x 0.9965, in single precision.
std::vector<double> applied_coeffs(const std::string& path)
{
  std::ifstream in(path);
  std::string title;
  std::getline(in, title);
  long n = 0;
  in >> n;
  std::vector<double> c;
  for (double v; static_cast<long>(c.size()) < n && in >> v;)
    c.push_back(static_cast<float>(v * static_cast<double>(0.9965f)));
  return c;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string left_line = "FIR filtering left  channel using df.32k coeffts\n";
const std::string right_line = "FIR filtering right channel using df.32k coeffts\n";

TEST(fir_program, default_filtering_uses_the_shipped_diffuse_field_filter_from_any_folder)
{
  const std::string dir = input_dir("fir_default");
  ASSERT_FALSE(fs::exists(dir + "/df.32k"));
  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, left_line)) << r.out;
  EXPECT_TRUE(contains(r.out, right_line)) << r.out;
  const std::vector<double> df = applied_coeffs(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  ASSERT_EQ(df.size(), 4097u);
  for (const char* channel : {"left", "right"}) {
    SCOPED_TRACE(channel);
    const std::string mono = read_file(dir + "/mono_" + std::string(channel) + ".wav");
    const std::string filtered = read_file(dir + "/mono_" + std::string(channel) + "_fir.wav");
    ASSERT_EQ(filtered.size(), mono.size());
    EXPECT_EQ(filtered.substr(0, 44), mono.substr(0, 44));
    EXPECT_EQ(decode_samples(filtered.substr(44)), direct_filter(decode_samples(mono.substr(44)), df));
  }
}

TEST(fir_program, none_leaves_a_channel_unfiltered)
{
  const std::string dir = input_dir("fir_right_only");
  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(none,ff.32k)"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "FIR filtering left")) << r.out;
  EXPECT_TRUE(contains(r.out, "FIR filtering right channel using ff.32k coeffts\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir + "/mono_left_fir.wav"));
  const std::vector<double> ff = applied_coeffs(std::string(KADMIRE_SOURCE_DIR) + "/data/ff.32k");
  const std::string mono = read_file(dir + "/mono_right.wav");
  const std::string filtered = read_file(dir + "/mono_right_fir.wav");
  ASSERT_EQ(filtered.size(), mono.size());
  EXPECT_EQ(decode_samples(filtered.substr(44)), direct_filter(decode_samples(mono.substr(44)), ff));
}

TEST(fir_program, a_file_in_the_current_folder_comes_before_the_shipped_one)
{
  const std::string dir = input_dir("fir_local");
  write_file(dir + "/df.32k", "pass-through\n1\n1\n");
  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(df.32k,none)"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, left_line)) << r.out;
  const std::vector<int16_t> x = decode_samples(read_file(dir + "/mono_left.wav").substr(44));
  EXPECT_EQ(decode_samples(read_file(dir + "/mono_left_fir.wav").substr(44)), direct_filter(x, {0.9965f}));
}

TEST(fir_program, a_missing_coefficient_file_ends_the_run_before_the_split)
{
  const std::string dir = input_dir("fir_missing");
  run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(xx.32k,df.32k)"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Left channel FIR coefft file xx.32k not found\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir + "/mono_left.wav"));
  r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(none,sub/yy.32k)"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "right channel FIR coefft file sub/yy.32k not found\n")) << r.out;
}

TEST(fir_program, a_wrong_coefficient_file_ends_the_run_with_the_filter_message)
{
  const std::string dir = input_dir("fir_wrong");
  write_file(dir + "/big.32k", "too long\n4098\n1\n");
  write_file(dir + "/short.32k", "too short\n20\n1 2 3 4 5 6 7 8 9 10\n");
  struct refusal {
    std::string firnames, message;
  } cases[] = {
      {"(big.32k,none)", "\nERROR: Quitting brennik2 due to:\n\tfilter file too big: 4098 but can only handle 4097 coefficients\n"},
      {"(none,short.32k)", "\nERROR: Quitting brennik2 due to:\n\tfilter file incorrect size: 20 but only found 10 coefficients\n"},
  };
  for (const refusal& c : cases) {
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", c.firnames}, dir);
    EXPECT_EQ(r.status, 1) << c.firnames;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

// What a run leaves in its folder: each file's name and bytes (folders by name only).
std::map<std::string, std::string> folder_contents(const std::string& dir)
{
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".std")) continue;  // the runner's own redirections
    files[name] = e.is_directory() ? "(folder)" : read_file(e.path().string());
  }
  return files;
}

// With two processors or more the two channels are filtered side by side; on one, one after
// the other. Either way a run prints the same lines in the same order, fails the same way and
// leaves the same files, whichever channel fails and however.
TEST(fir_program, the_channels_filtered_side_by_side_print_and_leave_what_one_after_the_other_does)
{
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  // 3 kHz near full scale: the diffuse-field filter's gain there makes both channels clip.
  std::vector<int16_t> loud;
  for (int i = 0; i < 6400; ++i) {
    const double t = i / 32000.0;
    loud.push_back(static_cast<int16_t>(std::lround(30000.0 * std::sin(2 * std::numbers::pi * 3000.0 * t))));
    loud.push_back(static_cast<int16_t>(std::lround(25000.0 * std::sin(2 * std::numbers::pi * 2500.0 * t))));
  }
  struct scene {
    std::string name, firnames;
    bool right_output_blocked;
    std::string expected;  // in standard output or standard error
  } scenes[] = {
      {"both_clip", "(df.32k,df.32k)", false, "overflows"},
      {"right_fails", "(df.32k,short.32k)", false, "filter file incorrect size: 20 but only found 10 coefficients"},
      {"left_fails", "(short.32k,df.32k)", false, "filter file incorrect size: 20 but only found 10 coefficients"},
      {"right_not_created", "(df.32k,df.32k)", true, "Can't Create OUTPUT file: mono_right_fir.wav"},
  };
  for (const scene& sc : scenes) {
    run_result runs[2];
    std::map<std::string, std::string> left_behind[2];
    const char* cpus[2] = {"0", "0-1"};
    for (int k = 0; k < 2; ++k) {
      const std::string dir = scratch_dir("fir_side_by_side_" + sc.name + "_" + std::to_string(k));
      write_file(dir + "/in.wav", wav_bytes(2, 32000, loud));
      write_file(dir + "/short.32k", "too short\n20\n1 2 3 4 5 6 7 8 9 10\n");
      if (sc.right_output_blocked) fs::create_directory(dir + "/mono_right_fir.wav");
      runs[k] = run_command("taskset", {"-c", cpus[k], KADMIRE_EXE, "-i", "in.wav", "-c", "(100,100)", "-F", sc.firnames},
                            dir);
      left_behind[k] = folder_contents(dir);
    }
    SCOPED_TRACE(sc.name);
    EXPECT_TRUE(contains(runs[1].out + runs[1].err, sc.expected)) << runs[1].out << runs[1].err;
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(left_behind[0], left_behind[1]);
  }
}

}  // namespace
