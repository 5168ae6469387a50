// Every input of the fuzz corpora (valid files, each refusal class, and any input that once
// made the program fail) run as a user or the batch tool would: the WAV, coefficient and
// command-line corpora through the program, each input ending with one of the program's own
// statuses, never with a crash; the batch reader's corpus through the same code as its fuzz
// target, which must find no defect. The whole-analysis corpus runs through the library and the
// command line's parts as its fuzz target runs it, with the same checks.
#include "dsp/kernel_build.h"
#include "tests/fuzz/analysis_input.h"
#ifdef KADMIRE_HAVE_RECORDINGS
#include "tests/fuzz/batch_reader_input.h"
#include "tests/fuzz/stream_reader_input.h"
#endif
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

// What a run of the program showed that it must not: an exit other than its own statuses 0
// and 1 (a crash, a sanitizer's report), or nothing.
std::string unless_own_status(const run_result& r)
{
  if (r.status == 0 || r.status == 1) return "";
  return "status " + std::to_string(r.status) + "\n" + r.err;
}

// A corpus and how one of its inputs runs, in a scratch folder of its own: what went wrong, or
// nothing.
struct corpus_case {
  std::string name;  // the folder below tests/fuzz/corpus
  std::string (*run)(const fs::path& input, const std::string& dir);
};
KADMIRE_PRINT_CASE_NAME(corpus_case)

std::vector<corpus_case> corpus_cases()
{
  std::vector<corpus_case> cases = {
      {"wav",
       [](const fs::path& f, const std::string& dir) {
         fs::copy_file(f, dir + "/in.wav");
         return unless_own_status(run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(none,none)"}, dir));
       }},
      {"fir_coeffs",
       [](const fs::path& f, const std::string& dir) {
         write_file(dir + "/in.wav", wav_bytes(2, 32000, std::vector<int16_t>(2 * 640, 1000)));
         fs::copy_file(f, dir + "/coeffs.txt");
         return unless_own_status(run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(coeffs.txt,none)"}, dir));
       }},
      {"command_line",
       [](const fs::path& f, const std::string& dir) {
         // Arguments separated by NUL bytes; the last piece is what the console answers.
         const std::string bytes = read_file(f.string());
         const fuzzed_command c = split_command({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
         return unless_own_status(run_kadmire(c.args, dir, c.answers));
       }},
  };
#ifdef KADMIRE_HAVE_RECORDINGS
  cases.push_back({"batch_reader", [](const fs::path& f, const std::string& dir) {
                     const std::string bytes = read_file(f.string());
                     return fuzz_batch_reader::run(dir + "/in.rec", reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size());
                   }});
  cases.push_back({"stream_reader", [](const fs::path& f, const std::string& dir) {
                     const std::string bytes = read_file(f.string());
                     return fuzz_stream_reader::run(dir + "/in.stream", reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    bytes.size());
                   }});
#endif
  return cases;
}

class fuzz_corpus_inputs : public testing::TestWithParam<corpus_case> {};

}  // namespace

TEST_P(fuzz_corpus_inputs, end_cleanly)
{
  const corpus_case& c = GetParam();
  const auto files = corpus(c.name);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(c.run(f, scratch_dir("corpus_" + c.name)), "") << f;
}

INSTANTIATE_TEST_SUITE_P(fuzz_corpus, fuzz_corpus_inputs, testing::ValuesIn(corpus_cases()),
                         [](const auto& info) { return info.param.name; });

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
