// What kadmire-live shows: the refreshed display on a terminal, plain lines elsewhere, JSON
// lines for other programs, and the summary at the end.
#pragma once

#include "apps/kadmire-live/meter.h"

#include <string>

namespace live {

struct display_context {
  std::string source;      // the source's name
  int rate_hz = 0;
  std::array<int, 2> picked{0, 1};
  std::array<double, 2> calibration_db{kadmire::default_calibration_db, kadmire::default_calibration_db};
  bool default_calibration = true;
};

// The lines of one refresh of the terminal display (no escape codes; the caller places them).
std::vector<std::string> display_lines(const display_context& c, const meter_view& v);
// One line of the plain display (standard output not a terminal).
std::string plain_line(const display_context& c, const meter_view& v);
// One JSON object on one line (the summary's has "summary": true and the end).
std::string json_line(const display_context& c, const meter_view& v, bool summary);
// The line that says a run clips, and where: each ear's samples clipped by the conversion to
// 16 bits and by its prefilter (shown once any sample has clipped).
std::string clipping_text(const meter_view& v);
// The summary's lines.
std::string summary_text(const display_context& c, const meter_view& v);

}  // namespace live
