// The text report's lines, built from its fixed texts and column decimals.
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
  // Converting a double beyond float's range is undefined behaviour, so the test has to come
  // before the cast.
  if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return v;
  return static_cast<double>(static_cast<float>(v));
}

}  // namespace

std::string clipping_line(bool overflow, std::int64_t count, double extreme)
{
  const double single = as_single(extreme);
  char text[160];
  // Both words with their commas fill 11 characters, which keeps the columns aligned. The level
  // takes the absolute value because a negative number has no logarithm: -40000 prints as -40000.0
  // with 1.73 dB.
  std::snprintf(text, sizeof text, "%s  %7lld %s %s %7.1f = %6.2f dB", clipping_prefix.data(),
                static_cast<long long>(count), overflow ? "overflows, " : "underflows,",
                overflow ? "maximum" : "minimum", single, 20.0 * std::log10(std::fabs(single) / full_scale));
  return text;
}

void print_signal_levels(std::FILE* out, const std::array<kadmire::channel_levels, 2>& levels, const int sig_calib[2])
{
  const std::string_view prefixes[3] = {peak_prefix, rms_prefix, active_prefix};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const kadmire::channel_levels& l = levels[ch];
    const double values[3] = {l.peak_db, l.rms_db, l.active_db};
    std::fprintf(out, "\n%s\n", channel_heading[ch].data());
    // The printf calls here take data() as a C string, which works because these views cover whole
    // literals; a view of part of a text would print past its end. The longest prefix has 24
    // characters, so a width of 26 lines up the values.
    for (int k = 0; k < 3; ++k) std::fprintf(out, "%-26s %6.1f dB\n", prefixes[k].data(), values[k]);
  }
  std::fprintf(out, "\n%s\n", calibration_intro.data());
  for (std::size_t ch = 0; ch < 2; ++ch) std::fprintf(out, "%s %4d dB\n", calibration_prefix[ch].data(), sig_calib[ch]);
}

// channel is 0 for left and 1 for right, and is not checked. The blanks around the name belong to
// the prefix and the suffix.
void print_filter_line(std::FILE* out, int channel, const std::string& coefficient_name)
{
  std::fprintf(out, "%s%s%s\n", filter_prefix[channel].data(), coefficient_name.c_str(), filter_suffix.data());
}

void print_table_heading(std::FILE* out)
{
  std::fprintf(out, "\n\n%s\n\n%s\n%s\n", table_title.data(), table_heading[0].data(), table_heading[1].data());
}

void print_table_row(std::FILE* out, const kadmire::frame& f)
{
  // The widths are minimums: a larger number pushes the rest of the line to the right but loses no
  // digits.
  std::fprintf(out, "%5lld: %7.*f  %6.*f |  %7.*f  %6.*f | %7.*f  %6.*f\n", static_cast<long long>(f.ms),
               columns[inst_sone_col].decimals, f.instantaneous_sone, columns[inst_phon_col].decimals,
               f.instantaneous_phon, columns[short_sone_col].decimals, f.short_term_sone,
               columns[short_phon_col].decimals, f.short_term_phon, columns[long_sone_col].decimals, f.long_term_sone,
               columns[long_phon_col].decimals, f.long_term_phon);
}

void print_table_end(std::FILE* out, const std::array<double, 4>& m)
{
  for (const std::string_view line : table_footer) std::fprintf(out, "%s\n", line.data());
  // The padding to 23 characters puts the bar under those of the rows. Short-term phons have one
  // decimal here but two in the rows, so a row's 83.46 appears as 83.5.
  std::fprintf(out, "%-23s|  %7.*f %7.*f | %7.*f %7.*f \n\n", maximum_prefix.data(), maximum_decimals[0], m[0],
               maximum_decimals[1], m[1], maximum_decimals[2], m[2], maximum_decimals[3], m[3]);
}

void print_listing(std::FILE* out, const std::vector<double>& short_term_phons)
{
  // The count is the size of the vector, not listing_rows, so it matches the lines that follow;
  // the first is frame 400, the 200th frame 599.
  std::fprintf(out, "%zu\n", short_term_phons.size());
  for (std::size_t i = 0; i < short_term_phons.size(); ++i)
    std::fprintf(out, "%5lld, %6.*f\n", static_cast<long long>(listing_first_ms) + static_cast<long long>(i),
                 columns[short_phon_col].decimals, short_term_phons[i]);
}

std::string clipping_report(const kadmire::clip_count& clipped)
{
  std::string text;
  const auto add = [&text](const std::string& line) { text.append("\n").append(line).append("\n"); };
  // An extreme is used only when its count is above zero. With both sides clipped, the overflow
  // line comes first.
  if (clipped.overflows > 0) add(clipping_line(true, clipped.overflows, clipped.largest));
  if (clipped.underflows > 0) add(clipping_line(false, clipped.underflows, clipped.smallest));
  return text;
}
