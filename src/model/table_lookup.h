// Bisection and linear interpolation in constant 1-based tables of the loudness model.
#pragma once

#include <span>

// Where x0 lies in the monotonic table x[1..n] (ascending when x[n] > x[1], else descending).
// Ascending: returns j with x[j] < x0 <= x[j+1], 0 when x0 <= x[1], n when x0 > x[n].
// Descending: x[j] >= x0 > x[j+1], 0 when x0 > x[1], n when x0 <= x[n]. x holds index 0..n.
int table_locate(std::span<const double> x, int n, double x0);

// y interpolated linearly against x at x0 over the tables x[1..n], y[1..n]; outside the table
// the end values hold (y[1] below the first abscissa, y[n] beyond the last), no extrapolation.
double table_interp(std::span<const double> y, std::span<const double> x, double x0, int n);
