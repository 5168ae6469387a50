// The text report's lines that more than one program writes.
#include "report/format.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double full_scale = 32767.0;

// The filter's sums are single-precision values in the report; one beyond that range stays
// as it is.
double as_single(double v)
{
  if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return v;
  return static_cast<double>(static_cast<float>(v));
}

}  // namespace

std::string clipping_line(bool overflow, std::int64_t count, double extreme)
{
  const double single = as_single(extreme);
  char text[160];
  std::snprintf(text, sizeof text, "%s  %7lld %s %s %7.1f = %6.2f dB", clipping_line_prefix,
                static_cast<long long>(count), overflow ? "overflows, " : "underflows,",
                overflow ? "maximum" : "minimum", single, 20.0 * std::log10(std::fabs(single) / full_scale));
  return text;
}

std::string clipping_report(const kadmire::clip_count& clipped)
{
  std::string text;
  const auto add = [&text](const std::string& line) { text.append("\n").append(line).append("\n"); };
  if (clipped.overflows > 0) add(clipping_line(true, clipped.overflows, clipped.largest));
  if (clipped.underflows > 0) add(clipping_line(false, clipped.underflows, clipped.smallest));
  return text;
}
