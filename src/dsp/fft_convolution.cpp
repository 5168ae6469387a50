// Overlap-save correlation by complex FFTs in double, and the bound on its rounding.
//
// Transforms. A complex radix-2 transform of N = 8192 points: decimation in frequency forward
// (natural order in, bit-reversed order out), decimation in time backward (bit-reversed in,
// natural out), so no permutation is ever made; the filter's spectrum is kept in the same
// bit-reversed order and multiplied point by point. The twiddle factors are a table of cos and
// sin of pi j / h (h the half-size of a stage), exact where they are 0 or +-1. Two segments of
// 4096 outputs each ride in the real and the imaginary part of one transform: the filter is
// real, so its correlation with u1 + i u2 is that of u1 plus i times that of u2.
//
// Error bound. With u = 2^-53 the unit roundoff, gamma_k = k u / (1 - k u), t = log2 N = 13:
// - a twiddle factor is within mu = 2e-15 of exp(-i pi j / h): its angle, pi times the exact
//   fraction j / h, is rounded twice (pi and the product, at most 2 pi u = 7e-16 in all), and
//   cos and sin are each within one unit in the last place (2u) of their values;
// - each radix-2 stage, a butterfly and one multiplication by a computed twiddle factor per pair,
//   errs in the 2-norm by at most eta ||stage output||, eta = mu + gamma_4 (sqrt 2 + mu) (the
//   standard analysis of the Cooley-Tukey transform with computed weights); taken twice that
//   here for the decimation-in-frequency order (subtraction before the multiplication), so a
//   whole transform T of N points errs by ||T^(x) - T x||_2 <= e ||T x||_2 = e sqrt(N) ||x||_2,
//   e = t 2 eta / (1 - t 2 eta) (about 6.8e-14);
// - with z the segment pair, h the reversed filter padded to N, Z = T z and H = T h, and P the
//   computed product of the computed Z^ and H^ (a complex product errs by sqrt(2) gamma_2
//   relative), the result y^ = T*(P^) / N (the 1/N is folded exactly into H^) against the exact
//   circular correlation y = T*(Z H) / N satisfies, as ||T* v||_2 = sqrt(N) ||v||_2,
//     ||y^ - y||_inf <= ||y^ - y||_2 <= (||P^ - P||_2 + e ||P^||_2) / sqrt(N),
//     ||P^ - P||_2 <= Hb ||Z^ - Z||_2 + Zb ||H^ - H||_2 + sqrt(2) gamma_2 Hb ||Z^||_2
//                  <= Hb e sqrt(N) A2 + Zb e sqrt(N) ||h||_2 + sqrt(2) gamma_2 Hb (1 + e) sqrt(N) A2,
//     ||P^||_2 <= (1 + sqrt(2) gamma_2) Hb (1 + e) sqrt(N) A2,
//   where A2 = ||z||_2, Hb >= max |H^_k| (|H_k| <= ||h||_1, and |H^_k - H_k| <= e sqrt(N) ||h||_2)
//   and Zb >= max |Z_k| (the largest |Re Z^_k| + |Im Z^_k| plus e sqrt(N) A2). So
//     ||y^ - y||_inf <= e (Hb A2 + Zb ||h||_2) + Hb A2 (sqrt(2) gamma_2 (1 + e) + e (1 + sqrt(2) gamma_2)(1 + e)),
//   and the real and the imaginary part of each output err by no more than that;
// - the direct sum in double over increasing i adds m exact products (a single-precision
//   coefficient times a 16-bit sample is exact in double) and errs by at most
//   gamma_(m-1) sum |c_i w_(k+i)| <= gamma_m ||h||_1 max |w|.
// The bound returned is twice the sum of the two, which covers the rounding of the norms and
// of the bound's own arithmetic (all second-order) with room to spare. Through the 4097 taps of
// the diffuse-field filter, full-scale noise gets a bound of 3.7e-6 and a full-scale square
// wave (whose spectrum has large peaks) 5.8e-5, while their outputs lie within 6e-11 of the
// exact sums: the outputs recomputed are those within some 1e-5 of an integer, a few in a
// million on ordinary signals.
#include "dsp/fft_convolution.h"

#include "dsp/kernel_build.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

KADMIRE_NO_FUSED_MULTIPLY_ADDS

namespace {

constexpr std::size_t n_points = fft_correlator::transform_points;
constexpr double unit_roundoff = 0x1p-53;
constexpr double twiddle_error = 2e-15;

constexpr double rounding_gamma(double k) { return k * unit_roundoff / (1.0 - k * unit_roundoff); }

// One stage of half-size h of the forward transform: a + b, and (a - b) w_j.
KADMIRE_KERNEL_CLONES
void forward_stage(double* re, double* im, std::size_t h, const double* wr, const double* wi)
{
  for (std::size_t start = 0; start < n_points; start += 2 * h) {
    double* ar = re + start;
    double* ai = im + start;
    double* br = ar + h;
    double* bi = ai + h;
    for (std::size_t j = 0; j < h; ++j) {
      const double xr = ar[j], xi = ai[j], yr = br[j], yi = bi[j];
      const double dr = xr - yr, di = xi - yi;
      ar[j] = xr + yr;
      ai[j] = xi + yi;
      br[j] = dr * wr[j] - di * wi[j];
      bi[j] = dr * wi[j] + di * wr[j];
    }
  }
}

// One stage of half-size h of the backward transform: a + b conj(w_j), a - b conj(w_j).
KADMIRE_KERNEL_CLONES
void inverse_stage(double* re, double* im, std::size_t h, const double* wr, const double* wi)
{
  for (std::size_t start = 0; start < n_points; start += 2 * h) {
    double* ar = re + start;
    double* ai = im + start;
    double* br = ar + h;
    double* bi = ai + h;
    for (std::size_t j = 0; j < h; ++j) {
      const double tr = br[j] * wr[j] + bi[j] * wi[j];
      const double ti = bi[j] * wr[j] - br[j] * wi[j];
      const double xr = ar[j], xi = ai[j];
      br[j] = xr - tr;
      bi[j] = xi - ti;
      ar[j] = xr + tr;
      ai[j] = xi + ti;
    }
  }
}

// The two last stages of the forward transform (half-sizes 2 and 1) together, groups of four:
// their twiddle factors are 1 and -i, exact.
KADMIRE_KERNEL_CLONES
void forward_last_stages(double* re, double* im)
{
  for (std::size_t s = 0; s < n_points; s += 4) {
    double* r = re + s;
    double* q = im + s;
    // h = 2: (0, 2) with w = 1, (1, 3) with w = -i.
    const double s0r = r[0] + r[2], s0i = q[0] + q[2], d0r = r[0] - r[2], d0i = q[0] - q[2];
    const double s1r = r[1] + r[3], s1i = q[1] + q[3], d1r = r[1] - r[3], d1i = q[1] - q[3];
    // (d1r + i d1i)(-i) = d1i - i d1r
    const double e1r = d1i, e1i = -d1r;
    // h = 1 on (s0, s1) and (d0, e1).
    r[0] = s0r + s1r;
    q[0] = s0i + s1i;
    r[1] = s0r - s1r;
    q[1] = s0i - s1i;
    r[2] = d0r + e1r;
    q[2] = d0i + e1i;
    r[3] = d0r - e1r;
    q[3] = d0i - e1i;
  }
}

// The two first stages of the backward transform (half-sizes 1 and 2), groups of four.
KADMIRE_KERNEL_CLONES
void inverse_first_stages(double* re, double* im)
{
  for (std::size_t s = 0; s < n_points; s += 4) {
    double* r = re + s;
    double* q = im + s;
    // h = 1 on (0, 1) and (2, 3), w = 1.
    const double a0r = r[0] + r[1], a0i = q[0] + q[1], a1r = r[0] - r[1], a1i = q[0] - q[1];
    const double b0r = r[2] + r[3], b0i = q[2] + q[3], b1r = r[2] - r[3], b1i = q[2] - q[3];
    // h = 2: (a0, b0) with w = 1, (a1, b1) with conj(-i) = i: (b1r + i b1i) i = -b1i + i b1r.
    const double t1r = -b1i, t1i = b1r;
    r[0] = a0r + b0r;
    q[0] = a0i + b0i;
    r[2] = a0r - b0r;
    q[2] = a0i - b0i;
    r[1] = a1r + t1r;
    q[1] = a1i + t1i;
    r[3] = a1r - t1r;
    q[3] = a1i - t1i;
  }
}

// The product of the segments' spectrum and the filter's, in place, and the largest
// |Re| + |Im| of the segments' spectrum.
KADMIRE_KERNEL_CLONES
double multiply_spectra(double* re, double* im, const double* hr, const double* hi)
{
  double largest = 0.0;
  for (std::size_t k = 0; k < n_points; ++k) {
    const double zr = re[k], zi = im[k];
    largest = std::max(largest, std::fabs(zr) + std::fabs(zi));
    re[k] = zr * hr[k] - zi * hi[k];
    im[k] = zr * hi[k] + zi * hr[k];
  }
  return largest;
}

}  // namespace

fft_correlator::fft_correlator(std::span<const double> c) : m_(c.size())
{
  assert(m_ >= 1 && m_ <= max_coefficients);
  twiddle_re_.assign(n_points, 0.0);
  twiddle_im_.assign(n_points, 0.0);
  for (std::size_t h = 1; h < n_points; h *= 2) {
    for (std::size_t j = 0; j < h; ++j) {
      double wr, wi;
      if (j == 0) {
        wr = 1.0;
        wi = 0.0;
      } else if (2 * j == h) {
        wr = 0.0;
        wi = -1.0;
      } else {
        const double angle = std::numbers::pi * (static_cast<double>(j) / static_cast<double>(h));
        wr = std::cos(angle);
        wi = -std::sin(angle);
      }
      twiddle_re_[h - 1 + j] = wr;
      twiddle_im_[h - 1 + j] = wi;
    }
  }

  // The reversed filter, g[j] = c[m - 1 - j], so that a correlation becomes a convolution; its
  // spectrum carries the 1/N of the backward transform (a power of two: exact).
  filter_re_.assign(n_points, 0.0);
  filter_im_.assign(n_points, 0.0);
  for (std::size_t j = 0; j < m_; ++j) {
    filter_re_[j] = c[m_ - 1 - j];
    filter_l1_ += std::fabs(c[j]);
    filter_l2_ += c[j] * c[j];
  }
  filter_l2_ = std::sqrt(filter_l2_);
  forward(filter_re_.data(), filter_im_.data());
  const double inverse_n = 1.0 / static_cast<double>(n_points);
  for (std::size_t k = 0; k < n_points; ++k) {
    filter_re_[k] *= inverse_n;
    filter_im_[k] *= inverse_n;
  }

  const double t = static_cast<double>(log2_points);
  const double eta = 2.0 * (twiddle_error + rounding_gamma(4) * (std::numbers::sqrt2 + twiddle_error));
  transform_error_ = t * eta / (1.0 - t * eta);
  spectrum_bound_ = filter_l1_ + transform_error_ * std::sqrt(static_cast<double>(n_points)) * filter_l2_;
}

fft_correlator::scratch fft_correlator::make_scratch() const
{
  return scratch{std::vector<double>(n_points), std::vector<double>(n_points)};
}

void fft_correlator::forward(double* re, double* im) const
{
  for (std::size_t h = n_points / 2; h >= 4; h /= 2)
    forward_stage(re, im, h, twiddle_re_.data() + h - 1, twiddle_im_.data() + h - 1);
  forward_last_stages(re, im);
}

void fft_correlator::inverse(double* re, double* im) const
{
  inverse_first_stages(re, im);
  for (std::size_t h = 4; h < n_points; h *= 2)
    inverse_stage(re, im, h, twiddle_re_.data() + h - 1, twiddle_im_.data() + h - 1);
}

double fft_correlator::correlate(const double* window, std::size_t available, std::size_t count, double* y,
                                 scratch& s) const
{
  assert(count <= 2 * segment_outputs);
  double* re = s.re.data();
  double* im = s.im.data();
  const std::size_t first = std::min(available, n_points);
  const std::size_t second = available > segment_outputs ? std::min(available - segment_outputs, n_points) : 0;
  std::copy(window, window + first, re);
  std::fill(re + first, re + n_points, 0.0);
  if (count > segment_outputs) {
    std::copy(window + segment_outputs, window + segment_outputs + second, im);
    std::fill(im + second, im + n_points, 0.0);
  } else {
    std::fill(im, im + n_points, 0.0);
  }
  double sum_squares = 0.0;
  double largest_sample = 0.0;
  for (std::size_t k = 0; k < n_points; ++k) {
    sum_squares += re[k] * re[k] + im[k] * im[k];
    largest_sample = std::max({largest_sample, std::fabs(re[k]), std::fabs(im[k])});
  }
  const double a2 = std::sqrt(sum_squares);

  forward(re, im);
  const double largest_bin = multiply_spectra(re, im, filter_re_.data(), filter_im_.data());
  inverse(re, im);

  const std::size_t lag = m_ - 1;
  const std::size_t n1 = std::min(count, segment_outputs);
  std::copy(re + lag, re + lag + n1, y);
  if (count > segment_outputs) std::copy(im + lag, im + lag + (count - segment_outputs), y + segment_outputs);

  const double e = transform_error_;
  const double root_n = std::sqrt(static_cast<double>(n_points));
  const double hb = spectrum_bound_;
  const double zb = largest_bin + e * root_n * a2;
  const double product_error = std::numbers::sqrt2 * rounding_gamma(2);
  const double fft_bound =
      e * (hb * a2 + zb * filter_l2_) + hb * a2 * (product_error * (1.0 + e) + e * (1.0 + product_error) * (1.0 + e));
  const double direct_bound = rounding_gamma(static_cast<double>(m_)) * filter_l1_ * largest_sample;
  return 2.0 * (fft_bound + direct_bound);
}
