// Running the built program as a user would, and making WAV files byte by byte.
#pragma once

#include "apps/kadmire/error_output.h"
#include "kadmire/error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

// A fresh, empty scratch directory for one test, below the temporary folder (TMPDIR, which
// ctest points into the build tree).
std::string scratch_dir(const std::string& name);

// Why a program cannot be run here under a limit of processes (prlimit --nproc, as an
// unprivileged user through setpriv when the tests run as root); empty when it can.
std::string process_limit_unavailable();

// Little-endian byte assembly for fixtures.
void put_u16(std::string& bytes, uint16_t v);
void put_u32(std::string& bytes, uint32_t v);

// A canonical 44-byte-header 16-bit PCM file holding the given interleaved samples.
std::string wav_bytes(uint16_t nchans, uint32_t sample_rate, const std::vector<int16_t>& samples);

void write_file(const std::string& path, const std::string& bytes);

// 16-bit little-endian samples from raw bytes (a trailing odd byte is ignored).
std::vector<int16_t> decode_samples(const std::string& bytes);

// Writes samples as raw 16-bit little-endian values (no header) to dir/channel.raw and
// returns its path: what a channel analysis reads from the first sample on.
std::string write_raw_channel(const std::string& dir, const std::vector<int16_t>& samples);

// The FIR filter's formula summed directly over the whole signal: c holds the coefficients
// as applied (gain included, single precision); y[t] = sum over i of c[i] x[t + D - (N-1) + i]
// with x = 0 outside the input, clipped at +-32767, else truncated toward zero.
std::vector<int16_t> direct_filter(const std::vector<int16_t>& x, const std::vector<double>& c);
std::string read_file(const std::string& path);

// Runs f as the command line would: a kadmire::error is printed on the stream and ends the
// process with the exit status the command line gives its kind (for death tests of the
// library's failures).
template <typename F>
void as_program(F&& f)
{
  try {
    f();
  } catch (const kadmire::error& e) {
    std::fflush(stdout);
    const error_output out = output_of(e.kind());
    std::fputs(e.what(), out.stream);
    std::fflush(nullptr);
    std::exit(out.status);
  }
}

// A sink that prints on standard output, as the command line does with every stage's text.
inline void print_to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Keeps GoogleTest from dumping the bytes of parameter records in test names and failures.
#define KADMIRE_PRINT_CASE_NAME(type) \
  inline void PrintTo(const type& c, std::ostream* os) { *os << c.name; }
