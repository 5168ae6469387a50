// What kadmire-live shows: the refreshed display on a terminal, plain lines elsewhere, JSON
// lines for other programs, and the summary at the end.
#pragma once

#include "apps/kadmire-live/meter.h"

#include <chrono>
#include <string>

namespace live {

struct display_context {
  std::string source;      // the source's name
  int rate_hz = 0;
  std::array<int, 2> picked{0, 1};
  std::array<double, 2> calibration_db{kadmire::default_calibration_db, kadmire::default_calibration_db};
  bool default_calibration = true;
  std::array<double, 2> bar_range_phon{0.0, 120.0};  // the phons at the ends of the bars
};

// The narrowest terminal the display is laid out for; narrower ones get its lines cut.
inline constexpr int narrowest_display = 60;

// The time between two refreshes of the display, which are also the JSON lines and the
// updates of the live page.
inline constexpr std::chrono::milliseconds refresh_every{100};

// The lines of one refresh of the terminal display (no escape codes; the caller places them),
// each shorter than `columns` (the terminal's width), so that none wraps: the less important
// words go first as the terminal narrows, down to narrowest_display columns, and the bars
// take the width left over. `reset_key`: the r key resets the statistics (the display says so).
std::vector<std::string> display_lines(const display_context& c, const meter_view& v, int columns = 80, bool reset_key = false);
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
