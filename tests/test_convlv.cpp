// FFT convolution: lag shifts, response spreading, round trip, errors, and a direct sum.
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/convlv.h"
#include "dsp/vectors.h"

namespace {

// Signal 1..n with distinct values, so that any shift or mix-up shows.
std::vector<double> ramp_signal(std::uint32_t n)
{
  // Element 0 is unused padding: positions run from 1 to n throughout, so a vector for n points
  // holds n + 1 elements.
  std::vector<double> s(n + 1, 0.0);
  for (std::uint32_t i = 1; i <= n; ++i) s[i] = 1.0 + 0.37 * i + std::sin(0.9 * i);
  return s;
}

// Response of m points in wrap-around order from lags -(m-1)/2..(m-1)/2, stored in an
// n-point array; lag_value(L) gives the weight of lag L.
template <typename F>
std::vector<double> wraparound_response(std::uint32_t n, std::uint32_t m, F lag_value)
{
  std::vector<double> r(n + 1, -77.0);  // garbage beyond m: convlv must not read it
  const int half = static_cast<int>(m - 1) / 2;
  // Lag 0 and the positive lags fill the front, the negative lags the tail of the m points, not of
  // the n-point array. With m = 5, lags 0, 1, 2 go to elements 1, 2, 3 and lags -2, -1 to elements
  // 4, 5.
  for (int lag = -half; lag <= half; ++lag) r[lag >= 0 ? 1 + lag : static_cast<int>(m) + 1 + lag] = lag_value(lag);
  return r;
}

// Returns the whole 2n-point result array, of which the tests read only points 1..n. The response
// is taken by non-const reference because convlv rearranges it in place, so after a call it no
// longer holds the m-point layout.
std::vector<double> run_convlv(const std::vector<double>& signal, std::uint32_t n, std::vector<double>& response,
                               std::uint32_t m, int isign)
{
  std::vector<double> result(2 * n + 1, 0.0);
  convlv(signal, n, response, m, isign, result);
  return result;
}

}  // namespace

TEST(convlv, unit_response_returns_signal_and_clears_the_rest)
{
  const std::uint32_t n = 16;
  auto signal = ramp_signal(n);
  // The 5.0 beyond the single response point must neither leak into the result nor survive: the
  // last loop expects zeros there.
  std::vector<double> response(n + 1, 5.0);
  response[1] = 1.0;
  const auto result = run_convlv(signal, n, response, 1, 1);
  for (std::uint32_t t = 1; t <= n; ++t) EXPECT_NEAR(result[t], signal[t], 1e-12) << "t=" << t;
  EXPECT_EQ(response[1], 1.0);
  for (std::uint32_t i = 2; i <= n; ++i) EXPECT_EQ(response[i], 0.0) << "i=" << i;
}

TEST(convlv, one_lag_responses_shift_the_signal_circularly)
{
  struct shift_case {
    int element;  // non-zero element of the 3-point response
    int shift;    // result[t] = signal[t - shift], circularly
  };
  const std::uint32_t n = 32;
  // In a 3-point response, element 2 is lag +1 and delays the signal by one point, while element 3
  // is lag -1 and advances it.
  for (const shift_case c : {shift_case{2, +1}, shift_case{3, -1}}) {
    auto signal = ramp_signal(n);
    std::vector<double> response(n + 1, 0.0);
    response[static_cast<std::size_t>(c.element)] = 1.0;
    const auto result = run_convlv(signal, n, response, 3, 1);
    for (int t = 1; t <= static_cast<int>(n); ++t) {
      // The remainder of a negative number is negative in C++, hence the added n and second
      // remainder. For t = 1 and shift +1, -1 becomes 31 and the source is point 32.
      const int source = ((t - 1 - c.shift) % static_cast<int>(n) + static_cast<int>(n)) % static_cast<int>(n) + 1;
      EXPECT_NEAR(result[static_cast<std::size_t>(t)], signal[static_cast<std::size_t>(source)], 1e-12)
          << "element " << c.element << " t=" << t;
    }
    if (c.shift > 0) EXPECT_NEAR(result[1], signal[n], 1e-12);
    else EXPECT_NEAR(result[n], signal[1], 1e-12);
  }
}

TEST(convlv, spreads_a_145_point_response_over_256)
{
  const std::uint32_t n = 256;
  const std::uint32_t m = 145;
  std::vector<double> response(n + 1, -1.0);
  // Each element carries its own index, so the checks below can tell where it was moved.
  for (std::uint32_t i = 1; i <= m; ++i) response[i] = 1000.0 + i;
  auto signal = ramp_signal(n);
  run_convlv(signal, n, response, m, 1);
  for (std::uint32_t i = 1; i <= 73; ++i) EXPECT_EQ(response[i], 1000.0 + i) << "i=" << i;
  for (std::uint32_t i = 74; i <= 184; ++i) EXPECT_EQ(response[i], 0.0) << "i=" << i;
  // The 72 negative lags, elements 74..145, move to the end of the 256 points, an offset of 256 -
  // 145 = 111: element 74 lands at 185. Lags 0..72 stay at 1..73 and the gap between is zeroed.
  for (std::uint32_t i = 185; i <= 256; ++i) EXPECT_EQ(response[i], 1000.0 + (i - 111)) << "i=" << i;
}

TEST(convlv, deconvolution_undoes_convolution)
{
  const std::uint32_t n = 64;
  const std::uint32_t m = 5;
  // Dominant lag 0 keeps the response spectrum away from zero: |R| >= 1 - 0.6.
  const auto lags = [](int lag) { return lag == 0 ? 1.0 : (lag == 1 ? 0.3 : (lag == -1 ? 0.2 : 0.05)); };
  auto signal = ramp_signal(n);
  auto response = wraparound_response(n, m, lags);
  auto smeared = run_convlv(signal, n, response, m, 1);
  // Only the first n points are the convolution, so the rest is cut off before the result serves
  // as a signal again.
  smeared.resize(n + 1);
  // The first call has spread the response over n points, leaving zeros in elements 4 and 5.
  // Passing it again with m = 5 would lose lags -2 and -1, so it is built anew.
  auto fresh = wraparound_response(n, m, lags);
  const auto restored = run_convlv(smeared, n, fresh, m, -1);
  for (std::uint32_t t = 1; t <= n; ++t) EXPECT_NEAR(restored[t], signal[t], 1e-11) << "t=" << t;
}

TEST(convlv, matches_the_direct_circular_sum)
{
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::uint32_t n = 2; n <= 512; n *= 2) {
    for (std::uint32_t m : {1u, 3u, n / 2 + 1, n - 1}) {
      // Small n makes some of the listed lengths even or too long, which convlv refuses. For n = 2
      // only m = 1 remains; for n = 8 the lengths are 1, 3, 5 and 7.
      if (m > n || m % 2 == 0) continue;
      std::vector<double> signal(n + 1, 0.0);
      for (std::uint32_t i = 1; i <= n; ++i) signal[i] = uniform(rng);
      std::vector<double> lag_weight(m);
      for (auto& w : lag_weight) w = uniform(rng);
      const int half = static_cast<int>(m - 1) / 2;
      // Shifts lags -half..half onto the zero-based indices 0..m-1.
      const auto lags = [&](int lag) { return lag_weight[static_cast<std::size_t>(lag + half)]; };
      auto response = wraparound_response(n, m, lags);
      const auto result = run_convlv(signal, n, response, m, 1);
      const int len = static_cast<int>(n);
      for (int t = 1; t <= len; ++t) {
        double direct = 0.0;
        for (int lag = -half; lag <= half; ++lag)
          direct += lags(lag) * signal[static_cast<std::size_t>(((t - 1 - lag) % len + len) % len + 1)];
        // The tolerance grows with n, as rounding errors build up over longer transforms and sums.
        ASSERT_NEAR(result[static_cast<std::size_t>(t)], direct, 1e-12 * n) << "n=" << n << " m=" << m << " t=" << t;
      }
    }
  }
}

TEST(two_real_fft, matches_the_direct_dft)
{
  const std::uint32_t n = 32;
  std::vector<double> a(n + 1, 0.0), b(n + 1, 0.0);
  for (std::uint32_t j = 1; j <= n; ++j) {
    a[j] = std::cos(0.3 * j) + 0.1 * j;
    b[j] = std::sin(1.7 * j) - 0.05 * j * j;
  }
  const auto a_copy = a, b_copy = b;
  std::vector<double> spec_a(2 * n + 1, 0.0), spec_b(2 * n + 1, 0.0);
  two_real_fft(a, b, spec_a, spec_b, n);
  EXPECT_EQ(a, a_copy);
  EXPECT_EQ(b, b_copy);
  const double two_pi = 2.0 * std::acos(-1.0);
  for (std::uint32_t bin = 0; bin < n; ++bin) {
    double a_re = 0, a_im = 0, b_re = 0, b_im = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      const double phase = two_pi * j * bin / n;
      a_re += a[j + 1] * std::cos(phase);
      // The sine is added, not subtracted: the forward transform uses the positive exponent, so
      // the imaginary parts would change sign under the other convention.
      a_im += a[j + 1] * std::sin(phase);
      b_re += b[j + 1] * std::cos(phase);
      b_im += b[j + 1] * std::sin(phase);
    }
    // Real and imaginary parts alternate from element 1, and all n bins are present, including the
    // mirrored upper half.
    EXPECT_NEAR(spec_a[2 * bin + 1], a_re, 1e-10) << "bin " << bin;
    EXPECT_NEAR(spec_a[2 * bin + 2], a_im, 1e-10) << "bin " << bin;
    EXPECT_NEAR(spec_b[2 * bin + 1], b_re, 1e-10) << "bin " << bin;
    EXPECT_NEAR(spec_b[2 * bin + 2], b_im, 1e-10) << "bin " << bin;
  }
}

TEST(convlv_death, sign_zero_ends_with_the_toolkit_report)
{
  const std::uint32_t n = 8;
  auto signal = ramp_signal(n);
  std::vector<double> response(n + 1, 0.0);
  response[1] = 1.0;
  // The statement runs in a child process, whose exit code and standard error are checked; the
  // dots are escaped because the text is a regular expression.
  EXPECT_EXIT(as_program([&] { run_convlv(signal, n, response, 1, 0); }), ::testing::ExitedWithCode(1),
              "Numerical toolkit run-time error\\.\\.\\.\nNo meaning for isign in convlv\n"
              "\\.\\.\\.now exiting to system\\.\\.\\.\n");
}

TEST(convlv_death, deconvolving_by_a_zero_spectrum_ends_the_run)
{
  const std::uint32_t n = 8;
  auto signal = ramp_signal(n);
  std::vector<double> response(n + 1, 0.0);  // all zero: every bin of R is zero
  EXPECT_EXIT(as_program([&] { run_convlv(signal, n, response, 3, -1); }), ::testing::ExitedWithCode(1),
              "Numerical toolkit run-time error\\.\\.\\.\nDeconvolving at response zero in convlv\n"
              "\\.\\.\\.now exiting to system\\.\\.\\.\n");
}

TEST(convlv_death, sizes_outside_the_contract_are_refused)
{
  auto signal = ramp_signal(12);
  std::vector<double> response(13, 0.0);
  response[1] = 1.0;
  // Both arrays have 13 elements, enough for n = 12, so the length itself is the reason for the
  // refusal.
  EXPECT_EXIT(as_program([&] { run_convlv(signal, 12, response, 1, 1); }), ::testing::ExitedWithCode(1),
              "Transform length not a power of two in convlv");
  EXPECT_EXIT(as_program([&] { run_convlv(signal, 8, response, 4, 1); }), ::testing::ExitedWithCode(1),
              "Response length even or longer than the signal in convlv");
  // 9 is odd, so this reaches the longer-than-the-signal half of the condition, where 4 above
  // tests the even half.
  EXPECT_EXIT(as_program([&] { run_convlv(signal, 8, response, 9, 1); }), ::testing::ExitedWithCode(1),
              "Response length even or longer than the signal in convlv");
  std::vector<double> short_result(16, 0.0);  // needs 2n + 1 = 17 elements for n = 8
  // Signal and response are long enough for n = 8; only the result is one element short.
  EXPECT_EXIT(as_program([&] { convlv(signal, 8, response, 1, 1, short_result); }), ::testing::ExitedWithCode(1),
              "Arrays shorter than the transform length in convlv");
}
