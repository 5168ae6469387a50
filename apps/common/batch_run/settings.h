// The settings of a batch run: what kadmire-batch's command line and Python's analyse_files
// both fill.
#pragma once

#include "kadmire/kadmire.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace batch {

enum class level_kind { rms, p56 };

struct options {
  std::vector<std::string> inputs;              // files and folders
  std::string out_dir = ".";
  bool json = false;
  bool html = false;                            // --html: a page per file and DIR/index.html
  bool embed_audio = false;                     // --embed-audio: each page holds its recording
  std::optional<std::array<double, 2>> calibration;  // --calibration L,R
  std::optional<double> present_at_db;               // --present-at DB
  level_kind present_by = level_kind::rms;           // --by rms|p56
  std::optional<std::array<int, 2>> channels;        // --channels L,R, counted from 0 here
  std::array<std::string, 2> filters{std::string(kadmire::default_prefilter_name),
                                     std::string(kadmire::default_prefilter_name)};  // --filters L,R; "none": unfiltered
  double discard_db = kadmire::default_discard_db;                                  // --discard-db DB, as -x of kadmire
  bool report_digits = false;                        // --digits report: the report's decimals (else full)
  std::vector<int> percentiles;                      // --percentiles P,...: each from 0 to 100, once
  bool lufs = true;                                  // the broadcast loudness (--no-lufs: left out)
  bool accept_damaged = false;                       // --accept-damaged: a damaged file's row "damaged"
  bool force = false;
  bool quiet = false;
  int threads = 0;                                   // --threads N; 0: every usable processor
  std::optional<std::array<int, 2>> shard;           // --shard I/N: I (from 1) and N
  // --merge OUT SUMMARY...
  std::optional<std::string> merge_out;
  std::vector<std::string> merge_inputs;
  bool help = false, version = false;
};

}  // namespace batch
