// The loudness time series of a report as CSV, headed by # comment lines that echo the run.
#pragma once

#include "report/report.h"

#include <ostream>
#include <string>

// Writes the # header block (title, version, input file, calibration, level report,
// filters and their clipping reports, row count), the column names, and one row per
// millisecond with each number as the report printed it. A column the report form does not
// hold (the fixed listing has short-term phons only) is left empty in every row. A report
// without rows gives the header block and the column names.
void write_csv(std::ostream& out, const kadmire_report& report, const std::string& title);
