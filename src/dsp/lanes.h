// Small fixed-width groups of doubles ("lanes") for kernels that run one computation on several
// values at once, with a power of two and a logarithm that work lane by lane.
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
#include <cstring>
#include <new>
#include <vector>

using lanes8 = double __attribute__((vector_size(64)));
using lanes4 = double __attribute__((vector_size(32)));
using lanes2 = double __attribute__((vector_size(16)));
using lane_bits8 = std::int64_t __attribute__((vector_size(64)));
using lane_bits4 = std::int64_t __attribute__((vector_size(32)));
using lane_bits2 = std::int64_t __attribute__((vector_size(16)));

// Storage for lanes: aligned to 32 bytes whatever the processor, 64 for eight lanes. (Without
// AVX the compiler aligns a 32- or 64-byte vector type to 16 bytes only, while code built for
// AVX expects 32, and for AVX-512 64.)
template <class T>
struct lane_allocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{sizeof(T) >= 64 ? 64 : 32};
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
template <> struct lane_bits_of<lanes8> { using type = lane_bits8; };
template <> struct lane_bits_of<lanes4> { using type = lane_bits4; };
template <> struct lane_bits_of<lanes2> { using type = lane_bits2; };

// Doubles in a lane type.
template <class V>
constexpr int lane_width = static_cast<int>(sizeof(V) / sizeof(double));

// Lanes from (possibly unaligned) memory, and back.
template <class V>
[[gnu::always_inline]] inline V load_lanes(const double* p)
{
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The low and the high four lanes of eight.
// (As one shuffle each: built lane by lane, the compiler assembles the high half from pieces.)
[[gnu::always_inline]] inline lanes4 low_half(const lanes8& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
[[gnu::always_inline]] inline lanes4 high_half(const lanes8& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }

// Lanes i, j, k, l of the eight lanes of a then b (0..3 from a, 4..7 from b).
#if defined(__clang__)
#define KADMIRE_SHUFFLE4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define KADMIRE_SHUFFLE4(a, b, i, j, k, l) __builtin_shuffle(a, b, lane_bits4{i, j, k, l})
#endif

// (a0 + a1) + (a2 + a3), (b0 + b1) + (b2 + b3), ... of four groups at once, one group per
// lane of the result: the sums of lanes of four values, each in the order of a sum of its own.
[[gnu::always_inline]] inline lanes4 sum_lanes_of_four(const lanes4& a, const lanes4& b, const lanes4& c, const lanes4& d)
{
  // a0 + a1, b0 + b1, a2 + a3, b2 + b3; the same for c and d; then the halves added.
  const lanes4 ab = KADMIRE_SHUFFLE4(a, b, 0, 4, 2, 6) + KADMIRE_SHUFFLE4(a, b, 1, 5, 3, 7);
  const lanes4 cd = KADMIRE_SHUFFLE4(c, d, 0, 4, 2, 6) + KADMIRE_SHUFFLE4(c, d, 1, 5, 3, 7);
  return KADMIRE_SHUFFLE4(ab, cd, 0, 1, 4, 5) + KADMIRE_SHUFFLE4(ab, cd, 2, 3, 6, 7);
}

// 1, 2, ..., width: the offsets of the lanes from a position before them.
template <class V>
[[gnu::always_inline]] inline V lane_offsets()
{
  V v;
  for (int l = 0; l < lane_width<V>; ++l) v[l] = l + 1.0;
  return v;
}

// 2^-t lane by lane for -1000 <= t <= 1000, as a value between 1/sqrt(2) and sqrt(2) and a power of
// two kept apart: the caller folds the power of two into another factor while the polynomial is
// still being evaluated (lane_scale_down), which is exact and keeps it off the chain of
// dependent operations. t = k + f with k the nearest integer and |f| <= 1/2 (f is exact);
// 2^-f is a polynomial of degree 11 fitted to it on [-1/2, 1/2] (a Chebyshev fit; its error is
// below 5e-18 relative, the rounding of the evaluation below 1e-16), evaluated as
// 1 + (c1 f + f^2 Q(f)) with Q by Estrin's scheme (pairs of terms, then pairs of pairs): a short
// chain of dependent operations, and the large terms added last. No branches: outside the
// range the result is wrong, but t is first clamped to the range (a NaN to its lower end), so
// that k, k << 52 and the exponent arithmetic of lane_scale_down stay within 64-bit integers
// for any t. Kernels evaluate lanes whose results they then mask away (past the end of a sum),
// and t there can be far outside the range.
template <class V>
struct lane_exp_parts {
  using B = typename lane_bits_of<V>::type;
  V value;        // 2^-f
  B exponent_k;   // k in the exponent field: k << 52
};

// 2^-t on n groups of lanes at once, step by step across the groups: the independent
// operations of the groups then come one after the other in the instruction stream, so that
// the processor's scheduler holds work of every group while each waits for its results.
// A caller whose every t lies within -1000..1000 (masked lanes included) may leave out the
// clamp (in_range): the results are the same, two operations per group fewer.
template <int n, class V, bool in_range = false>
[[gnu::always_inline]] inline void lane_exp2_neg_n(const V (&t)[n], lane_exp_parts<V> (&parts)[n])
{
  using B = typename lane_bits_of<V>::type;
  // Adding 1.5 * 2^52 rounds to the nearest integer and leaves it in the low bits.
  constexpr double round_shift = 6755399441055744.0;
  constexpr std::int64_t round_shift_bits = 0x4338000000000000LL;
  // Coefficients of f^i; the constant term rounds to 1.
  constexpr double c1 = -6.93147180559945309254e-1;
  constexpr double c2 = 2.40226506959101595672e-1;
  constexpr double c3 = -5.55041086648216270395e-2;
  constexpr double c4 = 9.61812910758725666806e-3;
  constexpr double c5 = -1.33335581464064706971e-3;
  constexpr double c6 = 1.54035304637243542086e-4;
  constexpr double c7 = -1.52527338415567725893e-5;
  constexpr double c8 = 1.32154325359123761665e-6;
  constexpr double c9 = -1.01780570877339411046e-7;
  constexpr double c10 = 7.07419429728852100556e-9;
  constexpr double c11 = -4.45581790833606449298e-10;
  V shifted[n], f[n], f2[n], f4[n], q0[n], q1[n], q2[n], q3[n], q4[n], h0[n], h1[n], q[n];
  constexpr double t_limit = 1000.0;
  V tc[n];
#define KADMIRE_EACH _Pragma("GCC unroll 8") for (int g = 0; g < n; ++g)
  if constexpr (in_range) {
    KADMIRE_EACH tc[g] = t[g];
  } else {
    KADMIRE_EACH tc[g] = t[g] > -t_limit ? t[g] : V{} - t_limit;
    KADMIRE_EACH tc[g] = tc[g] < t_limit ? tc[g] : V{} + t_limit;
  }
  KADMIRE_EACH shifted[g] = tc[g] + round_shift;
  KADMIRE_EACH f[g] = tc[g] - (shifted[g] - round_shift);
  KADMIRE_EACH f2[g] = f[g] * f[g];
  KADMIRE_EACH q4[g] = c10 + f[g] * c11;
  KADMIRE_EACH q3[g] = c8 + f[g] * c9;
  KADMIRE_EACH q2[g] = c6 + f[g] * c7;
  KADMIRE_EACH f4[g] = f2[g] * f2[g];
  KADMIRE_EACH q1[g] = c4 + f[g] * c5;
  KADMIRE_EACH q0[g] = c2 + f[g] * c3;
  KADMIRE_EACH h1[g] = q2[g] + f2[g] * q3[g];
  KADMIRE_EACH h0[g] = q0[g] + f2[g] * q1[g];
  KADMIRE_EACH q[g] = h0[g] + f4[g] * (h1[g] + f4[g] * q4[g]);
  KADMIRE_EACH parts[g].value = 1.0 + (f[g] * c1 + f2[g] * q[g]);
  KADMIRE_EACH parts[g].exponent_k = (std::bit_cast<B>(shifted[g]) - round_shift_bits) << 52;
#undef KADMIRE_EACH
}

// One group: the same operations.
template <class V>
[[gnu::always_inline]] inline lane_exp_parts<V> lane_exp2_neg(const V& t)
{
  const V ts[1] = {t};
  lane_exp_parts<V> parts[1];
  lane_exp2_neg_n(ts, parts);
  return parts[0];
}

// x 2^-k for the k of parts, exactly, by shifting the exponent field: x must be a positive normal
// number with x 2^-k normal too; other x give wrong results.
template <class V>
[[gnu::always_inline]] inline V lane_scale_down(const V& x, const lane_exp_parts<V>& parts)
{
  using B = typename lane_bits_of<V>::type;
  return std::bit_cast<V>(std::bit_cast<B>(x) - parts.exponent_k);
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

// 1 / ln 2: a natural logarithm or exponent in base 2.
constexpr double log2_e = 1.4426950408889634074;

// x^y lane by lane for positive normal x and |y log2 x| <= 1000, as 2^(y log2 x); its relative
// error is some units in the last place times (1 + |y ln x|), from the rounding of y ln x.
// y is a lane type or a double.
template <class V, class Y>
[[gnu::always_inline]] inline V lane_pow(const V& x, const Y& y)
{
  const lane_exp_parts<V> parts = lane_exp2_neg(V{} - y * (lane_log(x) * log2_e));
  return lane_scale_down(parts.value, parts);
}
