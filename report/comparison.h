// The page of two analyses side by side (before and after processing, two settings of a
// hearing aid, two mixes): over the milliseconds both have, each loudness series of A, of B and
// A minus B on one time axis, and, where both carry it, each ear's specific loudness of A, of B
// and A minus B as heat maps (the difference on a colour scale centred on zero). kadmire-table
// --compare, kadmire-batch --compare and the Python module's Result.compare all build it here.
#pragma once

#include "report/html_page.h"
#include "report/report.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One ear's specific loudness frame by frame: frames × (grid points) values in sones per Cam.
struct compared_pattern {
  std::string who;  // "left ear", "right ear"
  std::span<const double> values;
};

// One of the two analyses.
struct compared_analysis {
  std::string name;                 // what was analysed: the recording's name
  std::string source;               // where the analysis comes from, e.g. "report a.txt"
  std::int64_t first_ms = 0;        // time of the first frame
  std::vector<page_series> series;  // of both ears ("both ears"; others are left out), one length
  std::vector<std::string> warnings;
  // The specific loudness (none: no pattern), on the grid cams / hz.
  std::vector<double> cams, hz;
  std::string pattern_stage;
  std::vector<compared_pattern> patterns;
  // The patterns' values are per column of this many frames from first_ms, each the largest of
  // its frames (the heat map of a page, report/page_reader.h); 1: every frame's own.
  std::size_t pattern_frames_per_column = 1;
  // Why there is no pattern, when there is none (e.g. "a text report holds no specific loudness").
  std::string no_pattern_reason;
};

// The milliseconds both analyses have (first and last), or nothing when they share none.
struct shared_span {
  std::int64_t from_ms = 0, to_ms = 0;
};
std::optional<shared_span> shared_milliseconds(const compared_analysis& a, const compared_analysis& b);

// The page of a and b (who must share a millisecond): titled `title`, or "A: name compared
// with B: name" for none; its settings name both, the milliseconds compared and `version`
// (the writer's). The specific loudness is compared where both have it on one grid; otherwise
// the page says why the difference cannot be drawn. Patterns held in columns of many frames are
// compared column by column (the difference of the two largest values) where both have the same
// columns, with a note that says so. Throws std::invalid_argument when a and b
// share no millisecond.
recording_page comparison_page(const compared_analysis& a, const compared_analysis& b, const std::string& version,
                               const std::string& title = {});

// The loudness series of a report (both ears: it holds no other), each with its column's
// decimals: those of its page, and of its side of a comparison.
std::vector<page_series> series_of_report(const kadmire_report& report);

// The analysis of a report (or of the CSV of its series) read from `source` ("report x.txt").
compared_analysis analysis_of_report(const kadmire_report& report, const std::string& name, const std::string& source);
