// Statistics of a report's loudness time series: maxima with their times, and the
// percentile loudness N5 and N10 of the short-term loudness.
#pragma once

#include "kadmire/kadmire.h"
#include "report/report.h"

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// The percentile rule of N5 and N10 is the library's (kadmire::exceeded_percentile): the
// report's statistics, kadmire-batch and the Python module all use that one.
using kadmire::exceeded_percentile;
using kadmire::exceeded_rank;

// The largest value of a series and the time of its first occurrence (ms).
struct series_maximum {
  double value = 0.0;
  int time_ms = 0;
};

// Statistics over the rows present in a report. Each entry is empty when the report has no
// rows or does not hold that column (the fixed listing holds the short-term phons only).
struct loudness_statistics {
  std::size_t rows = 0;
  int first_ms = 0;
  int last_ms = 0;
  std::array<std::optional<series_maximum>, column_count> maximum;  // short/long sone/phon columns
  std::array<std::optional<double>, column_count> n5, n10;          // short_sone_col, short_phon_col
  // Asked for beside N5 and N10 (kadmire-table --percentiles): more percentiles by the same
  // rule, and the mean of the short-term loudness in sones.
  struct percentile {
    int percent = 0;
    std::array<std::optional<double>, column_count> value;  // short_sone_col, short_phon_col
  };
  std::vector<percentile> more;
  std::optional<double> mean_short_sone;
};

// The percentiles computed by compute_statistics, and the columns they cover.
constexpr int n5_percent = 5;
constexpr int n10_percent = 10;

// more_percents (whole percents from 0 to 100) adds those percentiles, but for 5 and 10, which
// are always there, and the mean short-term loudness; none adds nothing.
loudness_statistics compute_statistics(const kadmire_report& report, std::span<const int> more_percents = {});

// A list of percents as --percentiles takes it, "P,..." of whole percents from 0 to 100, each
// once; nothing when the text is not such a list.
std::optional<std::vector<int>> parse_percent_list(const std::string& text);

// The statistics as a small aligned table, headed by `title` (the input file's name).
void write_statistics_text(std::ostream& out, const kadmire_report& report, const loudness_statistics& stats,
                           const std::string& title);

// The same as one JSON object, with the run's settings echoed from the report.
void write_statistics_json(std::ostream& out, const kadmire_report& report, const loudness_statistics& stats,
                           const std::string& title);

// The definition of N5 and N10 as both outputs state it.
std::string percentile_definition();
