// The loudness rows of one file written as they come, in the companion's CSV format, and their
// statistics, with nothing kept that grows with the file's length.
#pragma once

#include "kadmire/kadmire.h"
#include "report/ranked_values.h"
#include "report/report.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace records {

// Each frame becomes one row of kadmire-table's CSV (the time, then the six values with the
// decimals of the report's columns), written at once. The statistics are those kadmire-table
// computes from the printed rows: the maxima of the short-term and long-term loudness and the
// N5 and N10 of the short-term loudness (nearest rank on the rows sorted from the largest
// down). They are taken on the printed values, which is what the companion reads, and kept
// as counts of distinct printed values: memory is bounded by the range of the loudness, not
// by the length of the file.
class time_series_writer {
 public:
  explicit time_series_writer(std::ostream& rows) : rows_(rows) {}
  // full: every value written with nine significant digits ("%.9g") and the statistics taken on
  // the values as written (those of the percentiles are nearly all distinct, so they are kept
  // in an unnamed temporary file in spill_folder, ranked_values.h: memory does not grow with the
  // length there either; empty: the temporary folder); otherwise the report's decimals, as above.
  time_series_writer(std::ostream& rows, bool full, const std::filesystem::path& spill_folder = {});

  void add(const kadmire::frame& f);

  std::size_t rows() const { return count_; }
  // The largest printed value of a short-term or long-term column (short_sone_col ...), as
  // printed; empty before the first row.
  std::string maximum(int col) const;
  // The value at most `percent` % of the rows of short_sone_col or short_phon_col exceed, as
  // printed; empty before the first row.
  std::string exceeded(int col, int percent) const;
  // The mean of the rows of short_sone_col or short_phon_col (of the values the statistics are
  // taken on), with the column's decimals (nine significant digits when full); empty before
  // the first row.
  std::string mean(int col) const;

 private:
  struct column_state {
    bool any = false;
    double largest = 0;
    std::string largest_text;
    std::map<double, std::int64_t> counts;  // printed value -> rows (N5 and N10 columns only)
    double sum = 0;                         // of the values (N5 and N10 columns only)
  };

  std::ostream& rows_;
  bool full_ = false;
  std::array<std::unique_ptr<ranked_values>, ::column_count> values_{};  // full: the percentile columns' values
  std::size_t count_ = 0;
  std::array<column_state, ::column_count> columns_{};  // by the report's column (report/report.h)
  std::string line_;
};

}  // namespace records
