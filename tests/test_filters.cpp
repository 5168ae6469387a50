// The listening-condition filters shipped in data/: their form, and their magnitude response
// as the program applies them, against the table of ear transfer functions they stand for.
#include "prefilter/fir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string data_dir = std::string(KADMIRE_SOURCE_DIR) + "/data";

struct ear_table {
  std::vector<double> hz, free_field_db, diffuse_field_db, middle_ear_db;
};

ear_table read_table()
{
  std::ifstream in(data_dir + "/ear-transfer.tsv");
  EXPECT_TRUE(in.good()) << "no ear-transfer.tsv in " << data_dir;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "hz\tfree_field_db\tdiffuse_field_db\tmiddle_ear_db");
  ear_table t;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double hz = 0, ff = 0, df = 0, me = 0;
    if (!(fields >> hz >> ff >> df >> me)) continue;
    t.hz.push_back(hz);
    t.free_field_db.push_back(ff);
    t.diffuse_field_db.push_back(df);
    t.middle_ear_db.push_back(me);
  }
  return t;
}

// The listening condition's target at f_hz: outer ear plus middle ear, linear in dB against
// log frequency between the tabulated points, end values held outside them.
double target_db(const ear_table& t, bool diffuse, double f_hz)
{
  auto level = [&](std::size_t i) { return (diffuse ? t.diffuse_field_db[i] : t.free_field_db[i]) + t.middle_ear_db[i]; };
  if (f_hz <= t.hz.front()) return level(0);
  for (std::size_t i = 1; i < t.hz.size(); ++i) {
    if (f_hz <= t.hz[i]) {
      const double x = std::log(f_hz / t.hz[i - 1]) / std::log(t.hz[i] / t.hz[i - 1]);
      return level(i - 1) + x * (level(i) - level(i - 1));
    }
  }
  return level(t.hz.size() - 1);
}

struct coeff_file {
  std::string title;
  long n = 0;
  std::vector<double> values;
};

coeff_file read_coeffs(const std::string& name)
{
  std::ifstream in(data_dir + "/" + name);
  coeff_file f;
  std::getline(in, f.title);
  in >> f.n;
  for (double v; f.values.size() < static_cast<std::size_t>(std::max(f.n, 0L)) && in >> v;) f.values.push_back(v);
  return f;
}

// The coefficients as the program holds them: each value times the gain 0.9965 (single
// precision), rounded to single precision.
std::vector<double> as_applied(const coeff_file& f)
{
  std::vector<double> c;
  for (double v : f.values) c.push_back(static_cast<float>(v * static_cast<double>(0.9965f)));
  return c;
}

// |sum over n of c[n] e^(-i 2 pi f n / 32000)| in dB: the filter's magnitude at f_hz.
double response_db(const std::vector<double>& c, double f_hz)
{
  double re = 0.0, im = 0.0;
  const double w = 2.0 * std::numbers::pi * f_hz / 32000.0;
  for (std::size_t n = 0; n < c.size(); ++n) {
    re += c[n] * std::cos(w * static_cast<double>(n));
    im -= c[n] * std::sin(w * static_cast<double>(n));
  }
  return 10.0 * std::log10(re * re + im * im);
}

struct condition {
  const char* file;
  bool diffuse;
};
const condition conditions[] = {{"df.32k", true}, {"ff.32k", false}};

TEST(listening_filters, table_holds_the_figures_it_is_known_by)
{
  const ear_table t = read_table();
  ASSERT_EQ(t.hz.size(), 40u);
  EXPECT_EQ(t.hz.front(), 20.0);
  EXPECT_EQ(t.hz.back(), 20000.0);
  EXPECT_NEAR(target_db(t, false, 1000.0), 0.0, 1e-9);
  EXPECT_NEAR(target_db(t, true, 1000.0), 1.2, 1e-9);
}

TEST(listening_filters, are_odd_symmetric_and_readable_by_the_program)
{
  for (const condition& cond : conditions) {
    SCOPED_TRACE(cond.file);
    const coeff_file f = read_coeffs(cond.file);
    EXPECT_LE(f.title.size(), 79u);
    ASSERT_GE(f.n, 1);
    ASSERT_LE(f.n, 4097);
    EXPECT_EQ(f.n % 2, 1);
    ASSERT_EQ(static_cast<long>(f.values.size()), f.n);
    for (long i = 0; i < f.n / 2; ++i)
      ASSERT_EQ(f.values[static_cast<std::size_t>(i)], f.values[static_cast<std::size_t>(f.n - 1 - i)]) << i;

    file_handle stream(std::fopen((data_dir + "/" + cond.file).c_str(), "r"));
    ASSERT_NE(stream, nullptr);
    std::vector<float> c;
    ASSERT_EQ(read_fir_coeffs(stream.get(), c, 0.9965f), f.n);
    const std::vector<double> expected = as_applied(f);
    for (long i = 0; i < f.n; ++i)
      ASSERT_EQ(static_cast<double>(c[static_cast<std::size_t>(i)]), expected[static_cast<std::size_t>(i)]) << i;
  }
}

// Within 0.5 dB of the target from 50 Hz to 14 kHz and within 1 dB from 30 Hz to 15 kHz, at
// every tabulated frequency and at 16 log-spaced points between each pair.
TEST(listening_filters, follow_their_targets_from_30_hz_to_15_khz)
{
  const ear_table t = read_table();
  ASSERT_GE(t.hz.size(), 2u);
  std::vector<double> grid = {30.0, 14000.0, 15000.0};
  for (std::size_t i = 0; i + 1 < t.hz.size(); ++i)
    for (int j = 0; j < 16; ++j) grid.push_back(t.hz[i] * std::pow(t.hz[i + 1] / t.hz[i], j / 16.0));
  for (const condition& cond : conditions) {
    SCOPED_TRACE(cond.file);
    const std::vector<double> c = as_applied(read_coeffs(cond.file));
    ASSERT_FALSE(c.empty());
    int checked = 0;
    for (double f : grid) {
      if (f < 30.0 || f > 15000.0) continue;
      const double tolerance_db = (f >= 50.0 && f <= 14000.0) ? 0.5 : 1.0;
      EXPECT_NEAR(response_db(c, f), target_db(t, cond.diffuse, f), tolerance_db) << f << " Hz";
      ++checked;
    }
    EXPECT_GT(checked, 500);
  }
}

}  // namespace
