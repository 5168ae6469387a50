// Final report of a run: the binaural loudness table with its maxima, or the fixed listing,
// printed frame by frame as the analysis hands the frames over, in the layout of report/format.h.
#pragma once

#include "kadmire/kadmire.h"
#include "report/format.h"

#include <array>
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
  // Short-term sones and phons, long-term sones and phons.
  std::array<double, 4> maxima_{maximum_floor, maximum_floor, maximum_floor, maximum_floor};
  std::vector<double> listing_;  // short-term phons of frames 400..599
};
