// Tests of the channel analysis: its block schedule, its buffer and its stored columns.
#include "model/analyse_channel.h"

#include "model/excitation.h"
#include "model/specific_loudness.h"
#include "model/band_levels.h"
#include "model/block_schedule.h"
#include "dsp/vectors.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double sentinel = -1.0;  // marks matrix cells the analysis never wrote

// A test channel: a decaying 1 kHz tone from the start, a 3.1 kHz tone entering at
// sample 600, and optionally a loud alternating burst in the last tail_samples samples.
std::vector<int16_t> test_signal(int nsamples, int tail_samples = 0)
{
  std::vector<int16_t> s(static_cast<std::size_t>(nsamples));
  for (int t = 0; t < nsamples; ++t) {
    double v = 8000.0 * std::exp(-t / 400.0) * std::sin(2.0 * std::numbers::pi * 1000.0 * t / 32000.0);
    if (t >= 600) v += 3000.0 * std::sin(2.0 * std::numbers::pi * 3100.0 * t / 32000.0);
    if (t >= nsamples - tail_samples) v = (t % 2 == 0) ? 20000.0 : -20000.0;
    s[static_cast<std::size_t>(t)] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

struct analysis {
  dmatrix m;
  std::string out;  // standard output when verbose
};

struct settings {
  int frames = 0;        // frames of the run
  long columns = 0;      // matrix columns (normally nframes)
  double cal_level = 80.0;
  double calib_scale = 1.0;
  int end_ms = 0;
  int end_given = 0;
  bool verbose_run = false;
  int channel = 0;
};

analysis analyse(const std::string& path, const settings& s)
{
  analysis a{matrix(1, 156, 1, s.columns), {}};
  for (double& v : a.m.data) v = sentinel;
  const std::vector<int16_t> samples = decode_samples(read_file(path));
  line_sink diagnostics;
  if (s.verbose_run) diagnostics = [&a](std::string_view text) { a.out += text; };
  analyse_channel_reference(s.channel, path, samples, s.cal_level, s.calib_scale, 60.0, s.end_ms, s.end_given, s.frames,
                            a.m, diagnostics);
  return a;
}

// The column of block b computed on its own by the plain block model from the whole signal's
// block b (the channel analysis must store block b in column b + 1, none of its pre-roll).
std::vector<double> direct_column(const std::vector<int16_t>& samples, long b, double dbmax)
{
  plain_block_work w;
  fill_block(w.sig_block, samples, 0, static_cast<int64_t>(samples.size()), b);
  analyse_block_plain(w, dbmax, 60.0, b);
  return w.sp_loud;
}

// Block b holds samples 32 b - 1024 .. 32 b + 1023 at positions 1 .. 2048, zeros outside the
// signal, whether the samples are held from the first one on or from a later one.
TEST(block_schedule, a_block_holds_the_samples_around_its_time)
{
  std::vector<int16_t> signal(5000);
  for (std::size_t t = 0; t < signal.size(); ++t) signal[t] = static_cast<int16_t>(t + 1);
  const int64_t n = static_cast<int64_t>(signal.size());
  // Blocks wholly before the signal, across its start, within it, across its end and after it.
  for (const long b : {-64L, -31L, -1L, 0L, 1L, 7L, 100L, 150L, 187L, 188L, 190L}) {
    for (const int64_t first : {int64_t{0}, std::max<int64_t>(0, 32 * b - 1024)}) {
      if (first > n) continue;
      std::vector<int16_t> block(2049, -1);
      fill_block(block, std::span<const int16_t>(signal).subspan(static_cast<std::size_t>(first)), first, n, b);
      for (int p = 1; p <= 2048; ++p) {
        const long t = 32 * b - 1024 + (p - 1);
        const int16_t want = (t >= 0 && t < n) ? static_cast<int16_t>(t + 1) : 0;
        ASSERT_EQ(block[static_cast<std::size_t>(p)], want) << "block " << b << " position " << p << " from " << first;
      }
    }
  }
  // A stream that does not know its length yet passes the largest length there is: the blocks
  // within the samples it holds are the same.
  for (const long b : {-64L, -31L, 0L, 7L, 100L, 124L}) {
    std::vector<int16_t> block(2049, -1);
    fill_block(block, signal, 0, std::numeric_limits<int64_t>::max(), b);
    for (int p = 1; p <= 2048; ++p) {
      const long t = 32 * b - 1024 + (p - 1);
      const int16_t want = t >= 0 ? static_cast<int16_t>(t + 1) : 0;
      ASSERT_EQ(block[static_cast<std::size_t>(p)], want) << "length unknown, block " << b << " position " << p;
    }
  }
}

void expect_columns_match_direct(const analysis& a, const std::vector<int16_t>& samples, long first_col,
                                 long last_col, double dbmax)
{
  for (long col = first_col; col <= last_col; ++col) {
    const auto expected = direct_column(samples, col - 1, dbmax);
    for (int r = 1; r <= 156; ++r)
      ASSERT_NEAR(a.m(r, col), expected[r], 1e-12 * std::fabs(expected[r])) << "column " << col << " row " << r;
  }
}

// Block numbers in the order of the verbose "block %ld" lines.
std::vector<long> blocks_reported(const std::string& out)
{
  std::vector<long> blocks;
  const std::string key = "\nblock ";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    blocks.push_back(std::stol(out.substr(at + key.size())));
  return blocks;
}

std::vector<long> range(long first, long last)
{
  std::vector<long> v;
  for (long b = first; b <= last; ++b) v.push_back(b);
  return v;
}

long loudness_sum(const analysis& a, long col)
{
  double sum = 0.0;
  for (int r = 1; r <= 156; ++r) sum += a.m(r, col);
  return std::lround(1e6 * 0.25 * sum);
}

}  // namespace

TEST(analyse_channel, whole_ms_channel_runs_blocks_minus_31_to_m_plus_32)
{
  const int m_ms = 40;
  const auto samples = test_signal(32 * m_ms);
  const std::string path = write_raw_channel(scratch_dir("analyse_whole_ms"), samples);
  settings s;
  s.frames = m_ms + 1;  // what the driver derives for a file of 40 whole ms
  s.columns = s.frames;
  s.verbose_run = true;
  s.channel = 1;
  const analysis a = analyse(path, s);

  EXPECT_EQ(a.out.rfind(
                "\nchannel 1 calibration:\n"
                "dBmax: a full scale 16-bit 1k Hz sinusoid would give 80.0 dB\n"
                "calib_scale 1.000   =   0.0 dB\n"
                "do_scale_sig  (0/1)  0,    do_scale_bkg (0/1) 0\n"
                "\nsig input file: " + path + "\n"
                "Measuring loudness of signal file in quiet 2\n"
                "all spectral components more than 60.0 dB below the max are discarded\n"
                "\nMonaural presentation\n\n"
                "\nblock -31\n", 0),
            0u);
  EXPECT_EQ(blocks_reported(a.out), range(-31, m_ms + 32));
  // Block M - 31 reads nothing and starts the flush.
  const std::string end_lines = "\nblock 9\n\nEnd of signal file " + path + " (0 points read)\nfilling up with 32 zeros\n"
                                "\nFinished reading signal file, ready to flush 64 by 32 points out\n";
  EXPECT_NE(a.out.find(end_lines), std::string::npos);
  EXPECT_EQ(a.out.find("End of signal file"), a.out.rfind("End of signal file"));

  // Every column is written, each one the block at its millisecond.
  for (double v : a.m.data) ASSERT_NE(v, sentinel);
  for (int r = 1; r <= 6; ++r)
    for (long c = 1; c <= s.frames; ++c) ASSERT_EQ(a.m(r, c), 0.0);
  expect_columns_match_direct(a, samples, 1, s.frames, 80.0);
  EXPECT_GT(loudness_sum(a, 1), 0);
}

TEST(analyse_channel, a_short_last_read_keeps_its_samples_and_flushes_to_the_end)
{
  const int m_ms = 40;
  const auto samples = test_signal(32 * m_ms + 17, 17);
  const std::string path = write_raw_channel(scratch_dir("analyse_partial"), samples);
  settings s;
  s.frames = m_ms + 33;    // one column for every block analysed from 0 on
  s.columns = s.frames + 3;  // room that must stay unwritten
  s.calib_scale = 2.0;
  s.verbose_run = true;
  const analysis a = analyse(path, s);

  EXPECT_NE(a.out.find("calib_scale 2.000   =   6.0 dB\n"), std::string::npos);
  EXPECT_NE(a.out.find("would give 74.0 dB\n"), std::string::npos);
  EXPECT_EQ(blocks_reported(a.out), range(-31, m_ms + 32));
  EXPECT_NE(a.out.find("\nblock 9\n\nEnd of signal file " + path + " (17 points read)\nfilling up with 15 zeros\n"),
            std::string::npos);

  const double dbmax = 80.0 - 20.0 * std::log10(2.0);
  expect_columns_match_direct(a, samples, 1, s.frames, dbmax);
  for (long c = s.frames + 1; c <= s.columns; ++c)
    for (int r = 1; r <= 156; ++r) ASSERT_EQ(a.m(r, c), sentinel) << c;

  // The 17 tail samples reach the window centre at block 40 (column 41): without them the
  // column would differ.
  auto trimmed = samples;
  trimmed.resize(32 * m_ms);
  const auto without_tail = direct_column(trimmed, m_ms, dbmax);
  double diff = 0.0;
  for (int r = 1; r <= 156; ++r) diff += std::fabs(a.m(r, m_ms + 1) - without_tail[r]);
  EXPECT_GT(diff, 0.1);
  // After the flush the buffer is empty: the last block hears nothing.
  EXPECT_EQ(loudness_sum(a, s.frames), 0);
}

TEST(analyse_channel, an_end_time_stops_at_the_block_after_it)
{
  const int m_ms = 60;  // read ahead by 31 blocks, the file ends well after block e + 1
  const int end_ms = 10;
  const auto samples = test_signal(32 * m_ms);
  const std::string path = write_raw_channel(scratch_dir("analyse_end"), samples);
  settings s;
  s.frames = 20;  // larger than the driver would make it, to show later blocks are not stored
  s.columns = s.frames;
  s.end_ms = end_ms;
  s.end_given = 1;
  s.verbose_run = true;
  const analysis a = analyse(path, s);

  EXPECT_EQ(blocks_reported(a.out), range(-31, end_ms + 1));
  // Block e + 1 is announced and nothing follows it.
  const std::string last = "\nblock 11\n";
  EXPECT_EQ(a.out.substr(a.out.size() - last.size()), last);
  EXPECT_EQ(a.out.find("End of signal file"), std::string::npos);
  expect_columns_match_direct(a, samples, 1, end_ms + 1, 80.0);
  for (long c = end_ms + 2; c <= s.frames; ++c)
    for (int r = 1; r <= 156; ++r) ASSERT_EQ(a.m(r, c), sentinel) << c;

  // The driver's shape for -e 10 (nframes 11) is filled completely, without verbose output.
  s.frames = end_ms + 1;
  s.columns = s.frames;
  s.verbose_run = false;
  const analysis quiet = analyse(path, s);
  for (double v : quiet.m.data) ASSERT_NE(v, sentinel);
  expect_columns_match_direct(quiet, samples, end_ms + 1, end_ms + 1, 80.0);
}

TEST(analyse_channel, silence_gives_an_all_zero_matrix)
{
  const std::vector<int16_t> silence(32 * 25 + 5, 0);
  const std::string path = write_raw_channel(scratch_dir("analyse_silence"), silence);
  settings s;
  s.frames = 26;
  s.columns = s.frames;
  const analysis a = analyse(path, s);
  for (double v : a.m.data) ASSERT_EQ(v, 0.0);
}
