// Statistics of a report's loudness time series, and their table and JSON forms.
#include "report/statistics.h"

#include "report/text_out.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Scans one column for its largest value. The strict comparison keeps the earliest row when the
// maximum repeats: 2.0, 3.1, 3.1 with first_ms 10 gives 3.1 at 11 ms.
std::optional<series_maximum> maximum_of(const kadmire_report& report, int col)
{
  const std::vector<double>& v = report.series(col);
  // Needed before v[best] is read below, since index 0 does not exist in an empty column.
  if (v.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  // An index converts to a time by plain addition because the rows are consecutive milliseconds.
  return series_maximum{v[best], report.first_ms + static_cast<int>(best)};
}

// Both writers walk these arrays, so their order is the order of the printed rows and of the JSON
// keys. The instantaneous columns take no part in the statistics.
constexpr int maximum_columns[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
constexpr int percentile_columns[2] = {short_sone_col, short_phon_col};

const char* unit_of(int col) { return (col == short_sone_col || col == long_sone_col || col == inst_sone_col) ? "sone" : "phon"; }
// Whatever is not short-term is called long-term, so this holds just for the columns of the two
// arrays above.
const char* series_of(int col) { return (col == short_sone_col || col == short_phon_col) ? "short-term" : "long-term"; }

std::string window_text(const loudness_statistics& s)
{
  char buf[160];
  // 200 rows give "0.200 s": a row lasts one millisecond, so the row count divided by 1000 is the
  // duration in seconds.
  std::snprintf(buf, sizeof buf, "%d ms to %d ms, %zu rows of 1 ms (%.3f s)", s.first_ms, s.last_ms, s.rows,
                static_cast<double>(s.rows) / 1000.0);
  return buf;
}

constexpr const char* no_rows_text =
    "the report has no rows (the input is too short, or -b starts at or past its end)";

}  // namespace

// This wording goes into the JSON. The text form spells the same rule out in its own legend, so a
// change of the rule has to reach both.
std::string percentile_definition()
{
  return "N5 (N10) is the smallest short-term value that at most 5 % (10 %) of the rows exceed "
         "(nearest rank on the sorted rows, no interpolation)";
}

// Splits at commas and accepts whole numbers from 0 to 100, each once: "1,50" gives {1, 50}. One
// bad item rejects the entire list, so "", "5,", "5,,10", "5,05", "101" and "5x" all return
// nothing.
std::optional<std::vector<int>> parse_percent_list(const std::string& text)
{
  std::vector<int> percents;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // After a trailing comma, start equals the text's size; substr then yields an empty part,
    // which the check below refuses.
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int p = 0;
    const char* end = part.data() + part.size();
    const auto r = std::from_chars(part.data(), end, p);
    // from_chars skips no blanks and takes no plus sign, and it reports numbers too large for an
    // int. Comparing r.ptr with the end catches text left over after the digits.
    if (part.empty() || r.ec != std::errc() || r.ptr != end || p < 0 || p > 100 ||
        std::find(percents.begin(), percents.end(), p) != percents.end())
      return std::nullopt;
    percents.push_back(p);
    if (comma == std::string::npos) return percents;
    start = comma + 1;
  }
}

// Fills the record both writers print from. Columns the report form lacks keep empty optionals, so
// a fixed listing ends up with short-term phon values alone.
loudness_statistics compute_statistics(const kadmire_report& report, std::span<const int> more_percents)
{
  loudness_statistics s;
  s.rows = report.row_count();
  s.first_ms = report.first_ms;
  s.last_ms = report.last_ms();
  // Without rows last_ms lies one before first_ms (-1 for a start at 0), so readers of the record
  // must test rows before using the times. Requested percents are dropped here too, leaving more
  // empty.
  if (s.rows == 0) return s;
  for (int col : maximum_columns)
    if (report.has_column(col)) s.maximum[static_cast<std::size_t>(col)] = maximum_of(report, col);
  for (int col : percentile_columns) {
    if (!report.has_column(col)) continue;
    s.n5[static_cast<std::size_t>(col)] = exceeded_percentile(report.series(col), n5_percent);
    s.n10[static_cast<std::size_t>(col)] = exceeded_percentile(report.series(col), n10_percent);
  }
  for (int p : more_percents) {
    // These two are already in n5 and n10; storing them again would print their rows twice and
    // repeat their keys in the JSON.
    if (p == n5_percent || p == n10_percent) continue;
    loudness_statistics::percentile extra;
    extra.percent = p;
    for (int col : percentile_columns)
      if (report.has_column(col)) extra.value[static_cast<std::size_t>(col)] = exceeded_percentile(report.series(col), p);
    s.more.push_back(extra);
  }
  // The mean depends on percents having been requested, not on what was stored: a request for
  // n5_percent alone leaves more empty but still produces a mean. The division is sound because
  // rows is not zero here.
  if (!more_percents.empty() && report.has_column(short_sone_col)) {
    const auto& v = report.series(short_sone_col);
    double sum = 0.0;
    for (double x : v) sum += x;
    s.mean_short_sone = sum / static_cast<double>(v.size());
  }
  return s;
}

namespace {

// The mean is not a value of the report: two decimals more than its column.
int mean_decimals() { return column_of(short_sone_col).decimals + 2; }

// "N50" for 50 %.
std::string percentile_name(int percent)
{
  std::string name(1, 'N');
  name += std::to_string(percent);
  return name;
}

}  // namespace

// Prints a fixed-width table. Statistics without a value are left out, unlike in the JSON form,
// which writes null for them. With no rows the output ends after the window line.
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
    // The widths match those of the heading and of the "-" rows below, which keeps the columns
    // aligned; change them together.
    std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8d\n", "maximum", series_of(col),
                  fixed_text(m->value, column_of(col).decimals).c_str(), unit_of(col), m->time_ms);
    out << buf;
  }
  // Pairs each name with a pointer into stats, so N5, N10 and the requested percentiles share one
  // loop, the latter in the order requested.
  std::vector<std::pair<std::string, const std::array<std::optional<double>, column_count>*>> rows = {
      {"N5", &stats.n5}, {"N10", &stats.n10}};
  for (const auto& extra : stats.more) rows.push_back({percentile_name(extra.percent), &extra.value});
  for (const auto& [name, values] : rows) {
    for (int col : percentile_columns) {
      const auto& v = (*values)[static_cast<std::size_t>(col)];
      if (!v) continue;
      std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8s\n", name.c_str(), series_of(col),
                    fixed_text(*v, column_of(col).decimals).c_str(), unit_of(col), "-");
      out << buf;
    }
  }
  if (stats.mean_short_sone) {
    std::snprintf(buf, sizeof buf, "%-10s %-11s %9s  %-4s  %8s\n", "mean", "short-term",
                  fixed_text(*stats.mean_short_sone, mean_decimals()).c_str(), "sone", "-");
    out << buf;
  }
  out << "\nN5 (N10): the smallest short-term value that at most 5 % (10 %) of the rows exceed\n"
         "(nearest rank on the sorted rows, no interpolation), over the window above.\n"
         "at_ms: the first row at which the maximum is reached.\n";
  // The legend explains only the kinds of rows printed above it.
  if (!stats.more.empty()) out << "NP: the same rule at P %.\n";
  if (stats.mean_short_sone) out << "mean: the short-term loudness in sones averaged over the rows.\n";
}

namespace {

std::string json_number_or_null(const std::optional<double>& v, int decimals)
{
  return v ? fixed_text(*v, decimals) : "null";
}

// A number the report printed, kept as its text; null when the report has none.
std::string json_report_number(const std::string& text) { return text.empty() ? "null" : text; }

}  // namespace

// Builds the JSON by hand, so each section is responsible for its own commas. Outside text passes
// through json_string for quoting.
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
    // The levels are written without quotes, as JSON numbers; read_level_value accepted them only
    // as digits with one decimal and an optional minus.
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
  // The times are null for an empty window, because first_ms and last_ms describe no row then.
  out << "  \"window\": {\"rows\": " << stats.rows << ", \"row_ms\": 1";
  if (stats.rows > 0) out << ", \"first_ms\": " << stats.first_ms << ", \"last_ms\": " << stats.last_ms;
  else out << ", \"first_ms\": null, \"last_ms\": null";
  out << "},\n";
  if (stats.rows == 0) out << "  \"note\": " << json_string(no_rows_text) << ",\n";
  out << "  \"maximum\": {";
  // The separator goes before each entry, so none trails after the last. Missing maxima become
  // null, which keeps all four keys present in both report forms.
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
  std::vector<std::pair<std::string, const std::array<std::optional<double>, column_count>*>> rows = {
      {"N5", &stats.n5}, {"N10", &stats.n10}};
  for (const auto& extra : stats.more) rows.push_back({percentile_name(extra.percent), &extra.value});
  // No comma follows the last percentile, since the mean after it is optional and brings its own.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    out << (k ? ",\n" : "") << "  \"" << rows[k].first << "\": {";
    for (std::size_t j = 0; j < 2; ++j) {
      const int col = percentile_columns[j];
      out << (j ? ", " : "") << "\"" << column_of(col).csv_name
          << "\": " << json_number_or_null((*rows[k].second)[static_cast<std::size_t>(col)], column_of(col).decimals);
    }
    out << "}";
  }
  // Either condition alone can hold: a fixed listing with extra percentiles has no mean and gets
  // null, while a request for just n5_percent has a mean but nothing in more.
  if (!stats.more.empty() || stats.mean_short_sone)
    out << ",\n  \"mean_short_term_sone\": " << json_number_or_null(stats.mean_short_sone, mean_decimals());
  out << "\n}\n";
}
