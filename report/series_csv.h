// Reading back a loudness time series as CSV (what kadmire-table --csv and kadmire-batch write
// for each file) into the record of a report, so that whatever reads reports reads these too.
#pragma once

#include "report/report.h"

#include <istream>
#include <optional>

// The first line of every such CSV begins with this.
inline constexpr const char* series_csv_title = "# KADMIRE loudness time series";

// Reads a whole CSV: its '#' lines (the input_file line gives the input's name, the report_form
// line whether the table's columns or only the short-term loudness level are there), the column
// names, which must be the CSV's, and one row per millisecond, consecutive. Returns the first
// fault met (with its 1-based line), or nothing on success.
std::optional<report_error> read_series_csv(std::istream& in, kadmire_report& report);

// Reads a report or a CSV of its series, whichever the text is (by its first line), from a
// stream that can go back to its start (a file).
std::optional<report_error> read_report_or_series(std::istream& in, kadmire_report& report);
