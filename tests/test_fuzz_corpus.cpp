// Every input of the fuzz corpora (valid files, each refusal class, and any input that once
// made the program fail) run through the program as a user would: each must end with one of
// the program's own statuses, never with a crash. The whole-analysis corpus runs through the
// library and the command line's parts as its fuzz target runs it, with the same checks.
#include "dsp/kernel_build.h"
#include "tests/fuzz/analysis_input.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus(const std::string& name)
{
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(KADMIRE_SOURCE_DIR) / "tests/fuzz/corpus" / name))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool own_status(int status) { return status == 0 || status == 1; }

}  // namespace

TEST(fuzz_corpus, wav_inputs_end_cleanly)
{
  const auto files = corpus("wav");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    const std::string dir = scratch_dir("corpus_wav");
    fs::copy_file(f, dir + "/in.wav");
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(none,none)"}, dir);
    EXPECT_TRUE(own_status(r.status)) << f << " status " << r.status << "\n" << r.err;
  }
}

TEST(fuzz_corpus, coefficient_files_end_cleanly)
{
  const auto files = corpus("fir_coeffs");
  ASSERT_FALSE(files.empty());
  std::vector<int16_t> s(2 * 640, 1000);
  for (const auto& f : files) {
    const std::string dir = scratch_dir("corpus_fir");
    write_file(dir + "/in.wav", wav_bytes(2, 32000, s));
    fs::copy_file(f, dir + "/coeffs.txt");
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(coeffs.txt,none)"}, dir);
    EXPECT_TRUE(own_status(r.status)) << f << " status " << r.status << "\n" << r.err;
  }
}

TEST(fuzz_corpus, command_lines_end_cleanly)
{
  const auto files = corpus("command_line");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    // Arguments separated by NUL bytes; the last piece is what the console answers.
    const std::string bytes = read_file(f.string());
    std::vector<std::string> pieces(1);
    for (char c : bytes) {
      if (c == '\0') pieces.emplace_back();
      else pieces.back() += c;
    }
    const std::string answers = pieces.back();
    pieces.pop_back();
    const std::string dir = scratch_dir("corpus_cli");
    const run_result r = run_kadmire(pieces, dir, answers);
    EXPECT_TRUE(own_status(r.status)) << f << " status " << r.status << "\n" << r.err;
  }
}

TEST(fuzz_corpus, analysis_inputs_give_finite_consistent_results)
{
  const auto files = corpus("analysis");
  ASSERT_FALSE(files.empty());
  fuzz_analysis::context cx;
  cx.diffuse = kadmire::read_fir_filter(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  int reports = 0;
  for (const auto& f : files) {
    cx.dir = scratch_dir("corpus_analysis");
    const std::string bytes = read_file(f.string());
    const fuzz_analysis::outcome r =
        fuzz_analysis::run(cx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.defects, "") << f;
    if (r.report.find("BOTH CHANNELS (STEREO)") != std::string::npos) ++reports;

    // Seeds of valid stereo files (tests/fuzz/make_analysis_corpus.py): 0.1 s of signal gives
    // a frame per whole millisecond, rows 0..99, then the maxima.
    const std::string name = f.filename().string();
    if (name == "tone_calibrated" || name == "noise_small_filter_pieces" || name == "diffuse_slice_specific_threads_tag") {
      EXPECT_NE(r.report.find("SIG P56LevelMeasure"), std::string::npos) << name;
      EXPECT_NE(r.report.find("\n   99: "), std::string::npos) << name << "\n" << r.report;
      EXPECT_EQ(r.report.find("\n  100: "), std::string::npos) << name;
      EXPECT_NE(r.report.find("maximum:"), std::string::npos) << name;
    }
    // The console answers 95 and 90 when neither -c nor the file name gives a level.
    if (name == "calibration_from_console") {
      EXPECT_NE(r.report.find("Left  channel:   95 dB\nRight channel:   90 dB\n"), std::string::npos) << r.report;
    }
  }
  // Every seed of a valid stereo file at 32000 Hz reaches the report.
  EXPECT_GE(reports, 10);
}

// Every copy of the block kernels that this processor runs gives the same reports, byte for byte,
// on the whole-analysis corpus (the copy is chosen by KADMIRE_KERNELS when a plan is made).
TEST(fuzz_corpus, analysis_reports_are_the_same_with_every_kernel_copy)
{
  const auto files = corpus("analysis");
  ASSERT_FALSE(files.empty());
  fuzz_analysis::context cx;
  cx.diffuse = kadmire::read_fir_filter(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  std::vector<kernel_copy> copies;
  for (const kernel_copy c : {kernel_copy::avx2, kernel_copy::avx512})
    if (kernel_copy_runs(c)) copies.push_back(c);
  if (copies.empty()) GTEST_SKIP() << "this build or processor has the baseline copy only";
  for (const auto& f : files) {
    const std::string bytes = read_file(f.string());
    const auto report_with = [&](kernel_copy c) {
      setenv("KADMIRE_KERNELS", kernel_copy_name(c), 1);
      cx.dir = scratch_dir("corpus_analysis_copies");
      const fuzz_analysis::outcome r =
          fuzz_analysis::run(cx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      unsetenv("KADMIRE_KERNELS");
      return r.report;
    };
    const std::string baseline = report_with(kernel_copy::baseline);
    for (const kernel_copy c : copies) EXPECT_EQ(report_with(c), baseline) << f << ", " << kernel_copy_name(c);
  }
}
