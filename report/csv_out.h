// The loudness time series of a report as CSV, headed by # comment lines that echo the run.
#pragma once

#include "report/report.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The '#' lines of a per-file CSV before its column names, as a record that every writer
// fills: kadmire-table from a report (csv_header_of), kadmire-batch and kadmire-live from
// their run. Outside text (names, messages) is made printable when the lines are written.
struct csv_header {
  std::string title;                         // what the series is of: the input's name
  std::string version;                       // the version line: the writer and the library
  std::string input_file;
  std::string report_form = "table";
  // Left, right: the calibration levels in dB SPL (none where the report names none), written
  // with calibration_decimals decimals: a report's whole decibels as it prints them, a run's
  // calibration with two (as kadmire-batch and kadmire-live take it).
  std::array<std::optional<double>, 2> calibration_db;
  int calibration_decimals = 2;
  // Each channel's peak, RMS and active level as text; none where the levels close the file
  // instead (kadmire-live, which knows them at its end).
  struct levels_text {
    std::string peak_db, rms_db, active_db;
  };
  std::optional<std::array<levels_text, 2>> levels = std::array<levels_text, 2>{};
  std::array<std::string, 2> filter;         // each ear's coefficient file, or no_filter_text
  std::array<std::vector<std::string>, 2> clipping_lines;  // each prefilter's clipping lines
  std::string rows;                          // the count of rows and their times
  std::vector<std::string> notes;            // whole '#' lines of the writer's own, last
};

// The filter line of an ear without a prefilter.
inline constexpr const char* no_filter_text = "none (no filtering line in the report)";

// "# key: value" with value made printable (no line feed).
std::string csv_comment(const std::string& key, const std::string& value);

// The text of the input_rate_hz line: the rate, and how it was brought to 32000 Hz.
std::string input_rate_text(int rate_hz, bool resampled);
// The text of the input_channels line: the count, and which channel each ear hears when that
// is not simply the first two (picked: counted from 0; mono: one channel heard by both ears).
std::string input_channels_text(int channels, bool mono, const std::array<int, 2>& picked);

// The header lines of a report's CSV as kadmire-table writes them.
csv_header csv_header_of(const kadmire_report& report, const std::string& title);

// Writes the header's '#' lines and the column names.
void write_csv_header(std::ostream& out, const csv_header& header);

// Writes the # header block (title, version, input file, calibration, level report,
// filters and their clipping reports, row count), the column names, and one row per
// millisecond with each number as the report printed it. A column the report form does not
// hold (the fixed listing has short-term phons only) is left empty in every row. A report
// without rows gives the header block and the column names.
void write_csv(std::ostream& out, const kadmire_report& report, const std::string& title);
