// Circular convolution and deconvolution of real 1-based arrays by FFT.
#include "dsp/convlv.h"

#include <cstddef>
#include <vector>

#include "dsp/fft.h"
#include "dsp/vectors.h"

namespace {

bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

void two_real_fft(std::span<const double> signal1, std::span<const double> signal2,
                  std::span<double> spectrum1, std::span<double> spectrum2, std::uint32_t n)
{
  const std::size_t len = n;
  if (!is_power_of_two(n) || n < 2 || signal1.size() <= len || signal2.size() <= len ||
      spectrum1.size() <= 2 * len || spectrum2.size() <= 2 * len)
    numerical_error("Bad array sizes in two_real_fft", kadmire::error_kind::invalid_call);

  // One complex signal whose real part is signal1 and whose imaginary part is signal2.
  for (std::size_t j = 1; j <= len; ++j) {
    spectrum1[2 * j - 1] = signal1[j];
    spectrum1[2 * j] = signal2[j];
  }
  complex_fft(spectrum1, len, 1);

  // Z = F1 + i F2 with F1, F2 Hermitian: F1[b] = (Z[b] + conj Z[n-b]) / 2 and
  // F2[b] = (Z[b] - conj Z[n-b]) / 2i. Element j = 2b+1 mirrors to 2n+2-j (re), 2n+3-j (im).
  spectrum2[1] = spectrum1[2];
  spectrum2[2] = 0.0;
  spectrum1[2] = 0.0;
  const std::size_t mirror_re = 2 * len + 2;
  const std::size_t mirror_im = 2 * len + 3;
  for (std::size_t j = 3; j <= len + 1; j += 2) {
    const double re_sum = 0.5 * (spectrum1[j] + spectrum1[mirror_re - j]);
    const double re_diff = 0.5 * (spectrum1[j] - spectrum1[mirror_re - j]);
    const double im_sum = 0.5 * (spectrum1[j + 1] + spectrum1[mirror_im - j]);
    const double im_diff = 0.5 * (spectrum1[j + 1] - spectrum1[mirror_im - j]);
    spectrum1[j] = re_sum;
    spectrum1[j + 1] = im_diff;
    spectrum1[mirror_re - j] = re_sum;
    spectrum1[mirror_im - j] = -im_diff;
    spectrum2[j] = im_sum;
    spectrum2[j + 1] = -re_diff;
    spectrum2[mirror_re - j] = im_sum;
    spectrum2[mirror_im - j] = re_diff;
  }
}

void convlv(std::span<const double> signal, std::uint32_t n, std::span<double> response,
            std::uint32_t m, int isign, std::span<double> result)
{
  const std::size_t len = n;
  const std::size_t resp_len = m;
  // The model only ever passes n = 256, m = 145; anything else outside the contract would
  // index past the arrays, so it is refused rather than trusted.
  if (!is_power_of_two(n) || n < 2) numerical_error("Transform length not a power of two in convlv", kadmire::error_kind::invalid_call);
  if (m % 2 == 0 || m > n) numerical_error("Response length even or longer than the signal in convlv", kadmire::error_kind::invalid_call);
  if (signal.size() <= len || response.size() <= len || result.size() <= 2 * len)
    numerical_error("Arrays shorter than the transform length in convlv", kadmire::error_kind::invalid_call);
  if (isign != 1 && isign != -1) numerical_error("No meaning for isign in convlv", kadmire::error_kind::invalid_call);

  std::vector<double> work = dvector(1, 2 * static_cast<long>(len));

  // Spread the response over n points in wrap-around order: lag -1 goes to element n,
  // lag -2 to n-1, ..., and the elements between the two sets of lags are cleared.
  const std::size_t half_lags = (resp_len - 1) / 2;
  for (std::size_t i = 1; i <= half_lags; ++i) response[len + 1 - i] = response[resp_len + 1 - i];
  for (std::size_t i = (resp_len + 3) / 2; i <= len - half_lags; ++i) response[i] = 0.0;

  two_real_fft(signal, response, work, result, n);

  // Bins 0..n/2 of the product (or quotient); the division by n/2 cancels the scale of the
  // inverse real FFT below.
  const double half = static_cast<double>(len / 2);
  for (std::size_t i = 2; i <= len + 2; i += 2) {
    const double d_re = work[i - 1];
    const double d_im = work[i];
    const double r_re = result[i - 1];
    const double r_im = result[i];
    if (isign == 1) {
      result[i - 1] = (d_re * r_re - d_im * r_im) / half;
      result[i] = (d_im * r_re + d_re * r_im) / half;
    } else {
      const double mag2 = r_re * r_re + r_im * r_im;
      if (mag2 == 0.0) numerical_error("Deconvolving at response zero in convlv", kadmire::error_kind::invalid_call);
      result[i - 1] = (d_re * r_re + d_im * r_im) / mag2 / half;
      result[i] = (d_im * r_re - d_re * r_im) / mag2 / half;
    }
  }
  // Packed real spectrum: the real part of bin n/2 goes to element 2.
  result[2] = result[len + 1];
  real_fft(result, len, -1);
}
