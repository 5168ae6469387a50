// Tests of the in-place complex and real FFTs against closed forms and a direct DFT.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace {

// Checks the in-place transforms in three ways: inputs whose spectra can be worked out by hand,
// random data against a directly summed DFT, and a forward pass followed by its inverse. Arrays
// are 1-based, so sample j sits at data[j + 1] and the result replaces it. For real input, data[1]
// holds the zero-frequency term, data[2] the half-rate term, and data[2k + 1] and data[2k + 2] the
// real and imaginary parts of bin k. Complex data simply interleave the two parts from data[1] on.
constexpr double two_pi = 6.283185307179586476925286766559;

// Direct O(n^2) DFT with the kernel exp(sign * 2 pi i j k / n), in long double, from a table
// of the n roots of unity (index j*k reduced modulo n, so every angle is exact).
std::vector<std::complex<long double>> direct_dft(const std::vector<std::complex<long double>>& z, int sign)
{
  const std::size_t n = z.size();
  std::vector<std::complex<long double>> root(n);
  for (std::size_t r = 0; r < n; ++r) {
    const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L * static_cast<long double>(r) /
                              static_cast<long double>(n);
    root[r] = {std::cos(angle), std::sin(angle)};
  }
  std::vector<std::complex<long double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0.0L;
    // With n = 16, j = 5 and k = 7 the product 35 wraps to entry 3, the same point on the unit
    // circle.
    for (std::size_t j = 0; j < n; ++j) sum += z[j] * root[(j * k) % n];
    out[k] = sum;
  }
  return out;
}

// The caller's seed fixes the sequence, so a failing size fails again with the same data.
std::vector<double> random_values(std::size_t count, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = dist(gen);
  return v;
}

// A 1-based array of n zeros (element 0 is the unused spare).
std::vector<double> one_based(std::size_t n) { return std::vector<double>(n + 1, 0.0); }

}  // namespace

// ---- closed-form cases of the real transform ----

TEST(real_fft, impulse_gives_flat_real_spectrum)
{
  const std::size_t n = 16;
  auto data = one_based(n);
  // The impulse is at j = 0, where the kernel is 1 for every k, so no bin picks up a phase.
  data[1] = 1.0;
  real_fft(data, n, 1);
  EXPECT_DOUBLE_EQ(data[1], 1.0);
  EXPECT_DOUBLE_EQ(data[2], 1.0);
  for (std::size_t k = 1; k < n / 2; ++k) {
    EXPECT_NEAR(data[2 * k + 1], 1.0, 1e-14) << "k=" << k;
    EXPECT_NEAR(data[2 * k + 2], 0.0, 1e-14) << "k=" << k;
  }
}

TEST(real_fft, alternating_signs_go_to_half_rate_term)
{
  const std::size_t n = 16;
  auto data = one_based(n);
  for (std::size_t j = 0; j < n; ++j) data[j + 1] = (j % 2 == 0) ? 1.0 : -1.0;
  real_fft(data, n, 1);
  // The signs equal cos(pi j), which is bin n/2 = 8, and 16 products of 1 add up to 16. That term
  // is purely real for real input, which lets it share the first pair with the zero-frequency
  // term.
  EXPECT_NEAR(data[2], 16.0, 1e-13);
  for (std::size_t i = 1; i <= n; ++i)
    if (i != 2) {
      EXPECT_NEAR(data[i], 0.0, 1e-13) << "i=" << i;
    }
}

TEST(real_fft, sine_has_positive_imaginary_part_from_plus_kernel)
{
  const std::size_t n = 16;
  auto data = one_based(n);
  for (std::size_t j = 0; j < n; ++j) data[j + 1] = std::sin(two_pi * 3.0 * static_cast<double>(j) / 16.0);
  real_fft(data, n, 1);
  // Slot 8 is 2 * 3 + 2, the imaginary part of bin 3. The sum of sin squared over 16 points is 8,
  // and a kernel with the opposite sign would give -8.
  EXPECT_NEAR(data[8], 8.0, 1e-13);
  for (std::size_t i = 1; i <= n; ++i)
    if (i != 8) {
      EXPECT_NEAR(data[i], 0.0, 1e-13) << "i=" << i;
    }
}

TEST(real_fft, two_points_give_sum_and_difference)
{
  auto data = one_based(2);
  data[1] = 3.0;
  data[2] = 5.0;
  // At n = 2 only the two purely real terms exist: 3 + 5 and 3 - 5.
  real_fft(data, 2, 1);
  EXPECT_DOUBLE_EQ(data[1], 8.0);
  EXPECT_DOUBLE_EQ(data[2], -2.0);
}

// ---- both transforms against the direct DFT over a sweep of sizes ----

TEST(real_fft, forward_matches_direct_dft_over_sizes)
{
  for (std::size_t n = 2; n <= 2048; n *= 2) {
    const auto x = random_values(n, static_cast<unsigned>(n));
    std::vector<std::complex<long double>> z(n);
    for (std::size_t j = 0; j < n; ++j) z[j] = x[j];
    const auto ref = direct_dft(z, +1);

    auto data = one_based(n);
    for (std::size_t j = 0; j < n; ++j) data[j + 1] = x[j];
    real_fft(data, n, 1);

    // Error bound grows like log n; the inputs are O(1), the outputs O(sqrt n).
    const double tol = 1e-14 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n) + 1.0) * 4.0;
    EXPECT_NEAR(data[1], static_cast<double>(ref[0].real()), tol) << "n=" << n;
    // At n = 2 this is ref[1], and the loop below has no bins to visit.
    EXPECT_NEAR(data[2], static_cast<double>(ref[n / 2].real()), tol) << "n=" << n;
    for (std::size_t k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(data[2 * k + 1], static_cast<double>(ref[k].real()), tol) << "n=" << n << " k=" << k;
      ASSERT_NEAR(data[2 * k + 2], static_cast<double>(ref[k].imag()), tol) << "n=" << n << " k=" << k;
    }
  }
}

TEST(complex_fft, both_directions_match_direct_dft_over_sizes)
{
  for (std::size_t m = 1; m <= 2048; m *= 2) {
    for (int sign : {+1, -1}) {
      // The two directions get different data: m = 2 uses seed 15 for +1 and 16 for -1.
      const auto v = random_values(2 * m, static_cast<unsigned>(m * 7 + (sign > 0 ? 1 : 2)));
      std::vector<std::complex<long double>> z(m);
      for (std::size_t j = 0; j < m; ++j) z[j] = {v[2 * j], v[2 * j + 1]};
      const auto ref = direct_dft(z, sign);

      auto data = one_based(2 * m);
      for (std::size_t j = 0; j < 2 * m; ++j) data[j + 1] = v[j];
      complex_fft(data, m, sign);

      const double tol = 1e-14 * std::sqrt(static_cast<double>(m)) * std::log2(static_cast<double>(m) + 1.0) * 4.0 + 1e-15;
      // Complex input has no mirrored half, so all m bins are compared, unlike the real case.
      for (std::size_t k = 0; k < m; ++k) {
        ASSERT_NEAR(data[2 * k + 1], static_cast<double>(ref[k].real()), tol) << "m=" << m << " sign=" << sign << " k=" << k;
        ASSERT_NEAR(data[2 * k + 2], static_cast<double>(ref[k].imag()), tol) << "m=" << m << " sign=" << sign << " k=" << k;
      }
    }
  }
}

// ---- round trips: both are unscaled ----

TEST(fft_round_trip, real_forward_inverse_scales_by_half_n_and_complex_by_m)
{
  for (std::size_t n = 2; n <= 2048; n *= 2) {
    const auto x = random_values(n, static_cast<unsigned>(n + 100));
    auto data = one_based(n);
    for (std::size_t j = 0; j < n; ++j) data[j + 1] = x[j];
    real_fft(data, n, 1);
    // The inverse reads the packed layout just as the forward call left it. The result is n/2
    // times the input: factor 1 at n = 2, 1024 at n = 2048.
    real_fft(data, n, -1);
    for (std::size_t j = 0; j < n; ++j)
      ASSERT_NEAR(data[j + 1], x[j] * static_cast<double>(n / 2), 1e-12 * static_cast<double>(n)) << "n=" << n << " j=" << j;

    // Here m counts complex values, so this array holds twice as many doubles as the real one.
    const std::size_t m = n;
    const auto v = random_values(2 * m, static_cast<unsigned>(m + 200));
    auto cdata = one_based(2 * m);
    for (std::size_t j = 0; j < 2 * m; ++j) cdata[j + 1] = v[j];
    complex_fft(cdata, m, 1);
    complex_fft(cdata, m, -1);
    for (std::size_t j = 0; j < 2 * m; ++j)
      ASSERT_NEAR(cdata[j + 1], v[j] * static_cast<double>(m), 1e-12 * static_cast<double>(m)) << "m=" << m << " j=" << j;
  }
}
