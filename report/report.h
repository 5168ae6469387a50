// Reading a KADMIRE report (the text the program prints on standard output) into a record.
#pragma once

#include "report/format.h"

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

// The two forms the program prints: the loudness table with its maxima, or (-4) the fixed
// listing of 200 short-term loudness levels.
enum class report_form { table, fixed_listing };

// The columns and their decimals (report/format.h).
const column_info& column_of(int col);

// Everything a report tells: the run's settings as printed before the table, and the
// table itself. Text items hold the report's own text; an empty text or an empty
// optional means the report does not print that item (the fixed listing prints neither
// the input name nor the levels).
struct kadmire_report {
  report_form form = report_form::table;
  std::optional<std::string> input_file;                 // "INPUT SIGNAL FILE:" line
  std::array<std::optional<int>, 2> calibration_db;      // left, right
  std::array<std::string, 2> peak_db, rms_db, active_db; // level report, dB re full-scale sine
  std::array<std::string, 2> filter_name;                // coefficient file; empty: not filtered
  std::array<std::vector<std::string>, 2> clipping_lines; // FIR overflow/underflow reports
  int first_ms = 0;                                      // time of the first row
  // One vector per column but the time (rows are consecutive milliseconds from first_ms);
  // index by column minus 1. In the fixed listing only short_phon_col is filled.
  std::array<std::vector<double>, column_count - 1> values;

  std::size_t row_count() const { return values[short_phon_col - 1].size(); }
  int last_ms() const { return first_ms + static_cast<int>(row_count()) - 1; }
  bool has_column(int col) const { return col == time_ms_col || form == report_form::table || col == short_phon_col; }
  const std::vector<double>& series(int col) const { return values[static_cast<std::size_t>(col - 1)]; }
};

// Why a text is not a readable report: the 1-based line that could not be read (0 when the
// fault is not tied to a line) and what was wrong with it.
struct report_error {
  int line = 0;
  std::string message;
};

// Reads a whole report from `in` into `report`. Lines the report form does not define are
// skipped before the table (verbose runs print many), but the table and everything after it
// must have the program's exact layout. Returns the first fault met, or nothing on success;
// a table with no rows is a valid report.
std::optional<report_error> read_report(std::istream& in, kadmire_report& report);

// A line of outside text made safe to quote in a message, in double quotes: control bytes
// and bytes that are not UTF-8 become '?', and a long line is cut to max_chars characters
// with "..." after it.
std::string quote_line(const std::string& line, std::size_t max_chars = 72);
