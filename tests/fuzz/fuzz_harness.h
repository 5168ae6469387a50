// Shared pieces of the fuzz targets: a refusal (kadmire::error from the library, run_end from
// the command line's parts) is a correct outcome, caught so the fuzzer goes on. Crashes,
// sanitizer reports and hangs remain defects.
#pragma once

#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "kadmire/error.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// Moves the process into a scratch directory of its own below the temporary folder (TMPDIR,
// else /tmp): the runs write working files in the current directory. The directory is removed
// when the fuzzer ends normally; after a crash it stays, with the files of the last input.
// (Corpus and artifact paths given to the fuzzer must therefore be absolute.)
inline void enter_scratch_directory()
{
  const char* base = std::getenv("TMPDIR");
  static std::string dir_template = std::string(base && *base ? base : "/tmp") + "/kadmire_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(dir_template.data());
  if (dir == nullptr || ::chdir(dir) != 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir_template, ec);
  });
}

inline void write_input(const char* path, const uint8_t* data, std::size_t size)
{
  std::FILE* f = std::fopen(path, "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// A fuzzed command line: arguments separated by NUL bytes, the last piece being what the
// console answers to the program's questions.
struct fuzzed_command {
  std::vector<std::string> args;
  std::string answers;
};

inline fuzzed_command split_command(std::span<const uint8_t> bytes)
{
  std::vector<std::string> pieces(1);
  for (const uint8_t b : bytes) {
    if (b == 0) pieces.emplace_back();
    else pieces.back() += static_cast<char>(b);
  }
  fuzzed_command c;
  c.answers = pieces.back();
  pieces.pop_back();
  c.args = std::move(pieces);
  return c;
}

// The program's option parsing of args (as argv[1..]), from the parser's first state.
inline run_settings parse_as_program(std::vector<std::string>& args)
{
  std::vector<char*> argv;
  std::string program = "kadmire";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  opt_index = 1;
  opt_next = nullptr;
  opt_arg = nullptr;
  verbose = 0;
  return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}
