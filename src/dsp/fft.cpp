// In-place radix-2 complex and real FFTs on 1-based double arrays.
//
// The twiddle factors come from the trigonometric recurrence (two sines per stage), not
// from one sine and cosine per butterfly group: the model's reference figures were made
// with exactly this arithmetic.
#include "dsp/fft.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace {

// The transforms on elements T: double, or a lane type holding several independent signals,
// each lane transformed with exactly the operations of the double version.
template <class T>
void complex_fft_of(std::span<T> data, std::size_t m, int isign)
{
  const std::size_t n = 2 * m;
  assert(data.size() > n);

  // Bit-reversal permutation of the complex pairs.
  std::size_t j = 1;
  for (std::size_t i = 1; i < n; i += 2) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    std::size_t h = n / 2;
    while (h >= 2 && j > h) {
      j -= h;
      h /= 2;
    }
    j += h;
  }

  // Danielson-Lanczos butterflies; span is the distance (in doubles) between partners.
  std::size_t span = 2;
  while (n > span) {
    const std::size_t stride = 2 * span;
    const double theta = 6.28318530717959 / (isign * static_cast<double>(span));
    const double half_sin = std::sin(0.5 * theta);
    const double u = -2.0 * half_sin * half_sin;
    const double v = std::sin(theta);
    double c = 1.0;
    double s = 0.0;
    for (std::size_t k = 1; k < span; k += 2) {
      for (std::size_t i = k; i <= n; i += stride) {
        const std::size_t p = i + span;
        const T t_re = c * data[p] - s * data[p + 1];
        const T t_im = c * data[p + 1] + s * data[p];
        data[p] = data[i] - t_re;
        data[p + 1] = data[i + 1] - t_im;
        data[i] += t_re;
        data[i + 1] += t_im;
      }
      const double c_old = c;
      c = c_old * u - s * v + c_old;
      s = s * u + c_old * v + s;
    }
    span = stride;
  }
}

template <class T>
void real_fft_of(std::span<T> data, std::size_t n, int isign)
{
  assert(n >= 2 && data.size() > n);
  double theta = 3.141592653589793 / static_cast<double>(n / 2);
  double g;
  if (isign == 1) {
    g = -0.5;
    complex_fft_of(data, n / 2, 1);
  } else {
    g = 0.5;
    theta = -theta;
  }
  const double half_sin = std::sin(0.5 * theta);
  const double u = -2.0 * half_sin * half_sin;
  const double v = std::sin(theta);
  double c = 1.0 + u;
  double s = v;
  // Split step: separates the transforms of the even and odd samples.
  for (std::size_t i = 2; i <= n / 4; ++i) {
    const std::size_t p1 = 2 * i - 1;
    const std::size_t p2 = 2 * i;
    const std::size_t p3 = n + 3 - p2;
    const std::size_t p4 = p3 + 1;
    const T e_re = 0.5 * (data[p1] + data[p3]);
    const T e_im = 0.5 * (data[p2] - data[p4]);
    const T o_re = -g * (data[p2] + data[p4]);
    const T o_im = g * (data[p1] - data[p3]);
    data[p1] = e_re + c * o_re - s * o_im;
    data[p2] = e_im + c * o_im + s * o_re;
    data[p3] = e_re - c * o_re + s * o_im;
    data[p4] = -e_im + c * o_im + s * o_re;
    const double c_old = c;
    c = c_old * u - s * v + c_old;
    s = s * u + c_old * v + s;
  }
  const T d = data[1];
  if (isign == 1) {
    data[1] = d + data[2];
    data[2] = d - data[2];
  } else {
    data[1] = 0.5 * (d + data[2]);
    data[2] = 0.5 * (d - data[2]);
    complex_fft_of(data, n / 2, -1);
  }
}

}  // namespace

void complex_fft(std::span<double> data, std::size_t m, int isign) { complex_fft_of(data, m, isign); }
void real_fft(std::span<double> data, std::size_t n, int isign) { real_fft_of(data, n, isign); }
void real_fft(std::span<lanes2> data, std::size_t n, int isign) { real_fft_of(data, n, isign); }
