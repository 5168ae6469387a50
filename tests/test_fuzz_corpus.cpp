// Every input of the fuzz corpora (valid files, each refusal class, and any input that once
// made the program fail) run through the program as a user would: each must end with one of
// the program's own statuses, never with a crash.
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
