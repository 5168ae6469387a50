// Circular convolution and deconvolution of real 1-based arrays by FFT.
#pragma once

#include <cstdint>
#include <span>

// Transforms two real signals of n points (signal1[1..n], signal2[1..n]) with one complex
// FFT. spectrum1[1..2n] and spectrum2[1..2n] receive all n bins of each, interleaved
// (re, im), kernel exp(+2*pi*i*j*b/n). n is a power of two, at least 2; the signals are
// not changed. Silent signals give all-zero spectra.
void two_real_fft(std::span<const double> signal1, std::span<const double> signal2,
                  std::span<double> spectrum1, std::span<double> spectrum2, std::uint32_t n);

// Circular convolution (isign 1) or deconvolution (isign -1) of signal[1..n] with a response
// of m points (odd, m <= n) given in wrap-around order in response[1..m] (lag 0 first, then
// the positive lags, the negative lags last). result[1..n] receives the result; result must
// hold 2n points, n+1..2n being work space. response is spread in place over 1..n (negative
// lags moved to the end, the middle cleared), so a caller reusing it must keep a copy.
// Any other isign, a response spectrum with a zero while deconvolving, or sizes outside the
// contract are thrown through numerical_error (invalid_call).
void convlv(std::span<const double> signal, std::uint32_t n, std::span<double> response,
            std::uint32_t m, int isign, std::span<double> result);
