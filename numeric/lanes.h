// Small fixed-width groups of doubles ("lanes") for kernels that run one computation on several
// values at once, with an exponential and a logarithm that work lane by lane.
//
// The lane types are the compiler's vector types: every operation works on each lane exactly
// as the same operation on a double would, so a kernel written on lanes gives in every lane
// the result of the scalar code it mirrors. On a processor without wide registers the compiler
// splits them into narrower ones; nothing changes in the results.
#pragma once

// Passing a 32-byte vector by value changes the calling convention between processors with and
// without AVX; the compiler notes this for every such function. Here every function on lanes is
// inlined, so no such call is ever made and the note is noise.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

using lanes4 = double __attribute__((vector_size(32)));
using lanes2 = double __attribute__((vector_size(16)));
using lane_bits4 = std::int64_t __attribute__((vector_size(32)));
using lane_bits2 = std::int64_t __attribute__((vector_size(16)));

// Storage for lanes: aligned to 32 bytes whatever the processor. (Without AVX the compiler
// aligns a 32-byte vector type to 16 bytes only, while code built for AVX expects 32.)
template <class T>
struct lane_allocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{32};
  lane_allocator() = default;
  template <class U>
  lane_allocator(const lane_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }
  template <class U>
  bool operator==(const lane_allocator<U>&) const noexcept { return true; }
};
template <class T>
using lane_vector = std::vector<T, lane_allocator<T>>;

// Integer lanes of the same width as the double lanes V.
template <class V> struct lane_bits_of;
template <> struct lane_bits_of<lanes4> { using type = lane_bits4; };
template <> struct lane_bits_of<lanes2> { using type = lane_bits2; };

// exp(x) lane by lane for -700 <= x <= 700, within two units in the last place: the reduction
// x = k ln2 + r, |r| <= ln2 / 2, with ln2 in two parts (k ln2_hi is exact), then the Taylor
// polynomial of exp(r) to degree 13 (remainder below 5e-18) and the scaling by 2^k built in
// the exponent bits. No branches, no division and no special values: the callers pass bounded
// arguments, and outside the range the result is wrong.
template <class V>
[[gnu::always_inline]] inline V lane_exp(const V& x)
{
  using B = typename lane_bits_of<V>::type;
  constexpr double ln2_hi = 6.93147180369123816490e-01;  // trailing bits zero
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double inv_ln2 = 1.44269504088896338700e+00;
  // Adding 1.5 * 2^52 rounds to the nearest integer and leaves it in the low bits.
  constexpr double round_shift = 6755399441055744.0;
  constexpr std::int64_t round_shift_bits = 0x4338000000000000LL;

  const V shifted = x * inv_ln2 + round_shift;
  const V k = shifted - round_shift;
  const B k_bits = std::bit_cast<B>(shifted) - round_shift_bits;
  const V r = (x - k * ln2_hi) - k * ln2_lo;
  // 1 + r (1 + r (1/2 + r Q(r))), with Q = sum of r^(i-3) / i! for i = 3..13 by Estrin's
  // scheme (pairs of terms, then pairs of pairs) to keep the dependency chain short; the last
  // three steps in Horner's order keep the result within two units.
  const V r2 = r * r;
  const V r4 = r2 * r2;
  const V r8 = r4 * r4;
  const V c34 = 1.0 / 6.0 + r * (1.0 / 24.0);
  const V c56 = 1.0 / 120.0 + r * (1.0 / 720.0);
  const V c78 = 1.0 / 5040.0 + r * (1.0 / 40320.0);
  const V c910 = 1.0 / 362880.0 + r * (1.0 / 3628800.0);
  const V c1112 = 1.0 / 39916800.0 + r * (1.0 / 479001600.0);
  const V c3_6 = c34 + r2 * c56;
  const V c7_10 = c78 + r2 * c910;
  const V c11_13 = c1112 + r2 * (1.0 / 6227020800.0);
  const V q = (c3_6 + r4 * c7_10) + r8 * c11_13;
  const V p = 1.0 + r * (1.0 + r * (0.5 + r * q));
  const B scale_bits = (k_bits + 1023) << 52;
  return p * std::bit_cast<V>(scale_bits);
}

// Natural logarithm lane by lane for positive normal x, within one unit in the last place:
// x = 2^k (1 + f) with sqrt(1/2) <= 1 + f < sqrt(2), s = f / (2 + f), and the fdlibm series
// in s^2. No branches; zero, negative, subnormal or infinite x give wrong results.
template <class V>
[[gnu::always_inline]] inline V lane_log(const V& x)
{
  using B = typename lane_bits_of<V>::type;
  constexpr double ln2_hi = 6.93147180369123816490e-01;
  constexpr double ln2_lo = 1.90821492927058770002e-10;
  constexpr double lg1 = 6.666666666666735130e-01;
  constexpr double lg2 = 3.999999999940941908e-01;
  constexpr double lg3 = 2.857142874366239149e-01;
  constexpr double lg4 = 2.222219843214978396e-01;
  constexpr double lg5 = 1.818357216161805012e-01;
  constexpr double lg6 = 1.531383769920937332e-01;
  constexpr double lg7 = 1.479819860511658591e-01;
  constexpr std::int64_t mantissa_mask = 0x000fffffffffffffLL;
  constexpr std::int64_t one_bits = 0x3ff0000000000000LL;
  // Mantissas at or above sqrt(2) are halved and their exponent raised by one: the bits of
  // the mantissa of sqrt(2) are 0x6a09e667f3bcd.
  constexpr std::int64_t sqrt2_mantissa = 0x0006a09e667f3bcdLL;
  // 2^52 + 2^51 as a double: adding a small integer to its bits and subtracting it converts.
  constexpr double convert_shift = 6755399441055744.0;

  const B bits = std::bit_cast<B>(x);
  const B mantissa = bits & mantissa_mask;
  const B high = static_cast<B>(mantissa >= sqrt2_mantissa) & 1;  // 1 where halved
  const B exponent = ((bits >> 52) & 0x7ff) - 1023 + high;
  const B m_bits = mantissa | (one_bits - (high << 52));
  const V m = std::bit_cast<V>(m_bits);
  const B k_shifted = exponent + (B{} + 0x4338000000000000LL);
  const V k = std::bit_cast<V>(k_shifted) - convert_shift;

  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  const V z = s * s;
  const V w = z * z;
  const V t1 = w * (lg2 + w * (lg4 + w * lg6));
  const V t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  const V r = t2 + t1;
  const V hfsq = 0.5 * f * f;
  return k * ln2_hi - ((hfsq - (s * (hfsq + r) + k * ln2_lo)) - f);
}
