// The specific loudness a recording's page holds (its heat maps), read back from the page's own
// data: kadmire-batch --compare sets the heat maps of two runs' pages side by side, since the
// runs' CSVs hold the loudness series only.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

struct page_heat_maps {
  std::int64_t first_ms = 0;        // time of the page's first frame
  std::size_t frames = 0;           // the page's frames
  std::string stage;                // e.g. "after the inhibition by the other ear"
  std::vector<double> cams, hz;     // the grid
  std::size_t frames_per_column = 1;
  // Each ear ("left ear", "right ear"): columns × grid points, each the largest value of its
  // column's frames (every frame's own value for one frame a column).
  struct ear {
    std::string who;
    std::vector<double> columns;
  };
  std::vector<ear> ears;
};

// Reads the heat maps of a page written by write_recording_page (report/html_page.h); nothing,
// with `why` set, for a page without them (a page of a text report), a page that is not one of
// these, or one this build cannot unpack (a compressed page without zlib).
std::optional<page_heat_maps> read_page_heat_maps(std::istream& in, std::string& why);
