// The FIR prefilter: coefficient files, the filter engine, the filtering of a mono WAV file, and
// the module's failure (thrown).
#pragma once

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>
#include "kadmire/kadmire.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Largest number of coefficients a coefficient file may hold.
constexpr int fir_max_coeffs = kadmire::max_prefilter_coefficients;
// Gain applied to every coefficient as it is read, so that a unity-gain file gives a
// result a little below full scale.
constexpr float fir_gain = 0.9965f;
// Samples read, filtered and written per block.
constexpr int fir_block_samples = 16384;

// The FIR module's failure: the reason and the detail (either may be empty), thrown as
// kadmire::error of the given kind.
[[noreturn]] void fir_quit(kadmire::error_kind kind, const std::string& reason, const std::string& detail);

// Results beyond the 16-bit range: how many, and the extremes (kept for the report).
struct clip_record {
  long overflows = 0;
  long underflows = 0;
  double largest = 0.0;
  double smallest = 0.0;
};


// The filter as a stream: y[t] = sum over i of c[i] x[t + D - (N - 1) + i], D = (N - 1) / 2,
// x = 0 outside the input, each sum in double in increasing i, clipped at +-32767, otherwise
// truncated toward zero. Samples go in in pieces of any size; the outputs come out in blocks of
// fir_block_samples (or at flush), as many in all as samples went in. Each block is shared
// among `threads` threads (at least 1), with the same sums as on one.
// How the sums are formed: by overlap-save transforms, with every output that the transform's
// rounding could truncate or clip differently recomputed by the direct sum (the same outputs
// as the direct path, some eight times faster), or every output by the direct sum.
enum class fir_method { transform, direct };

class fir_engine {
 public:
  // coefficients as applied (1 .. fir_max_coeffs of them; otherwise fir_quit).
  fir_engine(const std::vector<float>& coefficients, int threads, fir_method method = fir_method::transform);
  ~fir_engine();
  fir_engine(fir_engine&&) noexcept;
  fir_engine& operator=(fir_engine&&) = delete;

  // Appends to out the outputs of every block that is now complete.
  void add(std::span<const int16_t> samples, std::vector<int16_t>& out);
  // Appends the outputs of the samples added so far that the delay allows.
  void flush(std::vector<int16_t>& out);
  // Appends the remaining outputs; nothing may be added afterwards.
  void finish(std::vector<int16_t>& out);
  const clip_record& clips() const;
  // Outputs of the transform path recomputed by the direct sum so far (0 on the direct path).
  long direct_outputs() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Reads a coefficient file from coeff_stream (text, at its start): a title line, the count N
// and N numbers. c is resized to fir_max_coeffs (zeros past N) and c[i] = i-th number x gain,
// rounded to single precision. Returns N (0 is returned as it is; the filter refuses it).
// A bad count or too few numbers are thrown through fir_quit. The stream stays open.
int16_t read_fir_coeffs(std::FILE* coeff_stream, std::vector<float>& c, float gain,
                        const line_sink& diagnostics = {});

// Filters the mono 16-bit samples that `in` holds from its position (the first sample, as
// read_headers leaves it) to the end of the data chunk (format.data_bytes) through the
// coefficients of coeff_name, with the filter's delay removed, and writes the file that
// create_output opens (out_name is its name for messages; nullptr is a failure): a 44-byte
// header and as many samples as were read, flushed. Returns the clipped results. An empty
// input gives a header only. Failures throw kadmire::error. The output stays open.
clip_record fir_sub(const std::string& in_name, std::FILE* in, const std::string& out_name,
                    const std::function<std::FILE*()>& create_output, const std::string& coeff_name,
                    const WavFormat& format, int threads, const message_sinks& messages = {});

// The path to open for the coefficient file called name: name itself when such a file exists
// (relative names in the current directory); else, for a name without a directory part, the
// copy in the first of coefficient_folders() that holds one. Empty when none of these files
// exists.
std::string locate_coefficient_file(const std::string& name);

// The folders a bare coefficient-file name is looked up in, in order: the environment's
// KADMIRE_DATA_DIR alone when it is set and not empty; else <dir>/data and
// <dir>/../share/kadmire of the folder <dir> of the program (or shared object) that holds the
// library, <dir> itself, and the installation's data folders compiled in.
std::vector<std::string> coefficient_folders();

// The program's own folders for program_dir: <program_dir>/data and <program_dir>/../share/kadmire.
std::vector<std::string> coefficient_folders_of(const std::string& program_dir);

// As locate_coefficient_file, with the program's folders only (those of program_dir).
std::string locate_coefficient_file_in(const std::string& name, const std::string& program_dir);
