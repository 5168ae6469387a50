// Running the built program as a user would, and making WAV files byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <ostream>
#include <vector>

struct run_result {
  int status = -1;       // exit status, or -1 when the program did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs the kadmire executable with the given arguments in directory cwd (created when
// missing), feeding stdin_text on standard input.
run_result run_kadmire(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdin_text = "");

// The same for any built executable.
run_result run_command(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdin_text = "");

// A fresh, empty scratch directory for one test, below the build tree's temp folder.
std::string scratch_dir(const std::string& name);

// Little-endian byte assembly for fixtures.
void put_u16(std::string& bytes, uint16_t v);
void put_u32(std::string& bytes, uint32_t v);

// A canonical 44-byte-header 16-bit PCM file holding the given interleaved samples.
std::string wav_bytes(uint16_t nchans, uint32_t sample_rate, const std::vector<int16_t>& samples);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Keeps GoogleTest from dumping the bytes of parameter records in test names and failures.
#define KADMIRE_PRINT_CASE_NAME(type) \
  inline void PrintTo(const type& c, std::ostream* os) { *os << c.name; }
