// The fast analysis against the plain model: its lane kernels (exponential, logarithm, side by
// side transforms), its columns block by block, and its channel driver column by column.
#include "model/analyse_channel.h"
#include "model/block_schedule.h"
#include "model/fast_analysis.h"

#include "model/excitation.h"
#include "model/specific_loudness.h"
#include "model/band_levels.h"
#include "dsp/fft.h"
#include "dsp/fft_lanes.h"
#include "dsp/lanes.h"
#include "dsp/vectors.h"
#include "run_program.h"
#include "tools/pink_noise.h"

#include <gtest/gtest.h>

#include <bit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// ---- signals: whole channels of 16-bit samples ----

std::vector<int16_t> to_samples(const std::vector<double>& x)
{
  std::vector<int16_t> s(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    s[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32767.0, 32767.0)));
  return s;
}

// Sinusoids (frequency in Hz, amplitude in sample units), all starting at phase 0.
std::vector<int16_t> sinusoids(std::size_t n, const std::vector<std::pair<double, double>>& parts)
{
  std::vector<double> x(n, 0.0);
  for (const auto& [hz, amplitude] : parts)
    for (std::size_t i = 0; i < n; ++i) x[i] += amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / 32000.0);
  return to_samples(x);
}

// Pink noise of the given RMS in sample units.
std::vector<int16_t> pink_noise(std::size_t n, unsigned seed, double rms)
{
  std::vector<double> x = ::pink_noise(n, seed);
  double sum = 0.0;
  for (double v : x) sum += v * v;
  const double scale = rms / std::sqrt(sum / static_cast<double>(n));
  for (double& v : x) v *= scale;
  return to_samples(x);
}

// Speech-like: harmonics of a gliding voice pitch shaped by three formants, in syllables.
std::vector<int16_t> speech_like(std::size_t n, double peak)
{
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 32000.0;
    const double f0 = 120.0 + 40.0 * std::sin(2.0 * pi * 1.7 * t);
    phase += 2.0 * pi * f0 / 32000.0;
    double v = 0.0;
    for (int h = 1; h * f0 < 6000.0; ++h) {
      const double f = h * f0;
      const double formants = 1.0 / (1.0 + std::pow((f - 650.0) / 120.0, 2)) +
                              0.5 / (1.0 + std::pow((f - 1700.0) / 160.0, 2)) +
                              0.25 / (1.0 + std::pow((f - 2700.0) / 220.0, 2));
      v += formants * std::sin(h * phase);
    }
    x[i] = v * std::pow(std::max(0.0, std::sin(2.0 * pi * 4.0 * t + 0.3)), 2.0);
  }
  const double largest = *std::max_element(x.begin(), x.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  for (double& v : x) v *= peak / std::fabs(largest);
  return to_samples(x);
}

// The analysis buffer [1..2048] of block b of a channel, by the block schedule.
std::vector<int16_t> block_of(const std::vector<int16_t>& channel, long b)
{
  std::vector<int16_t> block = svector(1, buffer_samples);
  fill_block(block, channel, 0, static_cast<int64_t>(channel.size()), b);
  return block;
}

// ---- the plain model: the reference block ----

std::vector<double> plain_column(const std::vector<int16_t>& block, double dbmax, double discard_db)
{
  plain_block_work w;
  w.sig_block = block;
  analyse_block_plain(w, dbmax, discard_db, 0);
  return w.sp_loud;
}

// The agreement the fast analysis promises: 1e-9 relative, or 1e-12 sones per Cam absolute.
bool agrees(double fast, double plain)
{
  return std::fabs(fast - plain) <= std::max(1e-9 * std::fabs(plain), 1e-12);
}

double relative_difference(double fast, double plain)
{
  if (fast == plain) return 0.0;
  return std::fabs(fast - plain) / std::max(std::fabs(plain), 1e-300);
}

struct block_case {
  std::string name;
  std::vector<int16_t> channel;
  std::vector<long> blocks;
  double dbmax;
  double discard_db;
};
KADMIRE_PRINT_CASE_NAME(block_case)

std::vector<long> blocks_every(long first, long last, long step)
{
  std::vector<long> b;
  for (long x = first; x <= last; x += step) b.push_back(x);
  return b;
}

std::vector<block_case> block_cases()
{
  const std::size_t n = 32000;  // 1 s
  const auto pink = pink_noise(n, 7, 2317.0);    // -20 dB re a full-scale sinusoid
  const auto speech = speech_like(n, 20000.0);
  // Isolated components: single sinusoids far apart, one with a level that lands near
  // the selection floor of -30 dB at the default calibration.
  const auto isolated = sinusoids(n, {{250.0, 3000.0}, {3000.0, 300.0}, {9000.0, 0.02}});
  const auto tone = sinusoids(n, {{1000.0, 32767.0}});
  const auto soft_tone = sinusoids(n, {{440.0, 3.0}});
  std::vector<int16_t> impulse(n, 0);
  impulse[5000] = 30000;
  std::vector<int16_t> square(n);
  for (std::size_t i = 0; i < n; ++i) square[i] = (i / 40) % 2 == 0 ? 32767 : -32767;
  const auto all = blocks_every(-31, 1031, 37);
  return {
      {"tone_full_scale", tone, all, 100.0, 60.0},
      {"tone_quiet_near_threshold", soft_tone, all, 100.0, 60.0},
      {"pink_noise", pink, all, 100.0, 60.0},
      {"pink_noise_x80", pink, blocks_every(0, 1000, 53), 100.0, 80.0},
      {"pink_noise_cal120", pink, blocks_every(0, 1000, 53), 120.0, 60.0},
      {"pink_noise_x20", pink, blocks_every(0, 1000, 101), 100.0, 20.0},
      {"speech_like", speech, all, 100.0, 60.0},
      {"speech_like_cal120_x80", speech, blocks_every(0, 1000, 41), 120.0, 80.0},
      {"isolated_components", isolated, all, 100.0, 60.0},
      {"isolated_components_x120", isolated, blocks_every(0, 1000, 97), 100.0, 120.0},
      // Components above 136 dB: the lower slope of their filters reaches its floor of 0.01.
      {"square_wave_cal160", square, blocks_every(0, 1000, 97), 160.0, 60.0},
      {"impulse", impulse, blocks_every(120, 140, 1), 100.0, 60.0},
      {"silence", std::vector<int16_t>(n, 0), {-31, 0, 500}, 100.0, 60.0},
  };
}

class fast_block : public testing::TestWithParam<block_case> {};

TEST_P(fast_block, every_value_agrees_with_the_plain_model)
{
  const block_case& c = GetParam();
  const analysis_plan plan = make_analysis_plan(c.dbmax, c.discard_db);
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<double> fast = dvector(1, sp_loud_rows);
  double worst = 0.0;
  double loudness = 0.0;
  for (long b : c.blocks) {
    const auto block = block_of(c.channel, b);
    const auto plain = plain_column(block, c.dbmax, c.discard_db);
    std::fill(fast.begin(), fast.end(), -1.0);
    analyse_block_fast(plan, scratch, block, fast);
    for (int r = 1; r <= sp_loud_rows; ++r) {
      const auto rr = static_cast<std::size_t>(r);
      ASSERT_TRUE(agrees(fast[rr], plain[rr])) << "block " << b << " row " << r << ": " << fast[rr] << " vs " << plain[rr];
      if (plain[rr] == 0.0) {
        ASSERT_EQ(fast[rr], 0.0) << "block " << b << " row " << r;
      }
      worst = std::max(worst, relative_difference(fast[rr], plain[rr]));
      loudness += plain[rr];
    }
  }
  RecordProperty("max_relative_difference", std::to_string(worst));
  std::printf("[ %s ] largest relative difference %.3g\n", c.name.c_str(), worst);
  if (c.name != "silence") {
    EXPECT_GT(loudness, 0.0);
  }
}

// Every copy of the kernels that the processor runs (baseline, AVX2, AVX-512) gives every
// column bit for bit: the copies differ in width, not in their operations.
TEST_P(fast_block, every_kernel_copy_gives_the_same_bits)
{
  const block_case& c = GetParam();
  analysis_plan plan = make_analysis_plan(c.dbmax, c.discard_db);
  std::vector<kernel_copy> copies;
  for (const kernel_copy k : {kernel_copy::avx2, kernel_copy::avx512})
    if (kernel_copy_runs(k)) copies.push_back(k);
  if (copies.empty()) GTEST_SKIP() << "this build or processor has the baseline copy only";
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<double> baseline = dvector(1, sp_loud_rows);
  std::vector<double> column = dvector(1, sp_loud_rows);
  for (long b : c.blocks) {
    const auto block = block_of(c.channel, b);
    plan.kernels = kernel_copy::baseline;
    analyse_block_fast(plan, scratch, block, baseline);
    for (const kernel_copy k : copies) {
      plan.kernels = k;
      std::fill(column.begin(), column.end(), -1.0);
      analyse_block_fast(plan, scratch, block, column);
      for (int r = 1; r <= sp_loud_rows; ++r)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(column[static_cast<std::size_t>(r)]),
                  std::bit_cast<std::uint64_t>(baseline[static_cast<std::size_t>(r)]))
            << kernel_copy_name(k) << ", block " << b << " row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(signals, fast_block, testing::ValuesIn(block_cases()),
                         [](const auto& info) { return info.param.name; });

// A block analysed right after the one before it takes its short-window bins from the transform
// that block shared with it; in any order, and after any other block, every column is the one
// the block gives alone, bit for bit.
TEST(fast_block_order, consecutive_blocks_give_the_columns_of_blocks_alone)
{
  const std::size_t n = 32 * 120;
  auto channel = speech_like(n, 12000.0);
  const auto noise = pink_noise(n, 9, 1500.0);
  for (std::size_t i = 0; i < n; ++i) channel[i] = static_cast<int16_t>(channel[i] / 2 + noise[i] / 2);
  const analysis_plan plan = make_analysis_plan(100.0, 60.0);
  std::vector<std::vector<double>> alone;
  for (long b = 0; b < 100; ++b) {
    analysis_scratch fresh = make_analysis_scratch();
    std::vector<double> column = dvector(1, sp_loud_rows);
    analyse_block_fast(plan, fresh, block_of(channel, b), column);
    alone.push_back(column);
  }
  // In order, backwards, in steps of two and with repeats.
  const std::vector<std::vector<long>> orders = {blocks_every(0, 99, 1), {99, 98, 97, 96, 95, 3, 4, 4, 5, 6, 50, 52, 51},
                                                 blocks_every(1, 99, 2)};
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<double> column = dvector(1, sp_loud_rows);
  for (const auto& order : orders) {
    for (long b : order) {
      analyse_block_fast(plan, scratch, block_of(channel, b), column);
      for (int r = 1; r <= sp_loud_rows; ++r)
        ASSERT_EQ(column[static_cast<std::size_t>(r)], alone[static_cast<std::size_t>(b)][static_cast<std::size_t>(r)])
            << "block " << b << " row " << r;
    }
  }
}

// ---- the lane kernels ----

TEST(lane_math, exponential_and_logarithm_within_two_units_in_the_last_place)
{
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> exponent(0.0, 1000.0), decade(-300.0, 300.0);
  double worst_exp = 0.0, worst_log = 0.0;
  for (int i = 0; i < 200000; ++i) {
    lanes4 t, y;
    for (int l = 0; l < 4; ++l) {
      t[l] = exponent(gen);
      y[l] = std::pow(10.0, decade(gen));
    }
    // Arguments around 1, where the logarithm is near zero, and the excitation filter's range
    // of 2^-t (t up to some 60).
    y[3] = 1.0 + (i - 100000) * 1e-9;
    t[3] = 64.0 * i / 200000.0;
    const lane_exp_parts<lanes4> parts = lane_exp2_neg(t);
    const lanes4 e = lane_scale_down(parts.value, parts);
    const lanes4 g = lane_log(y);
    for (int l = 0; l < 4; ++l) {
      const double exact_exp = std::exp2(-t[l]);
      worst_exp = std::max(worst_exp, std::fabs(e[l] - exact_exp) / exact_exp);
      const double exact = std::log(y[l]);
      if (exact != 0.0) {
        worst_log = std::max(worst_log, std::fabs(g[l] - exact) / std::fabs(exact));
      } else {
        EXPECT_EQ(g[l], 0.0);
      }
    }
  }
  EXPECT_LE(worst_exp, 4.5e-16);
  EXPECT_LE(worst_log, 4.5e-16);
  // Whole t are exact powers of two; the power of two scales any factor exactly.
  const lane_exp_parts<lanes2> whole = lane_exp2_neg(lanes2{0.0, 3.0});
  const lanes2 scaled = lane_scale_down(lanes2{1.0, 5.0}, whole);
  EXPECT_EQ(scaled[0], 1.0);
  EXPECT_EQ(scaled[1], 0.625);
  const lane_exp_parts<lanes2> half = lane_exp2_neg(lanes2{0.5, 1.5});
  EXPECT_NEAR(lane_scale_down(half.value, half)[0], 0.70710678118654752, 1.2e-16);
  EXPECT_NEAR(lane_scale_down(half.value, half)[1], 0.35355339059327376, 0.6e-16);
}

// x^y within some units in the last place times 1 + |y ln x|, over the specific loudness's
// ranges: compressed excitations (x from 4 to 1e10, alpha from 0.2 to 0.75) and threshold ratios
// (1e-10 to 1e11, y = 0.3).
TEST(lane_math, power_within_a_few_units_times_the_size_of_its_logarithm)
{
  struct range {
    double low, high, y_low, y_high;
  };
  std::mt19937_64 gen(5);
  for (const range& r : {range{4.0, 1e10, 0.2, 0.75}, range{1e-10, 1e11, 0.3, 0.3}, range{0.5, 2.0, 1.5, 1.5}}) {
    std::uniform_real_distribution<double> log_x(std::log(r.low), std::log(r.high)), y_of(r.y_low, r.y_high);
    double worst = 0.0;
    for (int i = 0; i < 50000; ++i) {
      lanes4 x, y;
      for (int l = 0; l < 4; ++l) {
        x[l] = std::exp(log_x(gen));
        y[l] = y_of(gen);
      }
      const lanes4 v = lane_pow(x, y);
      for (int l = 0; l < 4; ++l) {
        const double exact = std::pow(x[l], y[l]);
        worst = std::max(worst, std::fabs(v[l] - exact) / exact / (1.0 + std::fabs(y[l] * std::log(x[l]))));
      }
    }
    EXPECT_LE(worst, 6.7e-16) << r.low << ".." << r.high;
  }
  EXPECT_EQ(lane_pow(lanes2{4.0, 0.25}, 0.5)[0], 2.0);
  EXPECT_EQ(lane_pow(lanes2{4.0, 0.25}, 0.5)[1], 0.5);
}

// The sums of four groups' lanes at once: each lane of the result is (x0 + x1) + (x2 + x3) of
// its group, which differs from every other order of the additions on these values (1 lost
// against 2^53 in one order, kept in another).
TEST(lane_math, sums_of_four_groups_keep_each_groups_order)
{
  const double big = 9007199254740992.0;  // 2^53
  const lanes4 groups[4] = {{big, 1.0, -big, 1.0}, {1.0, big, 1.0, -big}, {big, -big, 1.0, 1.0}, {1.0, 1.0, big, -big}};
  const lanes4 sums = sum_lanes_of_four(groups[0], groups[1], groups[2], groups[3]);
  for (int g = 0; g < 4; ++g) {
    const lanes4& x = groups[g];
    const double volatile low = x[0] + x[1];
    const double volatile high = x[2] + x[3];
    EXPECT_EQ(sums[g], low + high) << "group " << g;
  }
  EXPECT_EQ(sums[0], 1.0);  // 2^53 + 1 rounds to 2^53 (to even), 1 - 2^53 is exact
}

// Every lane of the two-, four- and eight-lane transforms is real_fft bit for bit, at the
// analysis's length and at lengths with an odd number of stages (one left when the stages run
// two at a time) and with one stage only; so is every lane of the four- and eight-lane ones
// given their data in bit-reversed order.
TEST(fft_lanes, each_lane_is_real_fft_bit_for_bit)
{
  for (const int n : {buffer_samples, 1024, 64, 8, 4}) {
    const real_fft_plan plan = make_real_fft_plan(static_cast<std::size_t>(n));
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    lane_vector<lanes8> eight(static_cast<std::size_t>(n) + 1);
    lane_vector<lanes4> wide(static_cast<std::size_t>(n) + 1);
    lane_vector<lanes2> narrow(static_cast<std::size_t>(n) + 1);
    std::vector<std::vector<double>> plain(14, dvector(1, n));
    for (int p = 1; p <= n; ++p) {
      for (int l = 0; l < 14; ++l) {
        // Lanes of different content: noise, a window-like zero padding, an impulse.
        double v = dist(gen);
        if ((l == 2 || l == 9) && (p < 9 * n / 20 || p > 11 * n / 20)) v = 0.0;
        if (l == 5 || l == 12) v = p == n / 2 ? 1.0 : 0.0;
        plain[static_cast<std::size_t>(l)][static_cast<std::size_t>(p)] = v;
        const auto pp = static_cast<std::size_t>(p);
        if (l < 4) wide[pp][l] = v;
        else if (l < 6) narrow[pp][l - 4] = v;
        else eight[pp][l - 6] = v;
      }
    }
    // The same data put in bit-reversed order by the caller, for the transforms that take them so.
    lane_vector<lanes8> eight_reversed(eight.size());
    lane_vector<lanes4> wide_reversed(wide.size());
    for (std::size_t c = 0; c < static_cast<std::size_t>(n) / 2; ++c) {
      const std::size_t from = plan.reversed[c];
      for (std::size_t half = 1; half <= 2; ++half) {
        eight_reversed[2 * c + half] = eight[2 * from + half];
        wide_reversed[2 * c + half] = wide[2 * from + half];
      }
    }
    real_fft_lanes(plan, wide);
    real_fft_lanes(plan, narrow);
    real_fft_lanes(plan, eight);
    real_fft_lanes_reversed(plan, wide_reversed);
    real_fft_lanes_reversed(plan, eight_reversed);
    for (int l = 0; l < 14; ++l) {
      auto& x = plain[static_cast<std::size_t>(l)];
      real_fft(x, static_cast<std::size_t>(n), 1);
      for (int p = 1; p <= n; ++p) {
        const auto pp = static_cast<std::size_t>(p);
        const double lane = l < 4 ? wide[pp][l] : l < 6 ? narrow[pp][l - 4] : eight[pp][l - 6];
        ASSERT_EQ(lane, x[pp]) << n << " points, lane " << l << " position " << p;
        if (l < 4) {
          ASSERT_EQ(wide_reversed[pp][l], x[pp]) << n << " points, reversed, lane " << l << " position " << p;
        }
        if (l >= 6) {
          ASSERT_EQ(eight_reversed[pp][l - 6], x[pp]) << n << " points, reversed, lane " << l << " position " << p;
        }
      }
    }
  }
}

// The inverse transform of two lanes is real_fft(x, n, -1) bit for bit in each lane, for
// spectra of noise and of a single bin, at the analysis's length and at lengths of one and of
// an odd number of stages.
TEST(fft_lanes, each_lane_of_the_inverse_is_the_inverse_real_fft_bit_for_bit)
{
  for (const int n : {buffer_samples, 256, 64, 8, 4}) {
    const real_fft_plan plan = make_inverse_real_fft_plan(static_cast<std::size_t>(n));
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    lane_vector<lanes2> both(static_cast<std::size_t>(n) + 1);
    std::vector<std::vector<double>> plain(2, dvector(1, n));
    for (int p = 1; p <= n; ++p) {
      const double noise = dist(gen);
      const double bin = p == 3 ? 1.0 : 0.0;
      both[static_cast<std::size_t>(p)] = lanes2{noise, bin};
      plain[0][static_cast<std::size_t>(p)] = noise;
      plain[1][static_cast<std::size_t>(p)] = bin;
    }
    real_fft_lanes_inverse(plan, both);
    for (int l = 0; l < 2; ++l) {
      auto& x = plain[static_cast<std::size_t>(l)];
      real_fft(x, static_cast<std::size_t>(n), -1);
      for (int p = 1; p <= n; ++p)
        ASSERT_EQ(both[static_cast<std::size_t>(p)][l], x[static_cast<std::size_t>(p)]) << n << " points, lane " << l << " position " << p;
    }
  }
}

// A plan that knows where the data are zero leaves out exchanges and butterflies of zeros only:
// each lane is still real_fft bit for bit. Supports of a short window, of one at either end,
// of a single value and of all but the ends.
TEST(fft_lanes, a_plan_for_a_known_support_gives_the_same_spectra)
{
  struct support {
    std::size_t first, last;
  };
  std::mt19937 gen(13);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (const support& z : {support{961, 1088}, support{993, 1056}, support{1, 64}, support{1985, 2048},
                           support{1000, 1000}, support{2, 2047}}) {
    const real_fft_plan plan = make_real_fft_plan(buffer_samples, z.first, z.last);
    lane_vector<lanes4> data(buffer_samples + 1);
    std::vector<std::vector<double>> plain(4, dvector(1, buffer_samples));
    for (std::size_t p = z.first; p <= z.last; ++p) {
      for (int l = 0; l < 4; ++l) {
        const double v = l == 3 ? (p == z.first ? 1.0 : 0.0) : dist(gen);
        data[p][l] = v;
        plain[static_cast<std::size_t>(l)][p] = v;
      }
    }
    real_fft_lanes(plan, data);
    for (int l = 0; l < 4; ++l) {
      auto& x = plain[static_cast<std::size_t>(l)];
      real_fft(x, buffer_samples, 1);
      for (std::size_t p = 1; p <= buffer_samples; ++p)
        ASSERT_EQ(data[p][l], x[p]) << "support " << z.first << ".." << z.last << " lane " << l << " position " << p;
    }
  }
  // The short windows' support leaves out most of the first stages' butterflies.
  const real_fft_plan full = make_real_fft_plan(buffer_samples);
  const real_fft_plan short_window = make_real_fft_plan(buffer_samples, 961, 1088);
  EXPECT_EQ(full.groups[0].size(), 512u);
  EXPECT_EQ(short_window.groups[0].size(), 64u);
  EXPECT_EQ(short_window.groups[3].size(), full.groups[3].size());
  EXPECT_LT(short_window.swap_low.size(), full.swap_low.size() / 4);
}

}  // namespace

namespace {

// The ERB sums of the components for layouts of components that the kernels take in different
// ways (whole runs of bins side by side, or component by component, and the two mixed): every
// copy gives the same bits, and each sum is the filter's weighted sum taken term by term,
// within rounding.
TEST(erb_levels, every_copy_gives_the_same_sums_for_any_layout_of_components)
{
  struct layout {
    const char* name;
    bool (*component)(int bin);
  };
  const layout layouts[] = {
      {"every bin", [](int) { return true; }},
      {"every bin but each ninth", [](int k) { return k % 9 != 0; }},
      {"runs of eight from odd bins", [](int k) { return (k + 5) % 12 < 8; }},
      {"runs of eight then one gap", [](int k) { return k % 9 < 8; }},
      {"about half, scattered", [](int k) { return ((static_cast<unsigned>(k) * 2654435761u) >> 13) % 2 == 0; }},
      {"the first and last bins", [](int k) { return k <= 17 || k >= 941; }},
      {"around 3 fc of its neighbours", [](int k) { return (k >= 300 && k <= 340) || (k >= 600 && k <= 700); }},
      {"one bin", [](int k) { return k == 321; }},
  };
  analysis_plan plan = make_analysis_plan(100.0, 60.0);
  std::mt19937 rng(37);
  std::uniform_real_distribution<double> amplitude(0.5, 5.0);  // within 20 dB: all are kept
  for (const layout& l : layouts) {
    analysis_scratch s = make_analysis_scratch();
    for (int k = 1; k <= spectrum_bins; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const double a = k >= 3 && k <= 959 && l.component(k) ? amplitude(rng) : 0.0;
      s.bin_amplitude[kk] = a;
      s.bin_intensity[kk] = a * a * plan.bin_level_to_intensity[kk];
    }
    const int n = select_components_fast(plan, s);
    ASSERT_GT(n, 0) << l.name;
    std::vector<double> reference;
    for (const kernel_copy copy : {kernel_copy::baseline, kernel_copy::avx2, kernel_copy::avx512}) {
      if (!kernel_copy_runs(copy)) continue;
      plan.kernels = copy;
      erb_levels_fast(plan, s, n);
      const std::vector<double> sums(s.comp_erb_sum.begin() + 1, s.comp_erb_sum.begin() + 1 + n);
      if (reference.empty()) {
        reference = sums;
        continue;
      }
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(sums[static_cast<std::size_t>(j)]),
                  std::bit_cast<std::uint64_t>(reference[static_cast<std::size_t>(j)]))
            << l.name << ", " << kernel_copy_name(copy) << ", component " << j + 1;
    }
    // Term by term: (1 + p g) exp(-p g) with g = d / (k - 1), over the components within 3 fc
    // (d <= 2 (k - 1)) and the component itself.
    for (int j = 1; j <= n; ++j) {
      const int k = s.comp_bin[static_cast<std::size_t>(j)];
      const double p = p51((k - 1) * bin_spacing_hz);
      double sum = 0.0;
      for (int i = 1; i <= n; ++i) {
        const int b = s.comp_bin[static_cast<std::size_t>(i)];
        const double g = std::abs(b - k) / static_cast<double>(k - 1);
        if (g <= 2.0) sum += (1.0 + p * g) * std::exp(-p * g) * s.comp_intensity[static_cast<std::size_t>(i)];
      }
      EXPECT_NEAR(reference[static_cast<std::size_t>(j - 1)] / sum, 1.0, 1e-12) << l.name << ", bin " << k;
    }
  }
}

// KADMIRE_KERNELS names the copy a new plan uses; a copy the processor cannot run, or a name
// that is none, leaves the widest one that runs.
TEST(kernel_copies, the_environment_chooses_the_copy_of_a_new_plan)
{
  const kernel_copy widest = kernel_copy_runs(kernel_copy::avx512) ? kernel_copy::avx512
                             : kernel_copy_runs(kernel_copy::avx2) ? kernel_copy::avx2
                                                                   : kernel_copy::baseline;
  unsetenv("KADMIRE_KERNELS");
  EXPECT_EQ(make_analysis_plan(100.0, 60.0).kernels, widest);
  setenv("KADMIRE_KERNELS", "baseline", 1);
  EXPECT_EQ(make_analysis_plan(100.0, 60.0).kernels, kernel_copy::baseline);
  setenv("KADMIRE_KERNELS", "avx2", 1);
  EXPECT_EQ(make_analysis_plan(100.0, 60.0).kernels,
            kernel_copy_runs(kernel_copy::avx2) ? kernel_copy::avx2 : kernel_copy::baseline);
  setenv("KADMIRE_KERNELS", "sse", 1);
  EXPECT_EQ(make_analysis_plan(100.0, 60.0).kernels, widest);
  unsetenv("KADMIRE_KERNELS");
}

}  // namespace
