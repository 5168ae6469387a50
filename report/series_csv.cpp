/*
 * Reads a loudness time series in CSV into the record that read_report fills for the printed form.
 * The '#' lines and the column names come first and settle which columns must hold numbers; the
 * rows after them are appended to one vector per column. The first fault ends the reading and
 * leaves in the record what was read up to there. When the form is not known beforehand, the first
 * bytes are compared with the title and the stream is rewound before either reader gets it.
 */
#include "report/series_csv.h"

#include "report/format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

std::optional<report_error> fault(int line, std::string message) { return report_error{line, std::move(message)}; }

// A field as a number: the whole field, finite.
std::optional<double> number_of(const std::string& field)
{
  if (field.empty()) return std::nullopt;
  // strtod sets errno on a range error but does not clear it, so an ERANGE left from earlier would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  if (end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<std::string> fields_of(const std::string& line)
{
  // Starting with one field makes "a,,b" three fields and an empty line one. Quotes have no
  // meaning here.
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

}  // namespace

std::optional<report_error> read_series_csv(std::istream& in, kadmire_report& report)
{
  report = kadmire_report{};
  std::string line;
  int at = 0;
  bool header = false, first_row = true;
  long long previous_ms = 0;
  while (std::getline(in, line)) {
    ++at;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      if (at == 1 && line.rfind(series_csv_title, 0) != 0)
        return fault(at, "not a KADMIRE loudness time series (its first line does not begin \"" +
                             std::string(series_csv_title) + "\")");
      if (line.rfind("# input_file: ", 0) == 0) report.input_file = line.substr(14);
      else if (line.rfind("# report_form: ", 0) == 0 && line.substr(15) != "table") report.form = report_form::fixed_listing;
      if (!line.empty() && line[0] == '#') continue;
      std::string names;
      for (int c = 0; c < column_count; ++c) {
        if (c) names += ',';
        names += column_of(c).csv_name;
      }
      if (line != names) return fault(at, "the column names are not those of a loudness time series: " + quote_line(line));
      header = true;
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() != static_cast<std::size_t>(column_count))
      return fault(at, "a row of " + std::to_string(fields.size()) + " fields, not " + std::to_string(column_count) + ": " +
                           quote_line(line));
    const auto ms = number_of(fields[0]);
    // The bound keeps the cast to long long in range.
    if (!ms || *ms != std::floor(*ms) || std::abs(*ms) > 1e12) return fault(at, "the time is not a whole millisecond: " + quote_line(line));
    const auto t = static_cast<long long>(*ms);
    if (!first_row && t != previous_ms + 1)
      return fault(at, "the rows are not consecutive milliseconds (" + std::to_string(t) + " after " +
                           std::to_string(previous_ms) + ")");
    if (first_row) report.first_ms = static_cast<int>(t);
    first_row = false;
    previous_ms = t;
    for (int c = 1; c < column_count; ++c) {
      const auto v = number_of(fields[static_cast<std::size_t>(c)]);
      if (!v && report.has_column(c)) return fault(at, std::string("the ") + column_of(c).csv_name + " field is not a number: " + quote_line(line));
      // A field that the fixed listing may lack is stored as 0.0, so that each series gets one
      // entry per row and an index means the same millisecond in all of them.
      report.values[static_cast<std::size_t>(c - 1)].push_back(v ? *v : 0.0);
    }
  }
  if (in.bad()) return fault(0, "cannot read on");
  if (at == 0) return fault(0, "the input is empty");
  if (!header) return fault(0, "no column names: the time series ends before its rows");
  return std::nullopt;
}

std::optional<report_error> read_report_or_series(std::istream& in, kadmire_report& report)
{
  const std::string title = series_csv_title;
  std::string start(title.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  // A text shorter than the title sets the end and fail bits, and with fail set seekg would do
  // nothing.
  in.clear();
  in.seekg(0);
  if (!in) return fault(0, "cannot read the input from its start again (not a file)");
  return start == title ? read_series_csv(in, report) : read_report(in, report);
}
