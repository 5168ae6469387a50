// In-place radix-2 complex and real FFTs on 1-based double arrays.
#pragma once

#include "dsp/lanes.h"

#include <cstddef>
#include <span>

// data[1..2m] holds m complex values as (re, im) pairs. isign +1 applies the kernel
// exp(+2*pi*i*j*k/m), -1 exp(-2*pi*i*j*k/m). Unscaled. m must be a power of two.
void complex_fft(std::span<double> data, std::size_t m, int isign);

// isign +1: data[1..n] real samples -> packed spectrum (data[1] = X_0, data[2] = X_(n/2),
// then re/im of X_1 .. X_(n/2-1)), kernel exp(+2*pi*i*j*k/n). isign -1: the inverse,
// returning the samples times n/2. n must be a power of two, at least 2.
void real_fft(std::span<double> data, std::size_t n, int isign);

// real_fft on two signals at once, one per lane: each lane gets what real_fft gives it, bit for
// bit (the same operations in the same order).
void real_fft(std::span<lanes2> data, std::size_t n, int isign);
