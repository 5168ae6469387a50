/*
 * Writes the summary through output_file, the CSV first, so that a failure in the JSON lines
 * leaves the new CSV in place.
 */
#include "apps/common/batch_run/summary_files.h"

#include "apps/common/batch_run/output_file.h"

namespace batch {

std::filesystem::path json_lines_path(const std::filesystem::path& csv_path)
{
  // Works on a copy: "out/summary.csv" gives "out/summary.jsonl", and a name without an extension
  // gets one.
  return std::filesystem::path(csv_path).replace_extension(".jsonl");
}

void write_summary_files(const std::filesystem::path& csv_path, const records::summary_notes& notes,
                         const std::vector<records::summary_row>& rows, bool json)
{
  {
    output_file out(csv_path);
    records::write_summary_csv(out.stream(), notes, rows);
    out.commit();
  }
  if (json) {
    output_file out(json_lines_path(csv_path));
    records::write_summary_json_lines(out.stream(), rows, notes.extra_columns);
    out.commit();
  }
}

}  // namespace batch
