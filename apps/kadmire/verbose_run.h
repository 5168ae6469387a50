// Verbose mode (-v): the run with every diagnostic line of the stages, each channel analysed
// whole by the plain model, left then right, so that its lines keep their order. Memory grows
// with the input here only.
#pragma once

#include "apps/kadmire/options.h"
#include "apps/kadmire/working_file.h"
#include "kadmire/kadmire.h"

#include <cstdint>
#include <string>

// The lines of the time constants, printed before the input is opened.
void print_time_constants();

// What the common part of the run settled before the levels.
struct verbose_inputs {
  std::string fir_path[2];
  int sig_calib[2] = {0, 0};
  std::int64_t nframes = 0;         // the frames the run asks for
  std::int64_t samples_needed = 0;  // by each channel for them
  std::int64_t channel_samples = 0;
  bool long_enough = true;          // the input holds the samples of those frames
};

// Reads the stereo samples of input (frames of them) in pieces and writes the left and right
// samples as "mono_left.wav" and "mono_right.wav", each behind a header that states exactly the
// bytes following it, committed into place; out[ch] stays open on them. A file that cannot be
// created ends the run with status 0; a short read or a failed write with 1.
void split_channels(kadmire::wav_reader& input, std::int64_t frames, channel_file out[2]);

// The rest of a verbose run from the levels on; returns the exit status.
int run_verbose(const run_settings& s, const verbose_inputs& in);
