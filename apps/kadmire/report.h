// Final report of a run: the binaural loudness table with its maxima, or the fixed listing,
// printed frame by frame as the analysis hands the frames over.
#pragma once

#include "kadmire/kadmire.h"
#include "model/temporal.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

// The table prints frames begin_time.. (a negative begin_time starts at frame 0) as rows of ms,
// sones and phons, then the maxima of the short-term and long-term loudness over the printed
// rows (-100 when none). With fixed_listing it prints instead a count line and the short-term
// phons of frames 400..599, those the run has (the count says how many lines follow).
class report_printer {
 public:
  // The report goes to out (standard output unless given).
  report_printer(int begin_time, int fixed_listing, std::FILE* out = stdout)
      : begin_time_(begin_time), fixed_listing_(fixed_listing != 0), out_(out)
  {
  }
  // Frames in order from frame 0.
  void add(const kadmire::frame& f);
  void finish();

 private:
  void print_heading();

  int begin_time_;
  bool fixed_listing_;
  std::FILE* out_;
  bool heading_printed_ = false;
  double max_avg1_sones_ = -100.0, max_avg1_phons_ = -100.0, max_avg2_sones_ = -100.0, max_avg2_phons_ = -100.0;
  std::vector<double> listing_;  // short-term phons of frames 400..599
};

// Hands the binaural series of a whole run to the report: frames 0..nframes-2, those a run of
// nframes frames smooths and reports.
void add_time_series(report_printer& report, const time_series& ts, int64_t nframes);

// The levels of each channel (peak, RMS, active level) and the calibration levels the loudness
// uses, the lines above the loudness table.
void print_signal_levels(const std::array<kadmire::channel_levels, 2>& levels, const int sig_calib[2]);
