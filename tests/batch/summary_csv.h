// Reading what kadmire-batch writes, for the batch tests: the fields of a CSV line and the rows
// of a summary by file.
#pragma once

#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace batch_test {

using record = std::map<std::string, std::string>;

// The fields of one CSV line: comma-separated, a field in double quotes may hold commas and
// doubled quotes.
inline std::vector<std::string> split_csv(const std::string& line)
{
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The rows of a summary (no field here spans lines), by file; the # lines before the header are
// passed over, and every row must have as many fields as the header has columns.
inline std::map<std::string, record> read_summary(const std::string& path)
{
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
  }
  const std::vector<std::string> columns = split_csv(line);
  std::map<std::string, record> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split_csv(line);
    EXPECT_EQ(fields.size(), columns.size()) << path << ": " << line;
    record r;
    for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) r[columns[i]] = fields[i];
    rows[r["file"]] = r;
  }
  return rows;
}

}  // namespace batch_test
