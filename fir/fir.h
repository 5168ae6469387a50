// The FIR prefilter: coefficient files, the filtering of a mono WAV file, and the module's fatal exit.
#pragma once

#include "wav/wav.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Largest number of coefficients a coefficient file may hold (an order of 4096).
constexpr int fir_max_coeffs = 4097;
// Gain applied to every coefficient as it is read, so that a unity-gain file gives a
// result a little below full scale.
constexpr float fir_gain = 0.9965f;
// Samples read, filtered and written per block.
constexpr int fir_block_samples = 16384;

// The FIR module's fatal exit: prints the reason and the detail (either may be empty) to
// standard error and ends the process with status 1.
[[noreturn]] void fir_quit(const std::string& reason, const std::string& detail);

// Reads a coefficient file from coeff_stream (text, at its start): a title line, the count N
// and N numbers. c is resized to fir_max_coeffs (zeros past N) and c[i] = i-th number x gain,
// rounded to single precision. Returns N (0 is returned as it is; the filter refuses it).
// A bad count or too few numbers end the process through fir_quit. The stream stays open.
int16_t read_fir_coeffs(std::FILE* coeff_stream, std::vector<float>& c, float gain);

// Filters the mono 16-bit samples that in_stream holds from its position (the first sample,
// as read_headers leaves it) to the end of the data chunk through the coefficients of
// coeff_name, with the filter's delay removed, and writes out_name: a 44-byte header and as
// many samples as were read. Clipped results are counted and reported on standard output.
// Closes (resets) in_stream. An empty input gives a header only. Failures end the process.
void fir_sub(const std::string& in_name, file_handle& in_stream, const std::string& out_name,
             const std::string& coeff_name, const WavFormat& format);

// The path to open for the coefficient file called name: name itself when such a file exists
// (relative names in the current directory); else, for a name without a directory part, the
// copy in the program's data folder (<program dir>/data, or <prefix>/share/kadmire for a
// program installed as <prefix>/bin/kadmire). Empty when none of these files exists.
std::string locate_coefficient_file(const std::string& name);

// As locate_coefficient_file, with the program's folder given (the one holding the executable).
std::string locate_coefficient_file_in(const std::string& name, const std::string& program_dir);
