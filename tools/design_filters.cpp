// Designs the two listening-condition prefilters from the table of ear transfer functions
// and writes them as coefficient files: df.32k (diffuse field) and ff.32k (frontal free field).
//
//   design_filters <ear-transfer.tsv> <output folder>
//
// Each filter is linear-phase (odd length, symmetric, centred on its middle coefficient) at
// 32000 Hz. Its magnitude, once the filter has scaled every coefficient by its gain of
// 0.9965, follows the sum of an outer-ear column (sound field to eardrum) and the middle-ear
// column, interpolated linearly in dB against log frequency and held beyond the table's ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double sample_rate_hz = 32000.0;
// The longest filter the program reads: 128 ms, which the steep fall of the middle ear's
// transmission below 100 Hz needs.
constexpr int filter_taps = 4097;
constexpr int filter_delay = (filter_taps - 1) / 2;
// The program multiplies every coefficient by this gain (in single precision) as it reads it.
constexpr double program_gain = static_cast<double>(0.9965f);
// Frequency-sampling grid over 0..sample rate (0.49 Hz apart): far longer than the filter,
// so the sampled response's impulse response hardly wraps round.
constexpr int grid_points = 65536;
static_assert((grid_points & (grid_points - 1)) == 0, "the grid's size must be a power of two");
// Kaiser window: side lobes near -80 dB keep the strong 2-4 kHz region from leaking into
// the weak low-frequency end; the main lobe (about 20 Hz wide) smooths what the
// corrections below then put back.
constexpr double kaiser_beta = 8.0;
// Passes that divide the sampled target by the response obtained from the previous pass,
// undoing most of the window's smoothing where the target bends.
constexpr int correction_passes = 6;

struct ear_row {
  double hz = 0.0;
  double free_field_db = 0.0;
  double diffuse_field_db = 0.0;
  double middle_ear_db = 0.0;
};

[[noreturn]] void fail(const std::string& message)
{
  std::fprintf(stderr, "design_filters: %s\n", message.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// Target

// The table: a header line, then rows of frequency and the three columns in dB, with
// frequencies rising.
std::vector<ear_row> read_ear_table(const std::string& path)
{
  std::ifstream in(path);
  if (!in) fail("cannot open " + path);
  std::string line;
  std::getline(in, line);
  std::vector<ear_row> rows;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    ear_row r;
    if (!(fields >> r.hz >> r.free_field_db >> r.diffuse_field_db >> r.middle_ear_db))
      fail("bad row in " + path + ": " + line);
    if (r.hz <= 0.0 || (!rows.empty() && r.hz <= rows.back().hz)) fail("frequencies must rise: " + line);
    rows.push_back(r);
  }
  if (rows.size() < 2) fail("too few rows in " + path);
  return rows;
}

// A target curve: the tabulated frequencies and the summed levels in dB.
struct target_curve {
  std::vector<double> hz;
  std::vector<double> level_db;
};

target_curve make_target(const std::vector<ear_row>& rows, bool diffuse)
{
  target_curve t;
  for (const ear_row& r : rows) {
    t.hz.push_back(r.hz);
    t.level_db.push_back((diffuse ? r.diffuse_field_db : r.free_field_db) + r.middle_ear_db);
  }
  return t;
}

// The target in dB at f_hz: linear in dB against log frequency between tabulated points,
// the end values held below the first and above the last.
double target_db(const target_curve& t, double f_hz)
{
  if (f_hz <= t.hz.front()) return t.level_db.front();
  if (f_hz >= t.hz.back()) return t.level_db.back();
  const auto upper = static_cast<std::size_t>(std::upper_bound(t.hz.begin(), t.hz.end(), f_hz) - t.hz.begin());
  const std::size_t lower = upper - 1;
  const double x = std::log(f_hz / t.hz[lower]) / std::log(t.hz[upper] / t.hz[lower]);
  return t.level_db[lower] + x * (t.level_db[upper] - t.level_db[lower]);
}

// ---------------------------------------------------------------------------------------------
// Design

double bessel_i0(double x)
{
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// cos(2 pi m / grid_points) for m = 0..grid_points-1.
std::vector<double> cosine_table()
{
  std::vector<double> table(grid_points);
  for (int m = 0; m < grid_points; ++m)
    table[static_cast<std::size_t>(m)] = std::cos(2.0 * std::numbers::pi * m / grid_points);
  return table;
}

// The zero-phase impulse response h[0..D] of a real, even amplitude sampled at bins
// 0..grid_points/2 (inverse DFT), times the Kaiser window.
std::vector<double> windowed_impulse(const std::vector<double>& amplitude, const std::vector<double>& cosines)
{
  const int half = grid_points / 2;
  std::vector<double> h(filter_delay + 1);
  const double i0_beta = bessel_i0(kaiser_beta);
  for (int n = 0; n <= filter_delay; ++n) {
    double sum = amplitude[0] + amplitude[static_cast<std::size_t>(half)] * ((n % 2 == 0) ? 1.0 : -1.0);
    // m = k n modulo the grid (a power of two).
    std::size_t m = 0;
    for (int k = 1; k < half; ++k) {
      m = (m + static_cast<std::size_t>(n)) & (grid_points - 1);
      sum += 2.0 * amplitude[static_cast<std::size_t>(k)] * cosines[m];
    }
    const double r = static_cast<double>(n) / filter_delay;
    const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / i0_beta;
    h[static_cast<std::size_t>(n)] = sum / grid_points * window;
  }
  return h;
}

// The zero-phase amplitude h[0] + 2 sum h[n] cos(2 pi k n / grid_points) at bins 0..grid_points/2.
std::vector<double> zero_phase_response(const std::vector<double>& h, const std::vector<double>& cosines)
{
  const int half = grid_points / 2;
  std::vector<double> response(static_cast<std::size_t>(half) + 1);
  for (int k = 0; k <= half; ++k) {
    double sum = h[0];
    std::size_t m = 0;  // k n modulo the grid
    for (int n = 1; n <= filter_delay; ++n) {
      m = (m + static_cast<std::size_t>(k)) & (grid_points - 1);
      sum += 2.0 * h[static_cast<std::size_t>(n)] * cosines[m];
    }
    response[static_cast<std::size_t>(k)] = sum;
  }
  return response;
}

// The filter's coefficients in file order (c[D - n] = c[D + n] = h[n]). The target is raised
// by the program's gain, which the program takes off again.
std::vector<double> design_filter(const target_curve& target)
{
  const int half = grid_points / 2;
  const std::vector<double> cosines = cosine_table();
  std::vector<double> wanted(static_cast<std::size_t>(half) + 1);
  for (int k = 0; k <= half; ++k)
    wanted[static_cast<std::size_t>(k)] =
        std::pow(10.0, target_db(target, k * sample_rate_hz / grid_points) / 20.0) / program_gain;

  std::vector<double> sampled = wanted;
  std::vector<double> h = windowed_impulse(sampled, cosines);
  for (int pass = 0; pass < correction_passes; ++pass) {
    const std::vector<double> got = zero_phase_response(h, cosines);
    for (int k = 0; k <= half; ++k) {
      const auto i = static_cast<std::size_t>(k);
      // The target is never below -50 dB; a response far below it (or of the wrong sign)
      // would make the correction blow up, so it is bounded.
      const double ratio = wanted[i] / std::max(got[i], 0.1 * wanted[i]);
      sampled[i] *= std::clamp(ratio, 0.5, 2.0);
    }
    h = windowed_impulse(sampled, cosines);
  }

  std::vector<double> c(filter_taps);
  for (int n = 0; n <= filter_delay; ++n) {
    c[static_cast<std::size_t>(filter_delay - n)] = h[static_cast<std::size_t>(n)];
    c[static_cast<std::size_t>(filter_delay + n)] = h[static_cast<std::size_t>(n)];
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// Output

// Worst deviation in dB from the target over [low_hz, high_hz], on the tabulated frequencies
// and 32 log-spaced points between each pair, of the filter as the program applies it.
double worst_error_db(const std::vector<double>& c, const target_curve& target, double low_hz, double high_hz)
{
  std::vector<double> grid;
  for (std::size_t i = 0; i + 1 < target.hz.size(); ++i)
    for (int j = 0; j < 32; ++j) grid.push_back(target.hz[i] * std::pow(target.hz[i + 1] / target.hz[i], j / 32.0));
  grid.push_back(target.hz.back());
  grid.push_back(low_hz);
  grid.push_back(high_hz);
  double worst = 0.0;
  for (double f : grid) {
    if (f < low_hz || f > high_hz) continue;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < c.size(); ++n) {
      const double applied = static_cast<double>(static_cast<float>(c[n] * program_gain));
      const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(n) / sample_rate_hz;
      re += applied * std::cos(phase);
      im -= applied * std::sin(phase);
    }
    const double level_db = 10.0 * std::log10(re * re + im * im);
    worst = std::max(worst, std::fabs(level_db - target_db(target, f)));
  }
  return worst;
}

void write_coefficient_file(const std::string& path, const std::string& title, const std::vector<double>& c)
{
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) fail("cannot create " + path);
  std::fprintf(out, "%s\n%zu\n", title.c_str(), c.size());
  for (double v : c) std::fprintf(out, "%.10e\n", v);
  if (std::fclose(out) != 0) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: design_filters <ear-transfer.tsv> <output folder>\n");
    return 1;
  }
  const std::vector<ear_row> rows = read_ear_table(argv[1]);
  const std::string folder = argv[2];
  struct condition {
    const char* file;
    const char* title;
    bool diffuse;
  };
  const condition conditions[] = {
      {"df.32k", "Diffuse-field listening: diffuse field to eardrum, and middle ear; 32 kHz", true},
      {"ff.32k", "Frontal free-field listening: free field to eardrum, and middle ear; 32 kHz", false},
  };
  for (const condition& cond : conditions) {
    const target_curve target = make_target(rows, cond.diffuse);
    const std::vector<double> c = design_filter(target);
    const std::string path = folder + "/" + cond.file;
    write_coefficient_file(path, cond.title, c);
    std::printf("%s: %d taps; worst error %.3f dB from 50 Hz to 14 kHz, %.3f dB from 30 Hz to 15 kHz\n",
                path.c_str(), filter_taps, worst_error_db(c, target, 50.0, 14000.0),
                worst_error_db(c, target, 30.0, 15000.0));
  }
  return 0;
}
