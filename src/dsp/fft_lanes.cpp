// Several forward real FFTs at once, one per lane, with the arithmetic of real_fft.
//
// The multi-resolution spectrum transforms six windows of the same block, all zero-padded to
// 2048 points. Putting each window in its own lane runs the six transforms as one: every
// butterfly loads, multiplies and stores whole groups of lanes, with the scalar twiddle of that
// butterfly in every lane. Each lane then sees exactly the operations of real_fft, so the
// spectra equal those of the plain model bit for bit.
#include "dsp/fft_lanes.h"

#include "dsp/kernel_build.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <utility>

// A fused multiply-add would round once where the plain transform rounds twice.
KADMIRE_NO_FUSED_MULTIPLY_ADDS

namespace {

real_fft_plan make_plan(std::size_t n, std::size_t first, std::size_t last, int isign)
{
  assert(n >= 4 && (n & (n - 1)) == 0);
  if (last < first) {
    first = 1;
    last = n;
  }
  assert(first >= 1 && last <= n);
  real_fft_plan plan;
  plan.n = n;
  plan.isign = isign;

  // Which complex values (pairs of positions) may be nonzero, before and after the reversal.
  std::vector<bool> nonzero(n / 2, false);
  for (std::size_t i = 0; i < n / 2; ++i) nonzero[i] = 2 * i + 2 >= first && 2 * i + 1 <= last;
  std::vector<bool> reversed = nonzero;  // after the exchanges

  // Bit reversal of the n/2 complex values, as complex_fft walks it.
  plan.reversed.resize(n / 2);
  for (std::size_t c = 0; c < n / 2; ++c) plan.reversed[c] = static_cast<std::uint32_t>(c);
  std::size_t j = 1;
  for (std::size_t i = 1; i < n; i += 2) {
    if (j > i) {
      const std::size_t ci = (i - 1) / 2;
      const std::size_t cj = (j - 1) / 2;
      if (nonzero[ci] || nonzero[cj]) {
        plan.swap_low.push_back(i);
        plan.swap_high.push_back(j);
      }
      const bool held = reversed[ci];
      reversed[ci] = reversed[cj];
      reversed[cj] = held;
      std::swap(plan.reversed[ci], plan.reversed[cj]);
    }
    std::size_t h = n / 2;
    while (h >= 2 && j > h) {
      j -= h;
      h /= 2;
    }
    j += h;
  }

  // Butterfly twiddles: complex_fft(data, n/2, +1). A group of a stage is run when any of its
  // inputs may be nonzero; its outputs then may be.
  for (std::size_t span = 2; n > span; span *= 2) {
    std::vector<std::size_t>& run = plan.groups.emplace_back();
    const std::size_t values = span;  // complex values per group: 2 span positions
    for (std::size_t group = 0; group < n; group += 2 * span) {
      const std::size_t c0 = group / 2;
      bool any = false;
      for (std::size_t c = c0; c < c0 + values; ++c) any = any || reversed[c];
      if (any) {
        run.push_back(group);
        for (std::size_t c = c0; c < c0 + values; ++c) reversed[c] = true;
      }
    }
    const double theta = 6.28318530717959 / (isign * static_cast<double>(span));
    const double half_sin = std::sin(0.5 * theta);
    const double u = -2.0 * half_sin * half_sin;
    const double v = std::sin(theta);
    double c = 1.0;
    double s = 0.0;
    for (std::size_t k = 1; k < span; k += 2) {
      plan.butterfly_c.push_back(c);
      plan.butterfly_s.push_back(s);
      const double c_old = c;
      c = c_old * u - s * v + c_old;
      s = s * u + c_old * v + s;
    }
  }

  // Split-step twiddles of the real transform (its angle negative for the inverse).
  const double theta = isign * (3.141592653589793 / static_cast<double>(n / 2));
  const double half_sin = std::sin(0.5 * theta);
  const double u = -2.0 * half_sin * half_sin;
  const double v = std::sin(theta);
  double c = 1.0 + u;
  double s = v;
  for (std::size_t i = 2; i <= n / 4; ++i) {
    plan.split_c.push_back(c);
    plan.split_s.push_back(s);
    const double c_old = c;
    c = c_old * u - s * v + c_old;
    s = s * u + c_old * v + s;
  }
  return plan;
}

}  // namespace

real_fft_plan make_real_fft_plan(std::size_t n, std::size_t first, std::size_t last)
{
  return make_plan(n, first, last, 1);
}

real_fft_plan make_inverse_real_fft_plan(std::size_t n) { return make_plan(n, 1, 0, -1); }

namespace {

// The butterflies of groups first..last of a stage whose pairs are span positions apart.
// The twiddles of the stage are read once; the shortest spans (one, two or four butterflies
// per group) have their own loops of fixed length.
template <std::size_t span, class V>
[[gnu::always_inline]] inline void run_groups_of(const double* cs, const double* ss, V* data, std::size_t span_run,
                                                 const std::size_t* first, const std::size_t* last)
{
  const std::size_t length = span == 0 ? span_run : span;
  for (const std::size_t* g = first; g != last; ++g) {
    V* low = data + *g;
    V* high = low + length;
#pragma GCC unroll 4
    for (std::size_t k = 1, t = 0; k < length; k += 2, ++t) {
      const double c = cs[t];
      const double s = ss[t];
      const V h_re = high[k];
      const V h_im = high[k + 1];
      const V l_re = low[k];
      const V l_im = low[k + 1];
      const V t_re = c * h_re - s * h_im;
      const V t_im = c * h_im + s * h_re;
      high[k] = l_re - t_re;
      high[k + 1] = l_im - t_im;
      low[k] = l_re + t_re;
      low[k + 1] = l_im + t_im;
    }
  }
}

template <class V>
[[gnu::always_inline]] inline void run_groups(const real_fft_plan& plan, V* data, std::size_t stage,
                                              const std::size_t* first, const std::size_t* last)
{
  const std::size_t span = std::size_t{2} << stage;
  const double* cs = plan.butterfly_c.data() + (span / 2 - 1);
  const double* ss = plan.butterfly_s.data() + (span / 2 - 1);
  if (span == 2) return run_groups_of<2>(cs, ss, data, span, first, last);
  if (span == 4) return run_groups_of<4>(cs, ss, data, span, first, last);
  if (span == 8) return run_groups_of<8>(cs, ss, data, span, first, last);
  run_groups_of<0>(cs, ss, data, span, first, last);
}

// One butterfly: the high value times the twiddle (c, s), subtracted from and added to the
// low one.
template <class V>
[[gnu::always_inline]] inline void butterfly(V& l_re, V& l_im, V& h_re, V& h_im, double c, double s)
{
  const V t_re = c * h_re - s * h_im;
  const V t_im = c * h_im + s * h_re;
  h_re = l_re - t_re;
  h_im = l_im - t_im;
  l_re = l_re + t_re;
  l_im = l_im + t_im;
}

// Stages `stage` and stage + 1 over the groups of stage + 1 that start in from..to (all of
// them run). A group of stage + 1 (4 span positions) holds two groups of `stage`; its values
// k, span + k, 2 span + k and 3 span + k pass through two butterflies of each stage, which
// need no other values: butterfly t of each group of `stage`, then butterflies t and
// span / 2 + t of the group of stage + 1, with their own twiddles.
template <class V>
[[gnu::always_inline]] inline void run_stage_pair(const real_fft_plan& plan, V* data, std::size_t stage,
                                                  std::size_t from, std::size_t to)
{
  const std::size_t span = std::size_t{2} << stage;
  const double* c0 = plan.butterfly_c.data() + (span / 2 - 1);
  const double* s0 = plan.butterfly_s.data() + (span / 2 - 1);
  const double* c1 = plan.butterfly_c.data() + (span - 1);
  const double* s1 = plan.butterfly_s.data() + (span - 1);
  for (std::size_t g = from; g < to; g += 4 * span) {
    V* p0 = data + g;
    V* p1 = p0 + span;
    V* p2 = p1 + span;
    V* p3 = p2 + span;
#pragma GCC unroll 2
    for (std::size_t k = 1, t = 0; k < span; k += 2, ++t) {
      V a_re = p0[k], a_im = p0[k + 1];
      V b_re = p1[k], b_im = p1[k + 1];
      V c_re = p2[k], c_im = p2[k + 1];
      V d_re = p3[k], d_im = p3[k + 1];
      butterfly(a_re, a_im, b_re, b_im, c0[t], s0[t]);
      butterfly(c_re, c_im, d_re, d_im, c0[t], s0[t]);
      butterfly(a_re, a_im, c_re, c_im, c1[t], s1[t]);
      butterfly(b_re, b_im, d_re, d_im, c1[span / 2 + t], s1[span / 2 + t]);
      p0[k] = a_re;
      p0[k + 1] = a_im;
      p1[k] = b_re;
      p1[k + 1] = b_im;
      p2[k] = c_re;
      p2[k + 1] = c_im;
      p3[k] = d_re;
      p3[k + 1] = d_im;
    }
  }
}

// The butterflies of every stage, on data in bit-reversed order.
template <class V>
[[gnu::always_inline]] inline void butterfly_stages(const real_fft_plan& plan, V* data)
{
  const std::size_t n = plan.n;
  // Butterflies; stage s pairs positions span = 2^(s+1) apart, in groups of 2 span positions
  // that share no data. The transform's data (64 KB for four lanes, 128 KB for eight) do not
  // fit in the first-level cache: the stages whose groups are shorter than a block (16 KB, 32 KB
  // for eight lanes) run block by block (every such stage on one block, then on the next), the
  // others stage by stage over the whole array. Two consecutive stages that run all their groups
  // run together (fused), four values loaded and stored once for four butterflies. Every
  // butterfly computes the same either way.
  constexpr std::size_t block = (sizeof(V) >= 64 ? 32768 : 16384) / sizeof(V);  // positions
  const std::size_t stages = plan.groups.size();
  std::size_t local = 0;
  while (local < stages && (std::size_t{4} << local) <= block) ++local;
  const auto complete = [&](std::size_t stage) { return plan.groups[stage].size() == n / (std::size_t{4} << stage); };
  const auto fused = [&](std::size_t stage, std::size_t end) { return stage + 1 < end && complete(stage) && complete(stage + 1); };
  std::array<std::size_t, 64> next{};  // per local stage, its first group not yet run
  for (std::size_t base = 0; base < n; base += block) {
    for (std::size_t stage = 0; stage < local; ++stage) {
      if (fused(stage, local)) {
        run_stage_pair(plan, data, stage, base, std::min(base + block, n));
        ++stage;
        continue;
      }
      const std::vector<std::size_t>& groups = plan.groups[stage];
      std::size_t end = next[stage];
      while (end < groups.size() && groups[end] < base + block) ++end;
      run_groups(plan, data, stage, groups.data() + next[stage], groups.data() + end);
      next[stage] = end;
    }
  }
  for (std::size_t stage = local; stage < stages; ++stage) {
    if (fused(stage, stages)) {
      run_stage_pair(plan, data, stage, 0, n);
      ++stage;
      continue;
    }
    const std::vector<std::size_t>& groups = plan.groups[stage];
    run_groups(plan, data, stage, groups.data(), groups.data() + groups.size());
  }
}

// The exchanges of the bit reversal (those the plan keeps).
template <class V>
[[gnu::always_inline]] inline void exchanges(const real_fft_plan& plan, V* data)
{
  for (std::size_t t = 0; t < plan.swap_low.size(); ++t) {
    const std::size_t i = plan.swap_low[t];
    const std::size_t j = plan.swap_high[t];
    std::swap(data[i], data[j]);
    std::swap(data[i + 1], data[j + 1]);
  }
}

// The split step that separates (forward, g = -0.5) or joins (inverse, g = 0.5) the transforms
// of the even and odd samples.
template <class V>
[[gnu::always_inline]] inline void split_step(const real_fft_plan& plan, V* data, double g)
{
  const std::size_t n = plan.n;
  for (std::size_t i = 2; i <= n / 4; ++i) {
    const std::size_t p1 = 2 * i - 1;
    const std::size_t p2 = 2 * i;
    const std::size_t p3 = n + 3 - p2;
    const std::size_t p4 = p3 + 1;
    const double c = plan.split_c[i - 2];
    const double s = plan.split_s[i - 2];
    const V e_re = 0.5 * (data[p1] + data[p3]);
    const V e_im = 0.5 * (data[p2] - data[p4]);
    const V o_re = -g * (data[p2] + data[p4]);
    const V o_im = g * (data[p1] - data[p3]);
    data[p1] = e_re + c * o_re - s * o_im;
    data[p2] = e_im + c * o_im + s * o_re;
    data[p3] = e_re - c * o_re + s * o_im;
    data[p4] = -e_im + c * o_im + s * o_re;
  }
}

template <class V>
[[gnu::always_inline]] inline void forward_lanes(const real_fft_plan& plan, V* data, bool in_reversed_order = false)
{
  assert(plan.isign == 1);
  if (!in_reversed_order) exchanges(plan, data);
  butterfly_stages(plan, data);
  // Split step and the two real end terms.
  split_step(plan, data, -0.5);
  const V d = data[1];
  data[1] = d + data[2];
  data[2] = d - data[2];
}

// real_fft(data, n, -1): the split step, the end terms, then the complex transform.
template <class V>
[[gnu::always_inline]] inline void inverse_lanes(const real_fft_plan& plan, V* data)
{
  assert(plan.isign == -1);
  split_step(plan, data, 0.5);
  const V d = data[1];
  data[1] = 0.5 * (d + data[2]);
  data[2] = 0.5 * (d - data[2]);
  exchanges(plan, data);
  butterfly_stages(plan, data);
}

}  // namespace

KADMIRE_KERNEL_CLONES_WIDE
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes8> data)
{
  assert(data.size() > plan.n);
  forward_lanes(plan, data.data());
}

KADMIRE_KERNEL_CLONES
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes4> data)
{
  assert(data.size() > plan.n);
  forward_lanes(plan, data.data());
}

KADMIRE_KERNEL_CLONES
void real_fft_lanes(const real_fft_plan& plan, std::span<lanes2> data)
{
  assert(data.size() > plan.n);
  forward_lanes(plan, data.data());
}

KADMIRE_KERNEL_CLONES_WIDE
void real_fft_lanes_reversed(const real_fft_plan& plan, std::span<lanes8> data)
{
  assert(data.size() > plan.n);
  forward_lanes(plan, data.data(), true);
}

KADMIRE_KERNEL_CLONES
void real_fft_lanes_reversed(const real_fft_plan& plan, std::span<lanes4> data)
{
  assert(data.size() > plan.n);
  forward_lanes(plan, data.data(), true);
}

KADMIRE_KERNEL_CLONES
void real_fft_lanes_inverse(const real_fft_plan& plan, std::span<lanes2> data)
{
  assert(data.size() > plan.n);
  inverse_lanes(plan, data.data());
}
