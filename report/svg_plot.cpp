// A plot of a report's loudness series against time, as SVG.
#include "report/svg_plot.h"

#include "report/text_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

// Thins a loudness series to a drawable number of points, picks round axis steps, and writes the
// whole plot to a stream as SVG text. write_svg_plot is the entry that ties these together: it
// chooses the series, derives both axes from the report through nice_axis, and maps times and
// loudness to pixels with two lambdas bound to those axes. The output goes out in painting order,
// background, grid and labels, frame, curves, legend, so later elements cover earlier ones. Each
// curve passes through decimate_min_max, whose indexes pick both the time and the value of a
// point.
std::vector<std::size_t> decimate_min_max(std::span<const double> values, std::size_t max_points)
{
  const std::size_t n = values.size();
  std::vector<std::size_t> keep;
  // Below 4 the run count further down would be zero, and it is a divisor.
  if (max_points < 4) max_points = 4;
  if (n <= max_points) {
    keep.resize(n);
    for (std::size_t i = 0; i < n; ++i) keep[i] = i;
    return keep;
  }
  // Two places are reserved for the first and last value and each run takes two more: 2000 points
  // give 999 runs, so at most 2000 indexes.
  const std::size_t runs = (max_points - 2) / 2;
  keep.reserve(2 * runs + 2);
  keep.push_back(0);
  for (std::size_t r = 0; r < runs; ++r) {
    // Multiplying before dividing makes the runs tile the series without gaps, the last one ending
    // exactly at n. With n = 5000 and 999 runs, the first covers indexes 0 to 4. As n exceeds
    // max_points here, no run is empty.
    const std::size_t begin = r * n / runs;
    const std::size_t end = (r + 1) * n / runs;
    std::size_t lo = begin;
    std::size_t hi = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (values[i] < values[lo]) lo = i;
      if (values[i] > values[hi]) hi = i;
    }
    // The two extremes go in by position, not by size, so the indexes stay ascending and the curve
    // never steps back in time.
    keep.push_back(std::min(lo, hi));
    keep.push_back(std::max(lo, hi));
  }
  keep.push_back(n - 1);
  // Repeats arise when a run is flat (lo equals hi) or when an extreme is the very first or last
  // value. They are adjacent because the list is ascending, which std::unique relies on.
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  return keep;
}

// For 0 to 37 with 6 ticks wanted, raw is about 6.17, the step becomes 5, and widening moves the
// top to 40, which gives 8 intervals: the target is only approximate.
axis_scale nice_axis(double low, double high, int target_ticks, bool widen)
{
  // Equal bounds would make raw zero, whose logarithm is minus infinity, and would leave the
  // callers dividing by a zero range.
  if (!(high > low)) {
    low -= 0.5;
    high += 0.5;
  }
  const double raw = (high - low) / std::max(1, target_ticks);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0) * magnitude;
  axis_scale a{low, high, step};
  if (widen) {
    // The small allowance keeps a bound that is already a whole step (up to rounding) there.
    a.low = std::floor(low / step + 1e-9) * step;
    a.high = std::ceil(high / step - 1e-9) * step;
  }
  return a;
}

namespace {

// ---------------------------------------------------------------------------------------
// Layout, in pixels

constexpr int width_px = 960;
constexpr int height_px = 540;
// SVG's y grows downwards, so the top edge has the smaller number.
constexpr double plot_left = 84.0;
constexpr double plot_right = 930.0;
constexpr double plot_top = 64.0;
constexpr double plot_bottom = 448.0;
constexpr double legend_y = 516.0;

// The strings are written into the SVG attributes and text as they stand, without xml_escape, so
// they must hold no markup characters.
struct series_style {
  int col;
  const char* label;
  const char* colour;
  const char* stroke_width;
};

// Drawn back to front: the busy instantaneous series underneath the smoothed ones.
constexpr series_style sone_series[3] = {
    {inst_sone_col, "instantaneous", "#9aa5b1", "1"},
    {short_sone_col, "short-term (average 1)", "#1f5fbf", "1.5"},
    {long_sone_col, "long-term (average 2)", "#d9480f", "2"},
};
constexpr series_style phon_series[3] = {
    {inst_phon_col, "instantaneous", "#9aa5b1", "1"},
    {short_phon_col, "short-term (average 1)", "#1f5fbf", "1.5"},
    {long_phon_col, "long-term (average 2)", "#d9480f", "2"},
};

// Just enough decimals to tell neighbouring ticks apart: a step of 0.05 gives 2, a step of 5 gives
// 0. The allowance stops a power of ten whose logarithm rounds slightly low from gaining a digit.
int decimals_for_step(double step) { return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))); }

// Tick positions k * step within [low, high], counted as whole steps so that no sum of
// rounded steps drifts.
std::vector<double> ticks_of(const axis_scale& a)
{
  std::vector<double> t;
  // For an axis from 0.25 to 1.1 with step 0.1, k runs from 3 to 11. The allowances keep a tick
  // that lies on a bound despite rounding.
  const long first = static_cast<long>(std::ceil(a.low / a.step - 1e-9));
  const long last = static_cast<long>(std::floor(a.high / a.step + 1e-9));
  for (long k = first; k <= last; ++k) t.push_back(static_cast<double>(k) * a.step);
  return t;
}

std::string tick_label(double v, int decimals)
{
  std::string s = fixed_text(v, decimals);
  if (s.find_first_not_of("-0.") == std::string::npos) s = fixed_text(0.0, decimals);  // no "-0.0"
  return s;
}

std::string px(double v) { return fixed_text(v, 1); }

}  // namespace

void write_svg_plot(std::ostream& out, const kadmire_report& report, bool phons, const std::string& title)
{
  const bool listing = report.form == report_form::fixed_listing;
  if (listing) phons = true;
  std::vector<series_style> styles;
  // Columns the report lacks are skipped, and the back-to-front order is kept for the curves and
  // the legend alike.
  for (const auto& s : (phons ? phon_series : sone_series))
    if (report.has_column(s.col)) styles.push_back(s);

  const std::size_t rows = report.row_count();
  // Time axis: the rows' span in seconds; a single row sits in the middle of one millisecond.
  double t0 = 0.0;
  double t1 = 1.0;
  if (rows > 0) {
    t0 = report.first_ms / 1000.0;
    t1 = report.last_ms() / 1000.0;
    if (rows == 1) {
      t0 -= 0.0005;
      t1 += 0.0005;
    }
  }
  const axis_scale x_axis = nice_axis(t0, t1, 8, false);

  // Loudness axis: from zero (sones) or the lowest value (phons) to the highest, over every
  // row of every drawn series.
  double y_low = 0.0;
  double y_high = phons ? 100.0 : 1.0;
  if (rows > 0) {
    // Needs at least one drawn series once there are rows, as front() on an empty list is
    // undefined.
    y_low = phons ? report.series(styles.front().col)[0] : 0.0;
    y_high = y_low;
    for (const auto& s : styles) {
      const auto& v = report.series(s.col);
      y_low = std::min(y_low, *std::min_element(v.begin(), v.end()));
      y_high = std::max(y_high, *std::max_element(v.begin(), v.end()));
    }
    // An all-zero sone series gets an axis from 0 to 1; left alone, nice_axis would centre the
    // range on zero and show negative loudness.
    if (!phons && !(y_high > 0.0)) y_high = 1.0;
  }
  const axis_scale y_axis = nice_axis(y_low, y_high, 6, true);

  // The axis start lands on x = 84 and its end on x = 930. nice_axis has already opened up an
  // empty range, so the divisor is not zero.
  const auto x_of = [&](double t) { return plot_left + (t - x_axis.low) / (x_axis.high - x_axis.low) * (plot_right - plot_left); };
  // Subtracted from the bottom edge so that louder values sit higher: the axis low maps to 448,
  // the high to 64.
  const auto y_of = [&](double v) { return plot_bottom - (v - y_axis.low) / (y_axis.high - y_axis.low) * (plot_bottom - plot_top); };

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width_px << "\" height=\"" << height_px
      << "\" viewBox=\"0 0 " << width_px << " " << height_px
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
  out << "<title>" << xml_escape(title) << ": loudness against time</title>\n";
  out << "<rect x=\"0\" y=\"0\" width=\"" << width_px << "\" height=\"" << height_px << "\" fill=\"#ffffff\"/>\n";
  out << "<text x=\"" << px((plot_left + plot_right) / 2) << "\" y=\"26\" text-anchor=\"middle\" font-size=\"17\""
      << " font-weight=\"bold\">" << xml_escape(title) << "</text>\n";
  std::string subtitle;
  if (rows == 0) {
    subtitle = "the report has no rows";
  } else {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s, %zu rows of 1 ms, %.3f s to %.3f s", phons ? "loudness level" : "loudness",
                  rows, report.first_ms / 1000.0, report.last_ms() / 1000.0);
    subtitle = buf;
    if (listing) subtitle += " (fixed listing: short-term only)";
  }
  out << "<text x=\"" << px((plot_left + plot_right) / 2) << "\" y=\"46\" text-anchor=\"middle\" fill=\"#444444\">"
      << xml_escape(subtitle) << "</text>\n";

  // Grid and tick labels.
  out << "<g stroke=\"#e3e3e3\" stroke-width=\"1\">\n";
  for (double t : ticks_of(x_axis))
    out << "<line x1=\"" << px(x_of(t)) << "\" y1=\"" << px(plot_top) << "\" x2=\"" << px(x_of(t)) << "\" y2=\""
        << px(plot_bottom) << "\"/>\n";
  for (double v : ticks_of(y_axis))
    out << "<line x1=\"" << px(plot_left) << "\" y1=\"" << px(y_of(v)) << "\" x2=\"" << px(plot_right) << "\" y2=\""
        << px(y_of(v)) << "\"/>\n";
  out << "</g>\n";
  out << "<g fill=\"#222222\">\n";
  const int x_decimals = decimals_for_step(x_axis.step);
  for (double t : ticks_of(x_axis))
    out << "<text x=\"" << px(x_of(t)) << "\" y=\"" << px(plot_bottom + 18) << "\" text-anchor=\"middle\">"
        << tick_label(t, x_decimals) << "</text>\n";
  const int y_decimals = decimals_for_step(y_axis.step);
  for (double v : ticks_of(y_axis))
    out << "<text x=\"" << px(plot_left - 8) << "\" y=\"" << px(y_of(v) + 4) << "\" text-anchor=\"end\">"
        << tick_label(v, y_decimals) << "</text>\n";
  out << "</g>\n";
  out << "<rect x=\"" << px(plot_left) << "\" y=\"" << px(plot_top) << "\" width=\"" << px(plot_right - plot_left)
      << "\" height=\"" << px(plot_bottom - plot_top) << "\" fill=\"none\" stroke=\"#222222\" stroke-width=\"1\"/>\n";
  out << "<text x=\"" << px((plot_left + plot_right) / 2) << "\" y=\"" << px(plot_bottom + 44)
      << "\" text-anchor=\"middle\">time (s)</text>\n";
  out << "<text transform=\"translate(24 " << px((plot_top + plot_bottom) / 2)
      << ") rotate(-90)\" text-anchor=\"middle\">" << (phons ? "loudness level (phon)" : "loudness (sone)")
      << "</text>\n";
  if (rows == 0)
    out << "<text x=\"" << px((plot_left + plot_right) / 2) << "\" y=\"" << px((plot_top + plot_bottom) / 2)
        << "\" text-anchor=\"middle\" fill=\"#888888\" font-size=\"16\">no rows to plot</text>\n";

  // The series.
  for (const auto& s : styles) {
    const std::vector<double>& v = report.series(s.col);
    // Without rows this is empty, and the polyline is still written, with data-points 0.
    const std::vector<std::size_t> drawn = decimate_min_max(v, max_drawn_points);
    out << "<polyline data-series=\"" << column_of(s.col).csv_name << "\" data-points=\"" << drawn.size()
        << "\" fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"" << s.stroke_width
        << "\" stroke-linejoin=\"round\" points=\"";
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      // Rows are 1 ms apart, so an index is also an offset in milliseconds: first_ms 500 and index
      // 1500 give 2.0 s.
      const double t = (report.first_ms + static_cast<double>(drawn[k])) / 1000.0;
      out << (k ? " " : "") << px(x_of(t)) << "," << px(y_of(v[drawn[k]]));
    }
    out << "\"/>\n";
    // A single point draws no line: mark it.
    if (drawn.size() == 1)
      out << "<circle cx=\"" << px(x_of(report.first_ms / 1000.0)) << "\" cy=\"" << px(y_of(v[0]))
          << "\" r=\"3\" fill=\"" << s.colour << "\"/>\n";
  }

  // Legend, in one row below the time axis, so that it hides no data. The entry widths
  // allow about 7.5 px per character of the 13 px font.
  std::vector<double> entry_w;
  double legend_w = 0.0;
  for (const auto& st : styles) {
    // Room for the line sample and its gap, the text, and 24 px before the next entry: the 13
    // characters of "instantaneous" give 165.5 px.
    entry_w.push_back(44.0 + 7.5 * static_cast<double>(std::string_view(st.label).size()) + 24.0);
    legend_w += entry_w.back();
  }
  // Centred on the plot area rather than on the whole picture, whose margins differ.
  double lx = (plot_left + plot_right) / 2 - legend_w / 2;
  const double ly = legend_y;
  out << "<g>\n";
  for (std::size_t k = 0; k < styles.size(); ++k) {
    out << "<line x1=\"" << px(lx) << "\" y1=\"" << px(ly) << "\" x2=\"" << px(lx + 32) << "\" y2=\"" << px(ly)
        << "\" stroke=\"" << styles[k].colour << "\" stroke-width=\"" << styles[k].stroke_width << "\"/>\n";
    out << "<text x=\"" << px(lx + 40) << "\" y=\"" << px(ly + 4) << "\">" << styles[k].label << "</text>\n";
    lx += entry_w[k];
  }
  out << "</g>\n</svg>\n";
}
