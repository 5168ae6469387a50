// The run after its settings: the input read once, its levels measured, its channels written
// as the working files, filtered and analysed piece by piece, then the report printed in its
// order (levels, filter lines, table). Memory does not grow with the input.
#pragma once

#include "apps/kadmire/options.h"
#include "kadmire/kadmire.h"

#include <cstdint>
#include <string>

// What the command line settled before the levels.
struct run_plan {
  std::string fir_path[2];       // the coefficient file of each channel filtered (do_fir)
  int sig_calib[2] = {0, 0};
  std::int64_t samples_needed = 0;  // by each channel for the frames asked for
  std::int64_t channel_samples = 0;
};

// The rest of the run from the levels on; input is at its first sample. Returns the exit status.
int run_single_pass(const run_settings& s, kadmire::wav_reader& input, const run_plan& plan);
