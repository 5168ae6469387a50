// The FIR module: the coefficient reader, the filter against the direct sum of its formula,
// its refusals and write failures, and the search for a coefficient file.
#include "prefilter/fir.h"
#include "report/format.h"
#include "tests/run_program.h"
#include "wav/wav.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// A regular expression matching text literally (death tests match standard error by regex).
std::string literal(const std::string& text)
{
  std::string re;
  for (char ch : text) {
    if (std::string(".[]{}()\\*+?^$|").find(ch) != std::string::npos) re += '\\';
    re += ch;
  }
  return re;
}

// The fatal exit's text for a reason and a detail.
std::string quit_text(const std::string& reason, const std::string& detail)
{
  return literal("\nERROR: Quitting brennik2 due to:\n\t" + reason + " " + detail + "\n");
}

// A coefficient file holding values one per line, each printed exactly (17 digits).
std::string coeff_text(const std::vector<double>& values, const std::string& title = "test filter")
{
  std::string text = title + "\n" + std::to_string(values.size()) + "\n";
  char buf[64];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%.17g\n", v);
    text += buf;
  }
  return text;
}

// A coefficient as the filter must apply it: the file's value times the gain, rounded once.
float applied(double value) { return static_cast<float>(value * static_cast<double>(0.9965f)); }

struct read_result {
  int16_t n = 0;
  std::vector<float> c;
};

read_result read_text(const std::string& text, const line_sink& diagnostics = {})
{
  const std::string path = scratch_dir("coeff_reader") + "/coeffs.txt";
  write_file(path, text);
  file_handle f(std::fopen(path.c_str(), "r"));
  read_result r;
  r.n = read_fir_coeffs(f.get(), r.c, 0.9965f, diagnostics);
  return r;
}

std::string captured_read(const std::string& text)
{
  std::string out;
  read_text(text, [&out](std::string_view t) { out += t; });
  return out;
}

// fir_sub from an open input to the file out_name, which it creates (and closes afterwards).
// The clipping report is printed on standard output, as the command line prints it.
void fir_sub_to(const std::string& in_name, file_handle& in, const std::string& out_name, const std::string& coeff_name,
                const WavFormat& format, const message_sinks& messages = {})
{
  file_handle out;
  const clip_record clips = fir_sub(in_name, in.get(), out_name, [&]() -> std::FILE* {
    out.reset(std::fopen(out_name.c_str(), "wb"));
    return out.get();
  }, coeff_name, format, 2, messages);
  in.reset();
  if (out && std::fclose(out.release()) != 0) fir_quit(kadmire::error_kind::output_failure, " Error in CLOSING mono output data", "");
  std::printf("%s", clipping_report({clips.overflows, clips.underflows, clips.largest, clips.smallest}).c_str());
}

// Writes samples as a mono file and the coefficients into dir, filters the file with fir_sub
// and returns the whole output file. The input stream must be closed by the filter.
std::string filter_file(const std::string& dir, const std::vector<int16_t>& samples, const std::string& coeffs,
                        const message_sinks& messages = {})
{
  write_file(dir + "/in.wav", wav_bytes(1, 32000, samples));
  write_file(dir + "/coeffs.txt", coeffs);
  file_handle in;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(dir + "/in.wav", in, file_length, data_bytes, format);
  fir_sub_to(dir + "/in.wav", in, dir + "/out.wav", dir + "/coeffs.txt", format, messages);
  EXPECT_EQ(in.get(), nullptr) << "the input stream is left open";
  return read_file(dir + "/out.wav");
}

// The coefficients as the filter applies them.
std::vector<double> applied_all(const std::vector<double>& values)
{
  std::vector<double> c;
  for (double v : values) c.push_back(applied(v));
  return c;
}

// Index of the first differing sample, or -1 (a plain vector comparison would print
// tens of thousands of samples on failure).
long first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// A filter of n coefficients, 1 at index `at` and 0 elsewhere.
std::string impulse_filter(std::size_t n, std::size_t at)
{
  std::string text = "impulse\n" + std::to_string(n) + "\n";
  for (std::size_t i = 0; i < n; ++i) text += i == at ? "1\n" : "0\n";
  return text;
}

std::vector<int16_t> noise(std::size_t length, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> x(length);
  for (auto& s : x) s = static_cast<int16_t>(d(rng));
  return x;
}

// Coefficients summing in magnitude to about `scale`, so that full-scale noise clips now
// and then.
std::vector<double> random_coeffs(std::size_t n, unsigned seed, double scale)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> c(n);
  for (auto& v : c) v = d(rng) * 2.0 * scale / static_cast<double>(n);
  return c;
}

std::string test_dir()
{
  return scratch_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
}

// ---------------------------------------------------------------------------------------------
// Coefficient file

TEST(read_fir_coeffs, scales_by_the_gain_in_single_precision)
{
  const read_result r = read_text("three\n3\n1 2 3\n");
  ASSERT_EQ(r.n, 3);
  ASSERT_EQ(r.c.size(), 4097u);
  EXPECT_FLOAT_EQ(r.c[0], 0.9965f);
  EXPECT_FLOAT_EQ(r.c[1], 1.993f);
  EXPECT_FLOAT_EQ(r.c[2], 2.9895f);
  EXPECT_EQ(r.c[0], 0.9965f);
  EXPECT_EQ(r.c[2], static_cast<float>(3.0 * 0.9965000152587891));
  EXPECT_EQ(r.c[3], 0.0f);
}

TEST(read_fir_coeffs, accepts_any_layout_and_notation_and_ignores_what_follows)
{
  const read_result r = read_text("layout\n   6\n0.5 -2.5e-3\n\t+7\n-.25\n1E2   3\n99 more text\n");
  ASSERT_EQ(r.n, 6);
  const std::vector<double> expected = {0.5, -2.5e-3, 7, -0.25, 100, 3};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.c[i], applied(expected[i])) << i;
  EXPECT_EQ(r.c[6], 0.0f) << "the number after the N-th is read";
}

TEST(read_fir_coeffs, accepts_the_largest_filter)
{
  std::vector<double> values(4097);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 1e-3;
  const read_result r = read_text(coeff_text(values));
  ASSERT_EQ(r.n, 4097);
  EXPECT_EQ(r.c[4096], applied(4.096));
}

TEST(read_fir_coeffs, handles_titles_and_line_ends)
{
  // An empty title; a title cut to 79 characters, the rest of its line dropped; CR LF files;
  // no count (N = 0) is no error for the reader.
  EXPECT_EQ(captured_read("\n2\n1 1\n"), "\nFIR filter [], 2 coeffs\nGain factor  0.997 (default = 0.997)\n");
  const std::string title(79, 't');
  EXPECT_EQ(captured_read(title + std::string(150, 'x') + " 5 words\n1\n1\n"),
            "\nFIR filter [" + title + "], 1 coeffs\nGain factor  0.997 (default = 0.997)\n");
  const read_result crlf = read_text("windows\r\n2\r\n1\r\n2\r\n");
  EXPECT_EQ(crlf.n, 2);
  EXPECT_EQ(crlf.c[1], applied(2));
  EXPECT_EQ(captured_read("windows\r\n1\r\n1\r\n"), "\nFIR filter [windows], 1 coeffs\nGain factor  0.997 (default = 0.997)\n");
  EXPECT_EQ(read_text("none\n0\n").n, 0);
}

TEST(read_fir_coeffs_DeathTest, refuses_wrong_counts)
{
  struct refusal {
    std::string text, reason, detail;
  };
  const std::vector<refusal> cases = {
      {"big\n4098\n", "filter file too big:", "4098 but can only handle 4097 coefficients"},
      {"big\n5000\n1 2 3\n", "filter file too big:", "5000 but can only handle 4097 coefficients"},
      {"huge\n99999999999999999999\n", "filter file too big:", "99999999999999999999 but can only handle 4097 coefficients"},
      {"short\n20\n1 2 3 4 5\n6 7 8 9 10\n", "filter file incorrect size:", "20 but only found 10 coefficients"},
      {"negative\n-3\n1 2 3\n", "filter file incorrect size:", "-3 but only found 0 coefficients"},
      {"stray word\n5\n1 2 x 4 5\n", "filter file incorrect size:", "5 but only found 2 coefficients"},
      {"not finite\n3\n1 inf 2\n", "filter file incorrect size:", "3 but only found 1 coefficients"},
      {"not a number\n3\n1 nan 2\n", "filter file incorrect size:", "3 but only found 1 coefficients"},
      {"too large\n2\n1 1e39\n", "filter file incorrect size:", "2 but only found 1 coefficients"},
      {"glued\n3\n1.5,2.5,3.5\n", "filter file incorrect size:", "3 but only found 0 coefficients"},
      {"no count\n", "filter file has no size:", "no number of coefficients after the title line"},
      {"", "filter file has no size:", "no number of coefficients after the title line"},
      {"word count\nabc 1 2\n", "filter file has no size:", "no number of coefficients after the title line"},
      {"fraction count\n3.0 1 2 3\n", "filter file has no size:", "no number of coefficients after the title line"},
  };
  for (const refusal& r : cases)
    EXPECT_EXIT(as_program([&] { read_text(r.text); }), testing::ExitedWithCode(1), quit_text(r.reason, r.detail)) << r.text;
}

// The whole of standard error.
std::string only(const std::string& re)
{
  std::string anchored = "^";
  anchored.append(re).append("$");
  return anchored;
}

TEST(fir_quit_DeathTest, prints_reason_and_detail)
{
  EXPECT_EXIT(as_program([&] { fir_quit(kadmire::error_kind::unreadable_input, "Can't open FILTER file:", "xx.32k"); }), testing::ExitedWithCode(1),
              only(quit_text("Can't open FILTER file:", "xx.32k")));
  EXPECT_EXIT(as_program([&] { fir_quit(kadmire::error_kind::output_failure, " Error 2 in WRITING mono output data", ""); }), testing::ExitedWithCode(1),
              only(quit_text(" Error 2 in WRITING mono output data", "")));
}

// ---------------------------------------------------------------------------------------------
// Filtering against the formula

struct formula_case {
  std::size_t ncoeffs;
  std::size_t length;
};

// Short files (no longer than the delay), exact multiples of the block, a block and a bit,
// even and odd orders, no order at all, an empty input.
TEST(fir_sub, equals_the_direct_sum_of_the_formula_across_blocks)
{
  const std::vector<formula_case> cases = {
      {4097, 100},   {4097, 2048},  {4097, 2049},  {4097, 16384}, {4097, 32768}, {4097, 40000}, {4, 16385},
      {2, 3},        {1, 5},        {145, 0},      {145, 1},      {146, 16383},  {3, 32769},
  };
  const std::string dir = test_dir();
  unsigned seed = 1;
  for (const formula_case& fc : cases) {
    const std::vector<int16_t> x = noise(fc.length, seed++);
    const std::vector<double> c = random_coeffs(fc.ncoeffs, seed++, 3.0);
    testing::internal::CaptureStdout();
    const std::string out = filter_file(dir, x, coeff_text(c));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 44 + 2 * fc.length) << "N " << fc.ncoeffs << ", L " << fc.length;
    EXPECT_EQ(out.substr(0, 44), wav_bytes(1, 32000, x).substr(0, 44));
    EXPECT_EQ(first_difference(decode_samples(out.substr(44)), direct_filter(x, applied_all(c))), -1)
        << "N " << fc.ncoeffs << ", L " << fc.length;
  }
}

TEST(fir_sub, simple_filters_scale_truncate_and_shift)
{
  const std::string dir = test_dir();
  const std::vector<int16_t> x = {1000, -1000, 3, -3, 32767, -32768, 7};
  struct simple {
    std::string coeffs;
    std::vector<int16_t> expected;
  };
  const std::vector<simple> cases = {
      // 0.9965 x[t], truncated toward zero; -32768 gives -32653.9..., no clipping.
      {"unit\n1\n1\n", {996, -996, 2, -2, 32652, -32653, 6}},
      {"centre\n3\n0 1 0\n", {996, -996, 2, -2, 32652, -32653, 6}},
      // The first coefficient meets the earliest sample: the input delayed by one.
      {"delay\n3\n1 0 0\n", {0, 996, -996, 2, -2, 32652, -32653}},
      {"advance\n3\n0 0 1\n", {-996, 2, -2, 32652, -32653, 6, 0}},
      // An even length: c[D+1] meets x[t] (D = 1).
      {"even\n4\n0 0 1 0\n", {996, -996, 2, -2, 32652, -32653, 6}},
  };
  for (const simple& s : cases) {
    const std::string out = filter_file(dir, x, s.coeffs);
    EXPECT_EQ(decode_samples(out.substr(44)), s.expected) << s.coeffs;
  }
}

TEST(fir_sub, empty_input_gives_a_header_only)
{
  const std::string dir = test_dir();
  const std::string out = filter_file(dir, {}, impulse_filter(4097, 2048));
  EXPECT_EQ(out, wav_bytes(1, 32000, {}));
}

struct clip_case {
  std::vector<int16_t> input;
  std::vector<int16_t> expected;
  std::string report;
};

TEST(fir_sub, clips_at_32767_and_reports_the_extremes)
{
  const std::string dir = test_dir();
  // Coefficients that the gain turns into exactly 2 and exactly 1.
  char two[64], one[64];
  std::snprintf(two, sizeof two, "%.17g", 2.0 / static_cast<double>(0.9965f));
  std::snprintf(one, sizeof one, "%.17g", 1.0 / static_cast<double>(0.9965f));
  ASSERT_EQ(read_text(std::string("x\n1\n") + two).c[0], 2.0f);
  ASSERT_EQ(read_text(std::string("x\n1\n") + one).c[0], 1.0f);

  const std::vector<clip_case> doubling = {
      {{0, 20000, 0}, {0, 32767, 0}, "\nfir_sub (fir_sub1) :        1 overflows,  maximum 40000.0 =   1.73 dB\n"},
      {{-20000}, {-32767}, "\nfir_sub (fir_sub1) :        1 underflows, minimum -40000.0 =   1.73 dB\n"},
      {{17000, -16384, 16383, -20000, 19000},
       {32767, -32767, 32766, -32767, 32767},
       "\nfir_sub (fir_sub1) :        2 overflows,  maximum 38000.0 =   1.29 dB\n"
       "\nfir_sub (fir_sub1) :        2 underflows, minimum -40000.0 =   1.73 dB\n"},
  };
  for (const clip_case& cc : doubling) {
    testing::internal::CaptureStdout();
    const std::string out = filter_file(dir, cc.input, std::string("double\n1\n") + two + "\n");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), cc.report);
    EXPECT_EQ(decode_samples(out.substr(44)), cc.expected);
  }

  // Exactly +-32767 is neither clipped nor counted; -32768 is.
  testing::internal::CaptureStdout();
  std::string out = filter_file(dir, {32767, -32767, 0}, std::string("unity\n1\n") + one + "\n");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(decode_samples(out.substr(44)), (std::vector<int16_t>{32767, -32767, 0}));

  testing::internal::CaptureStdout();
  out = filter_file(dir, {-32768}, std::string("unity\n1\n") + one + "\n");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nfir_sub (fir_sub1) :        1 underflows, minimum -32768.0 =   0.00 dB\n");
}

TEST(fir_sub, verbose_lines_name_the_files_and_count_the_samples)
{
  const std::string dir = test_dir();
  std::string out;
  message_sinks messages;
  messages.diagnostics = [&out](std::string_view t) { out += t; };
  filter_file(dir, noise(16500, 3), "two\n2\n0.5 0.25\n", messages);
  EXPECT_EQ(out, "\nfir_sub1: Input  file: " + dir + "/in.wav" + "\nfir_sub1: Output file: " + dir +
                     "/out.wav\n\nnchans = 1\ndata_bytes = 33000,  data_words = 16500 16 bit words per channel\n\n"
                     "\nFIR filter [two], 2 coeffs\nGain factor  0.997 (default = 0.997)\n"
                     "  16384\n  16500\n");
}

TEST(fir_sub, reads_no_further_than_the_data_chunk)
{
  const std::string dir = test_dir();
  // A chunk after the samples is not sound.
  std::string bytes = wav_bytes(1, 32000, {100, 200, 300});
  bytes += "LIST";
  put_u32(bytes, 4);
  bytes += "abcd";
  const uint32_t riff_size = static_cast<uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xff);
  write_file(dir + "/in.wav", bytes);
  write_file(dir + "/coeffs.txt", "unit\n1\n1\n");
  file_handle in;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(dir + "/in.wav", in, file_length, data_bytes, format);
  fir_sub_to("in.wav", in, dir + "/out.wav", dir + "/coeffs.txt", format);
  EXPECT_EQ(read_file(dir + "/out.wav"), wav_bytes(1, 32000, {99, 199, 298}));
}

TEST(fir_sub, a_data_chunk_cut_short_gets_a_header_of_its_true_length)
{
  const std::string dir = test_dir();
  write_file(dir + "/in.wav", wav_bytes(1, 32000, {100, 200, 300}));
  write_file(dir + "/coeffs.txt", "unit\n1\n1\n");
  file_handle in(std::fopen((dir + "/in.wav").c_str(), "rb"));
  std::fseek(in.get(), 44, SEEK_SET);
  WavFormat format;
  format.format_tag = 1;
  format.nchans = 1;
  format.sample_rate = 32000;
  format.data_bytes = 400;  // the header claims 200 samples, 3 follow
  fir_sub_to("in.wav", in, dir + "/out.wav", dir + "/coeffs.txt", format);
  EXPECT_EQ(read_file(dir + "/out.wav"), wav_bytes(1, 32000, {99, 199, 298}));
}

// ---------------------------------------------------------------------------------------------
// Refusals and write failures

// Runs fir_sub on a mono file of `length` samples with the given coefficients, the output
// file limited to limit_bytes (0: no limit), as a death test's statement.
void filter_with_limit(const std::string& dir, std::size_t length, const std::string& coeffs,
                       const std::string& coeff_name, const std::string& out_name, rlim_t limit_bytes = 0,
                       uint16_t nchans = 1)
{
  std::vector<int16_t> x(length, 1000);
  write_file(dir + "/in.wav", wav_bytes(nchans, 32000, x));
  write_file(dir + "/coeffs.txt", coeffs);
  file_handle in;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  as_program([&] { read_headers(dir + "/in.wav", in, file_length, data_bytes, format); });
  if (limit_bytes > 0) {
    // Past the limit a write fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limit_bytes, limit_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  as_program([&] { fir_sub_to("in.wav", in, out_name, coeff_name, format); });
  std::exit(0);
}

TEST(fir_sub_DeathTest, refuses_missing_files_and_wrong_filters)
{
  const std::string dir = test_dir();
  const std::string coeffs = dir + "/coeffs.txt";
  const std::string out = dir + "/out.wav";
  EXPECT_EXIT(filter_with_limit(dir, 10, "x\n1\n1\n", dir + "/missing.32k", out), testing::ExitedWithCode(1),
              quit_text("Can't open FILTER file:", dir + "/missing.32k"));
  EXPECT_EXIT(filter_with_limit(dir, 10, "x\n1\n1\n", coeffs, dir + "/no/such/dir/out.wav"),
              testing::ExitedWithCode(1), quit_text("Can't Create OUTPUT file:", dir + "/no/such/dir/out.wav"));
  EXPECT_EXIT(filter_with_limit(dir, 10, "empty\n0\n", coeffs, out), testing::ExitedWithCode(1),
              quit_text("filter file incorrect size:", "0 but needs at least 1 coefficient"));
  EXPECT_EXIT(filter_with_limit(dir, 10, "big\n4098\n", coeffs, out), testing::ExitedWithCode(1),
              quit_text("filter file too big:", "4098 but can only handle 4097 coefficients"));
  EXPECT_EXIT(filter_with_limit(dir, 10, "x\n1\n1\n", coeffs, out, 0, 2), testing::ExitedWithCode(1),
              quit_text("input file is not MONO:", "in.wav"));
  // The sanity of the fixture: without a fault the run ends normally.
  EXPECT_EXIT(filter_with_limit(dir, 10, "x\n1\n1\n", coeffs, out), testing::ExitedWithCode(0), "");
}

TEST(fir_sub_DeathTest, reports_each_failed_write)
{
  const std::string dir = test_dir();
  const std::string coeffs = dir + "/coeffs.txt";
  const std::string out = dir + "/out.wav";
  const std::string five = "five\n5\n0 0 1 0 0\n";  // D = 2
  const std::string long_filter = impulse_filter(4097, 0);
  // The first block (16382 samples after the delay) cannot be stored whole.
  EXPECT_EXIT(filter_with_limit(dir, 20000, five, coeffs, out, 1000), testing::ExitedWithCode(1),
              quit_text(" Error 1 in WRITING mono output data", ""));
  // The second block stops part of the way.
  EXPECT_EXIT(filter_with_limit(dir, 20000, five, coeffs, out, 44 + 2 * 16382 + 100), testing::ExitedWithCode(1),
              quit_text(" Error 2 in WRITING mono output data", ""));
  // The tail of a short file (100 samples, all from the tail).
  EXPECT_EXIT(filter_with_limit(dir, 100, long_filter, coeffs, out, 44 + 100), testing::ExitedWithCode(1),
              quit_text(" Error 3 in WRITING mono output data", ""));
  // The last D = 2 samples.
  EXPECT_EXIT(filter_with_limit(dir, 20000, five, coeffs, out, 44 + 2 * 19998), testing::ExitedWithCode(1),
              quit_text(" Error 4 in WRITING mono output data", ""));
  // An empty input writes only the header, which reaches the file when it is closed.
  EXPECT_EXIT(filter_with_limit(dir, 0, five, coeffs, "/dev/full"), testing::ExitedWithCode(1),
              quit_text(" Error in CLOSING mono output data", ""));
  // Exactly enough room: no failure.
  EXPECT_EXIT(filter_with_limit(dir, 20000, five, coeffs, out, 44 + 2 * 20000), testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Finding a coefficient file

// Changes the current directory for one scope.
struct in_directory {
  std::filesystem::path before = std::filesystem::current_path();
  explicit in_directory(const std::string& dir) { std::filesystem::current_path(dir); }
  ~in_directory() { std::filesystem::current_path(before); }
};

TEST(locate_coefficient_file, prefers_the_current_directory_then_the_program_data)
{
  namespace fs = std::filesystem;
  const std::string root = test_dir();
  const std::string work = root + "/work";
  const std::string built = root + "/build";               // <build>/kadmire, <build>/data/
  const std::string installed = root + "/prefix/bin";      // <prefix>/bin/kadmire
  fs::create_directories(work);
  fs::create_directories(built + "/data");
  fs::create_directories(root + "/prefix/share/kadmire");
  fs::create_directories(installed);
  write_file(built + "/data/df.32k", "df\n1\n1\n");
  write_file(root + "/prefix/share/kadmire/df.32k", "df\n1\n1\n");
  write_file(root + "/prefix/share/kadmire/ff.32k", "ff\n1\n1\n");

  in_directory here(work);
  EXPECT_EQ(locate_coefficient_file_in("df.32k", built), built + "/data/df.32k");
  EXPECT_EQ(locate_coefficient_file_in("df.32k", built + "/"), built + "/data/df.32k");
  EXPECT_EQ(locate_coefficient_file_in("df.32k", installed), root + "/prefix/share/kadmire/df.32k");
  EXPECT_TRUE(fs::equivalent(locate_coefficient_file_in("ff.32k", installed), root + "/prefix/share/kadmire/ff.32k"));
  EXPECT_EQ(locate_coefficient_file_in("ff.32k", built), "");
  EXPECT_EQ(locate_coefficient_file_in("xx.32k", installed), "");
  EXPECT_EQ(locate_coefficient_file_in("", built), "");
  EXPECT_EQ(locate_coefficient_file_in("df.32k", ""), "");

  // A name with a directory part is taken as it stands.
  EXPECT_EQ(locate_coefficient_file_in("./df.32k", built), "");
  EXPECT_EQ(locate_coefficient_file_in(built + "/data/df.32k", installed), built + "/data/df.32k");

  // A directory of that name is no coefficient file; a file in the current directory wins.
  fs::create_directories(work + "/df.32k");
  EXPECT_EQ(locate_coefficient_file_in("df.32k", built), built + "/data/df.32k");
  write_file(work + "/ff.32k", "mine\n1\n1\n");
  EXPECT_EQ(locate_coefficient_file_in("ff.32k", installed), "ff.32k");
  EXPECT_EQ(locate_coefficient_file_in("./ff.32k", installed), "./ff.32k");
}

}  // namespace
