// The percentile loudness of a series: nearest rank, counted down from the largest value.
#include "kadmire/kadmire.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kadmire {

std::size_t exceeded_rank(std::size_t n, int percent)
{
  if (n == 0 || percent < 0 || percent > 100)
    throw error(error_kind::invalid_call, "exceeded_rank: " + std::to_string(n) + " values and " +
                                              std::to_string(percent) + " %: at least one value and 0 to 100 %\n");
  // Integer arithmetic: the rank of N10 over 1000 rows is exactly 100, with no rounding.
  const std::size_t rank = static_cast<std::size_t>(percent) * n / 100;
  return rank >= n ? n - 1 : rank;
}

double exceeded_percentile(std::span<const double> values, int percent)
{
  const std::size_t rank = exceeded_rank(values.size(), percent);
  std::vector<double> sorted(values.begin(), values.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end(),
                   std::greater<double>());
  return sorted[rank];
}

}  // namespace kadmire
