// A batch's summary as files: summary.csv (or a shard's, or --merge's OUT) and, with --json,
// the same rows as JSON lines beside it (its name with the extension .jsonl), each written
// whole or not at all.
#pragma once

#include "report/summary.h"

#include <filesystem>
#include <vector>

namespace batch {

// The JSON lines' file of a summary: csv_path with the extension .jsonl.
std::filesystem::path json_lines_path(const std::filesystem::path& csv_path);

// Writes the summary's CSV, and with json its JSON lines; throws failure (output_file.h).
void write_summary_files(const std::filesystem::path& csv_path, const records::summary_notes& notes,
                         const std::vector<records::summary_row>& rows, bool json);

}  // namespace batch
