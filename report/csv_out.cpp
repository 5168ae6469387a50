// The loudness time series of a report as CSV.
#include "report/csv_out.h"

#include "report/text_out.h"

#include <cstdio>

namespace {

// "# key: value", with outside text made printable so that it cannot end the comment.
void comment(std::ostream& out, const std::string& key, const std::string& value)
{
  // Only the value is made printable; the key goes out as it is, so callers build it from fixed
  // words.
  out << "# " << key << ": " << printable_text(value) << "\n";
}

std::string or_absent(const std::string& text) { return text.empty() ? "not in the report" : text; }

}  // namespace

// Write failures are not reported from here: they stay in the state of out, which the caller has
// to check after the last row.
void write_csv(std::ostream& out, const kadmire_report& report, const std::string& title)
{
  const char* side[2] = {"left", "right"};
  out << "# KADMIRE loudness time series of " << printable_text(title) << ", one row per millisecond\n";
  comment(out, "version", std::string("kadmire-table ") + kadmire_version() + ", built with kadmire " +
                              kadmire_version() + " (the report itself names no version)");
  comment(out, "input_file", report.input_file ? *report.input_file : "not in the report");
  comment(out, "report_form", report.form == report_form::table
                                  ? "table"
                                  : "fixed listing (-4): short-term loudness level only, other columns empty");
  for (int ch = 0; ch < 2; ++ch) {
    const auto& c = report.calibration_db[static_cast<std::size_t>(ch)];
    comment(out, std::string("calibration_") + side[ch] + "_db", c ? std::to_string(*c) : "not in the report");
  }
  out << "# levels in dB relative to a full-scale sinusoid, without the calibration"
         " (active level: ITU-T P.56):\n";
  for (int ch = 0; ch < 2; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    // The keys are put together from the side and the measure, as in "left_peak_db". The level is
    // a text taken from the report, so its digits are not rounded again.
    comment(out, std::string(side[ch]) + "_peak_db", or_absent(report.peak_db[i]));
    comment(out, std::string(side[ch]) + "_rms_db", or_absent(report.rms_db[i]));
    comment(out, std::string(side[ch]) + "_active_db", or_absent(report.active_db[i]));
  }
  for (int ch = 0; ch < 2; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    comment(out, std::string("filter_") + side[ch],
            report.filter_name[i].empty() ? "none (no filtering line in the report)" : report.filter_name[i]);
    // A channel with several clipping lines repeats the same key, and one without them adds no
    // line at all.
    for (const auto& line : report.clipping_lines[i]) comment(out, std::string("fir_clipping_") + side[ch], line);
  }
  // A report without rows has no last millisecond to name, so the range is written only in the
  // other branch.
  if (report.row_count() == 0) {
    comment(out, "rows", "0 (the report has no rows: the input is too short, or -b starts at or past its end)");
  } else {
    comment(out, "rows", std::to_string(report.row_count()) + ", " + std::to_string(report.first_ms) + " ms to " +
                             std::to_string(report.last_ms()) + " ms");
  }
  out << "# short_term is the report's \"average 1\", long_term its \"average 2\"; sone: loudness, "
         "phon: loudness level\n";

  for (int col = 0; col < column_count; ++col) out << (col ? "," : "") << column_of(col).csv_name;
  out << "\n";
  std::string row;
  char buf[64];
  for (std::size_t r = 0; r < report.row_count(); ++r) {
    // The time is counted from the row's index, not read from a series: with first_ms 400, row 2
    // is 402. That is why the loop below starts at column 1.
    row.assign(std::to_string(report.first_ms + static_cast<int>(r)));
    for (int col = 1; col < column_count; ++col) {
      row += ',';
      // The comma is already in the row, so an absent column still holds its place. A fixed
      // listing's row reads "400,,,,62.50,,", with six commas like a full one.
      if (!report.has_column(col)) continue;
      // The decimals are those of the column in the report, so 62.5 in a column of two decimals is
      // written 62.50 again.
      std::snprintf(buf, sizeof buf, "%.*f", column_of(col).decimals, report.series(col)[r]);
      row += buf;
    }
    row += '\n';
    out << row;
  }
}
