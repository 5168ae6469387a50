// A plot of a report's loudness series against time, as a self-contained SVG picture.
#pragma once

#include "report/report.h"

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// Most points drawn per series: about two per pixel of the plot's width.
constexpr std::size_t max_drawn_points = 2000;

// Indexes (ascending) of the values to draw when a series has more than max_points: the
// first, the last, and in each of (max_points - 2) / 2 equal runs of consecutive values its
// smallest and its largest, so no peak or dip is lost to the thinning. A series of at most
// max_points values is drawn whole. Only the drawing is thinned, never the statistics.
std::vector<std::size_t> decimate_min_max(std::span<const double> values, std::size_t max_points);

// A linear axis over [low, high] with ticks every `step`, where step is 1, 2 or 5 times a
// power of ten giving about `target_ticks` intervals. With `widen`, low and high are moved
// out to whole steps; otherwise they are kept and the ticks fall inside. An empty range is
// widened to a unit around its value.
struct axis_scale {
  double low = 0.0;
  double high = 1.0;
  double step = 0.2;
};
axis_scale nice_axis(double low, double high, int target_ticks, bool widen);

// Writes the plot: time in seconds on x; the instantaneous, short-term and long-term
// loudness on y, in sones (linear) or, with `phons`, in phons; axis labels with units, a
// legend, and `title` (the input file's name) as title. One polyline per series, with a
// data-points attribute giving its number of points. The fixed listing holds only the
// short-term phons, so it is drawn in phons as one series. A report without rows gives
// empty axes and says so.
void write_svg_plot(std::ostream& out, const kadmire_report& report, bool phons, const std::string& title);
