// One file of a batch: read, calibrated, analysed through the library, written as its
// per-file CSV, and summed up in its summary row.
#pragma once

#include "apps/common/batch_run/file_list.h"
#include "apps/common/batch_run/settings.h"
#include "report/summary.h"
#include "kadmire/kadmire.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace batch {

// What every file of a batch shares: the options, the prefilters read once, and the text
// that tells whether an existing output was made with the same settings.
struct batch_setup {
  options opts;
  std::array<std::optional<kadmire::fir_filter>, 2> prefilters;
  std::string settings_key;
  // The settings as a summary records them (records::summary_notes::settings): NAME, VALUE.
  std::vector<std::pair<std::string, std::string>> summary_settings;
};

// Reads the prefilters the options name (prefilter_by_name), and makes the key.
// Throws kadmire::error for a coefficient file that is missing or unreadable.
batch_setup make_setup(const options& opts);

// The per-file CSV of a file.
std::filesystem::path output_path(const batch_setup& setup, const input_file& file);

// The interactive page of a file (with --html): its CSV's name with the extension .html.
std::filesystem::path page_path(const batch_setup& setup, const input_file& file);
// The page of the run's summary (with --html), which each file's page links back to:
// DIR/index.html, or a shard's DIR/summary-I-of-N.html.
std::filesystem::path index_page_path(const batch_setup& setup);

// The first output of a run that is one of its inputs (the same file by device and inode,
// report/same_file.h), as a message naming both: each file's CSV, with --html its page, and the
// run's own files (`run_outputs`: its summaries, index.html), each with what it is. Nothing
// when none is. Asked before anything is opened for writing: an output over an input would
// replace the recording (or summary) it is made from.
std::optional<std::string> output_over_input(const batch_setup& setup, const std::vector<input_file>& files,
                                             const std::vector<std::pair<std::filesystem::path, std::string>>& run_outputs);

// The row an earlier run left in the file's CSV, when that CSV is complete, newer than the
// file and made with the same settings; nothing otherwise (the file is analysed again).
std::optional<records::summary_row> previous_result(const batch_setup& setup, const input_file& file);

// Analyses one file with `threads` threads. progress receives the seconds of audio (at the
// input rate) analysed as the analysis goes. Every failure of the file is its row's error:
// nothing is thrown.
records::summary_row analyse_file(const batch_setup& setup, const input_file& file, int threads,
                         const std::function<void(double seconds)>& progress);

// The seconds of audio of a file, from its header (0 when it cannot be opened).
double audio_seconds(const input_file& file, const options& opts);

// What a run does with its files: each file's row taken back from an earlier run
// (previous_result), into rows (one per file), or the file left to analyse, with its seconds
// of audio (audio_seconds) for the scheduler and the progress.
struct run_plan {
  std::vector<std::size_t> to_analyse;  // the files to analyse, by their index, in order
  std::vector<double> lengths;          // the seconds of audio of each of them
  double total_seconds = 0;             // their sum
};
run_plan plan_run(const batch_setup& setup, const std::vector<input_file>& files, std::vector<records::summary_row>& rows);

}  // namespace batch
