// One file of a batch: read, calibrated, analysed through the library, written as its
// per-file CSV, and summed up in its summary row.
#pragma once

#include "apps/kadmire-batch/file_list.h"
#include "apps/kadmire-batch/options.h"
#include "apps/kadmire-batch/summary.h"
#include "kadmire/kadmire.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace batch {

// What every file of a batch shares: the options, the prefilters read once, and the text
// that tells whether an existing output was made with the same settings.
struct batch_setup {
  options opts;
  std::array<std::optional<kadmire::fir_filter>, 2> prefilters;
  std::string settings_key;
};

// Reads the prefilters the options name (locate_coefficient_file), and makes the key.
// Throws kadmire::error for a coefficient file that is missing or unreadable.
batch_setup make_setup(const options& opts);

// The per-file CSV of a file.
std::filesystem::path output_path(const batch_setup& setup, const input_file& file);

// The interactive page of a file (with --html): its CSV's name with the extension .html.
std::filesystem::path page_path(const batch_setup& setup, const input_file& file);

// The row an earlier run left in the file's CSV, when that CSV is complete, newer than the
// file and made with the same settings; nothing otherwise (the file is analysed again).
std::optional<summary_row> previous_result(const batch_setup& setup, const input_file& file);

// Analyses one file with `threads` threads. progress receives the seconds of audio (at the
// input rate) analysed as the analysis goes. Every failure of the file is its row's error:
// nothing is thrown.
summary_row analyse_file(const batch_setup& setup, const input_file& file, int threads,
                         const std::function<void(double seconds)>& progress);

// The seconds of audio of a file, from its header (0 when it cannot be opened).
double audio_seconds(const input_file& file, const options& opts);

}  // namespace batch
