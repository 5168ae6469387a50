// Statistics of a report's loudness time series, and their table and JSON forms.
#include "report/statistics.h"

#include "report/text_out.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

std::optional<series_maximum> maximum_of(const kadmire_report& report, int col)
{
  const std::vector<double>& v = report.series(col);
  if (v.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return series_maximum{v[best], report.first_ms + static_cast<int>(best)};
}

constexpr int maximum_columns[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
constexpr int percentile_columns[2] = {short_sone_col, short_phon_col};

const char* unit_of(int col) { return (col == short_sone_col || col == long_sone_col || col == inst_sone_col) ? "sone" : "phon"; }
const char* series_of(int col) { return (col == short_sone_col || col == short_phon_col) ? "short-term" : "long-term"; }

std::string window_text(const loudness_statistics& s)
{
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d ms to %d ms, %zu rows of 1 ms (%.3f s)", s.first_ms, s.last_ms, s.rows,
                static_cast<double>(s.rows) / 1000.0);
  return buf;
}

constexpr const char* no_rows_text =
    "the report has no rows (the input is too short, or -b starts at or past its end)";

}  // namespace

std::string percentile_definition()
{
  return "N5 (N10) is the smallest short-term value that at most 5 % (10 %) of the rows exceed "
         "(nearest rank on the sorted rows, no interpolation)";
}

loudness_statistics compute_statistics(const kadmire_report& report)
{
  loudness_statistics s;
  s.rows = report.row_count();
  s.first_ms = report.first_ms;
  s.last_ms = report.last_ms();
  if (s.rows == 0) return s;
  for (int col : maximum_columns)
    if (report.has_column(col)) s.maximum[static_cast<std::size_t>(col)] = maximum_of(report, col);
  for (int col : percentile_columns) {
    if (!report.has_column(col)) continue;
    s.n5[static_cast<std::size_t>(col)] = exceeded_percentile(report.series(col), n5_percent);
    s.n10[static_cast<std::size_t>(col)] = exceeded_percentile(report.series(col), n10_percent);
  }
  return s;
}

void write_statistics_text(std::ostream& out, const kadmire_report& report, const loudness_statistics& stats,
                           const std::string& title)
{
  out << "KADMIRE loudness statistics of " << printable_text(title) << "\n";
  if (stats.rows == 0) {
    out << "window: " << no_rows_text << ": no statistics\n";
    return;
  }
  out << "window: " << window_text(stats) << "\n";
  if (report.form == report_form::fixed_listing)
    out << "(the fixed listing holds the short-term loudness level in phons only)\n";
  out << "\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8s\n", "statistic", "series", "value", "unit", "at_ms");
  out << buf;
  for (int col : maximum_columns) {
    const auto& m = stats.maximum[static_cast<std::size_t>(col)];
    if (!m) continue;
    std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8d\n", "maximum", series_of(col),
                  fixed_text(m->value, column_of(col).decimals).c_str(), unit_of(col), m->time_ms);
    out << buf;
  }
  const char* names[2] = {"N5", "N10"};
  const std::array<std::optional<double>, column_count>* values[2] = {&stats.n5, &stats.n10};
  for (int k = 0; k < 2; ++k) {
    for (int col : percentile_columns) {
      const auto& v = (*values[k])[static_cast<std::size_t>(col)];
      if (!v) continue;
      std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8s\n", names[k], series_of(col),
                    fixed_text(*v, column_of(col).decimals).c_str(), unit_of(col), "-");
      out << buf;
    }
  }
  out << "\nN5 (N10): the smallest short-term value that at most 5 % (10 %) of the rows exceed\n"
         "(nearest rank on the sorted rows, no interpolation), over the window above.\n"
         "at_ms: the first row at which the maximum is reached.\n";
}

namespace {

std::string json_number_or_null(const std::optional<double>& v, int decimals)
{
  return v ? fixed_text(*v, decimals) : "null";
}

// A number the report printed, kept as its text; null when the report has none.
std::string json_report_number(const std::string& text) { return text.empty() ? "null" : text; }

}  // namespace

void write_statistics_json(std::ostream& out, const kadmire_report& report, const loudness_statistics& stats,
                           const std::string& title)
{
  const char* side[2] = {"left", "right"};
  out << "{\n";
  out << "  \"tool\": \"kadmire-table\",\n";
  out << "  \"version\": " << json_string(kadmire_version()) << ",\n";
  out << "  \"title\": " << json_string(title) << ",\n";
  out << "  \"input_file\": " << (report.input_file ? json_string(*report.input_file) : "null") << ",\n";
  out << "  \"report_form\": \"" << (report.form == report_form::table ? "table" : "fixed_listing") << "\",\n";
  out << "  \"calibration_db\": {";
  for (int ch = 0; ch < 2; ++ch) {
    const auto& c = report.calibration_db[static_cast<std::size_t>(ch)];
    out << (ch ? ", " : "") << "\"" << side[ch] << "\": " << (c ? std::to_string(*c) : "null");
  }
  out << "},\n";
  out << "  \"levels_db\": {";
  for (int ch = 0; ch < 2; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    out << (ch ? ", " : "") << "\"" << side[ch] << "\": {\"peak\": " << json_report_number(report.peak_db[i])
        << ", \"rms\": " << json_report_number(report.rms_db[i])
        << ", \"active\": " << json_report_number(report.active_db[i]) << "}";
  }
  out << "},\n";
  out << "  \"filters\": {";
  for (int ch = 0; ch < 2; ++ch) {
    const auto& f = report.filter_name[static_cast<std::size_t>(ch)];
    out << (ch ? ", " : "") << "\"" << side[ch] << "\": " << (f.empty() ? "\"none\"" : json_string(f));
  }
  out << "},\n";
  out << "  \"fir_clipping\": {";
  for (int ch = 0; ch < 2; ++ch) {
    out << (ch ? ", " : "") << "\"" << side[ch] << "\": [";
    const auto& lines = report.clipping_lines[static_cast<std::size_t>(ch)];
    for (std::size_t k = 0; k < lines.size(); ++k) out << (k ? ", " : "") << json_string(lines[k]);
    out << "]";
  }
  out << "},\n";
  out << "  \"window\": {\"rows\": " << stats.rows << ", \"row_ms\": 1";
  if (stats.rows > 0) out << ", \"first_ms\": " << stats.first_ms << ", \"last_ms\": " << stats.last_ms;
  else out << ", \"first_ms\": null, \"last_ms\": null";
  out << "},\n";
  if (stats.rows == 0) out << "  \"note\": " << json_string(no_rows_text) << ",\n";
  out << "  \"maximum\": {";
  bool first = true;
  for (int col : maximum_columns) {
    const auto& m = stats.maximum[static_cast<std::size_t>(col)];
    out << (first ? "\n" : ",\n") << "    \"" << column_of(col).csv_name << "\": ";
    first = false;
    if (m) out << "{\"value\": " << fixed_text(m->value, column_of(col).decimals) << ", \"time_ms\": " << m->time_ms << "}";
    else out << "null";
  }
  out << "\n  },\n";
  out << "  \"percentile_definition\": " << json_string(percentile_definition()) << ",\n";
  const char* names[2] = {"N5", "N10"};
  const std::array<std::optional<double>, column_count>* values[2] = {&stats.n5, &stats.n10};
  for (int k = 0; k < 2; ++k) {
    out << "  \"" << names[k] << "\": {";
    for (std::size_t j = 0; j < 2; ++j) {
      const int col = percentile_columns[j];
      out << (j ? ", " : "") << "\"" << column_of(col).csv_name
          << "\": " << json_number_or_null((*values[k])[static_cast<std::size_t>(col)], column_of(col).decimals);
    }
    out << "}" << (k == 0 ? "," : "") << "\n";
  }
  out << "}\n";
}
