// 1-based vectors and matrices of the numerical toolkit, and its error (thrown).
#pragma once

#include "kadmire/error.h"

#include <cstdint>
#include <string>
#include <vector>

// Vectors are plain std::vector over 0..high: index low..high is usable (low is 0 or 1 in
// this program; element 0 is the spare one of a 1-based vector). Contents are zeroed.
std::vector<int16_t> svector(long low, long high);
std::vector<double> dvector(long low, long high);

// Doubles over rows row_low..row_high and columns col_low..col_high, rows back to back.
struct dmatrix {
  long row_low = 1;
  long row_high = 0;
  long col_low = 1;
  long col_high = 0;
  long cols = 0;
  std::vector<double> data;

  double& operator()(long row, long col) { return data[static_cast<std::size_t>((row - row_low) * cols + (col - col_low))]; }
  double operator()(long row, long col) const { return data[static_cast<std::size_t>((row - row_low) * cols + (col - col_low))]; }
};

dmatrix matrix(long row_low, long row_high, long col_low, long col_high);

// The toolkit's error: its three-line report, thrown as kadmire::error of the given kind
// (memory that cannot be had, or a call against a routine's contract).
[[noreturn]] void numerical_error(const std::string& text,
                                  kadmire::error_kind kind = kadmire::error_kind::resource_exhausted);
