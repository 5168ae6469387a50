// Bisection and linear interpolation in constant 1-based tables of the loudness model.
#include "model/table_lookup.h"

#include <cassert>

// Bisects a 1-based table for the interval holding x0; table_interp then interpolates inside it or
// holds an end value.
int table_locate(std::span<const double> x, int n, double x0)
{
  assert(n >= 1 && x.size() > static_cast<std::size_t>(n));
  const bool ascending = x[n] > x[1];
  // Both bounds are virtual: mid stays strictly between them, so x[0] is never read.
  int lo = 0;
  int hi = n + 1;
  while (hi - lo > 1) {
    const int mid = (hi + lo) / 2;
    if ((x0 > x[mid]) == ascending) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

double table_interp(std::span<const double> y, std::span<const double> x, double x0, int n)
{
  assert(y.size() > static_cast<std::size_t>(n));
  const int j = table_locate(x, n, x0);
  // With n = 1, j is 0 or 1, and both give y[1].
  if (j == 0) return y[1];
  if (j >= n) return y[n];
  return y[j] + (y[j + 1] - y[j]) * (x0 - x[j]) / (x[j + 1] - x[j]);
}
