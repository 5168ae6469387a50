/*
 * Builds the page that sets two loudness analyses side by side, with A minus B beside them.
 * comparison_page first finds the milliseconds both analyses have, cuts the matching series to
 * that span and subtracts them value by value. It then does the same for the specific loudness of
 * each ear both hold, unless no_difference_reason finds an obstacle, which becomes a note on a
 * page that still has its curves. A loudness report enters by way of analysis_of_report, which
 * turns its columns into series and brings no specific loudness.
 */
#include "report/comparison.h"

#include "report/format.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

std::optional<shared_span> shared_milliseconds(const compared_analysis& a, const compared_analysis& b)
{
  const auto frames = [](const compared_analysis& x) -> std::int64_t {
    // The length of the first series stands for the whole analysis, one value per millisecond. The
    // other series are later cut by the same offsets, so they must be at least as long.
    return x.series.empty() ? 0 : static_cast<std::int64_t>(x.series.front().values.size());
  };
  if (frames(a) == 0 || frames(b) == 0) return std::nullopt;
  const std::int64_t from = std::max(a.first_ms, b.first_ms);
  // Both ends are inclusive. With 100 values from 0 ms in A and 100 from 40 ms in B the span is 40
  // to 99; were B to start at 100 ms, to would be 99 and from 100, and nothing is shared.
  const std::int64_t to = std::min(a.first_ms + frames(a), b.first_ms + frames(b)) - 1;
  if (to < from) return std::nullopt;
  return shared_span{from, to};
}

namespace {

// The pointer refers into x.patterns and is null when x holds nothing for that ear.
const compared_pattern* pattern_of(const compared_analysis& x, const std::string& who)
{
  for (const compared_pattern& p : x.patterns)
    if (p.who == who) return &p;
  return nullptr;
}

// Why the difference of the specific loudness cannot be drawn, or nothing when it can.
std::string no_difference_reason(const compared_analysis& a, const compared_analysis& b, std::size_t frames_a,
                                 std::size_t frames_b)
{
  for (const auto* x : {&a, &b})
    if (x->patterns.empty() || x->cams.empty())
      return std::string(x == &a ? "A" : "B") + " (" + x->source + ") holds no specific loudness" +
             (x->no_pattern_reason.empty() ? "" : ": " + x->no_pattern_reason);
  if (a.cams != b.cams) return "A and B hold their specific loudness on different grids";
  // Columns of one frame may start at different times, since they can be lined up by whole
  // milliseconds. Wider columns cannot be split again, so both analyses must have the same width
  // and the same first millisecond.
  if (a.pattern_frames_per_column != b.pattern_frames_per_column ||
      (a.pattern_frames_per_column > 1 && a.first_ms != b.first_ms))
    return "A's and B's heat maps have different columns (of " + std::to_string(a.pattern_frames_per_column) + " and " +
           std::to_string(b.pattern_frames_per_column) + " ms" + (a.first_ms != b.first_ms ? ", from other times" : "") + ")";
  for (const auto* x : {&a, &b}) {
    const std::size_t run = x->pattern_frames_per_column;
    // Rounded up, because the last column may be partly filled: 1050 frames in columns of 100 make
    // 11. A length that disagrees is an error of the caller and throws instead of becoming a note;
    // the check also keeps the subspans taken in comparison_page within the values.
    const std::size_t columns = ((x == &a ? frames_a : frames_b) + run - 1) / run;
    for (const compared_pattern& p : x->patterns)
      if (p.values.size() != columns * x->cams.size()) throw std::invalid_argument("a pattern of another length than its series");
  }
  return {};
}

}  // namespace

recording_page comparison_page(const compared_analysis& a, const compared_analysis& b, const std::string& version,
                               const std::string& title)
{
  const std::optional<shared_span> span = shared_milliseconds(a, b);
  if (!span) throw std::invalid_argument("the two analyses share no millisecond: there is nothing to compare");
  const auto n = static_cast<std::size_t>(span->to_ms - span->from_ms + 1);
  // The span starts at the later of the two beginnings, so at least one of these offsets is zero.
  // With A from 0 ms and B from 40 ms, skip_a is 40 and skip_b is 0.
  const auto skip_a = static_cast<std::size_t>(span->from_ms - a.first_ms);
  const auto skip_b = static_cast<std::size_t>(span->from_ms - b.first_ms);

  recording_page page;
  page.title = title.empty() ? "A: " + a.name + " compared with B: " + b.name : title;
  page.settings = {{"A", a.name + " (" + a.source + ")"},
                   {"B", b.name + " (" + b.source + ")"},
                   {"compared", std::to_string(span->from_ms) + " ms to " + std::to_string(span->to_ms) +
                                    " ms, the milliseconds both have"},
                   {"version", version}};
  for (const std::string& w : a.warnings) page.warnings.push_back("A: " + w);
  for (const std::string& w : b.warnings) page.warnings.push_back("B: " + w);
  page.first_ms = span->from_ms;
  // Each series of both ears that both have, in A's order: A, B, and A minus B.
  for (const page_series& sa : a.series) {
    if (sa.who != "both ears") continue;
    // Kind and unit must both agree, so sones are never subtracted from phons. A series without a
    // partner in B is left out of the page.
    const auto sb = std::find_if(b.series.begin(), b.series.end(), [&](const page_series& s) {
      return s.who == "both ears" && s.kind == sa.kind && s.unit == sa.unit;
    });
    if (sb == b.series.end()) continue;
    std::vector<double> va(sa.values.begin() + static_cast<std::ptrdiff_t>(skip_a),
                           sa.values.begin() + static_cast<std::ptrdiff_t>(skip_a + n));
    std::vector<double> vb(sb->values.begin() + static_cast<std::ptrdiff_t>(skip_b),
                           sb->values.begin() + static_cast<std::ptrdiff_t>(skip_b + n));
    std::vector<double> difference(n);
    // The difference has to be formed here, before va and vb are moved into the page below.
    for (std::size_t i = 0; i < n; ++i) difference[i] = va[i] - vb[i];
    const int decimals = std::max(sa.decimals, sb->decimals);
    page.series.push_back({sa.kind, "A", sa.unit, decimals, std::move(va)});
    page.series.push_back({sa.kind, "B", sa.unit, decimals, std::move(vb)});
    page.series.push_back({sa.kind, "A minus B", sa.unit, decimals, std::move(difference)});
  }

  const std::size_t frames_a = a.series.empty() ? 0 : a.series.front().values.size();
  const std::size_t frames_b = b.series.empty() ? 0 : b.series.front().values.size();
  // An empty string means that the difference can be drawn. Otherwise the page is returned with
  // its curves and the reason, and without heat maps.
  page.patterns_note = no_difference_reason(a, b, frames_a, frames_b);
  if (!page.patterns_note.empty()) {
    page.patterns_note = "The difference of the specific loudness cannot be drawn: " + page.patterns_note + ".";
    return page;
  }
  const std::size_t points = a.cams.size();
  page.cams = a.cams;
  page.hz = a.hz;
  page.pattern_stage = a.pattern_stage == b.pattern_stage ? a.pattern_stage : "A " + a.pattern_stage + ", B " + b.pattern_stage;
  // Columns of many frames (two pages' heat maps, from one time) are taken as they are: each
  // column of A minus B the difference of the two largest values.
  const std::size_t run = a.pattern_frames_per_column;
  page.frames_per_column = run > 1 ? run : pattern_frames_per_column(n);
  if (run > 1)
    page.patterns_note = "Each column of A minus B is the difference of A's and B's largest values over its " +
                         std::to_string(run) + " ms, as their pages hold them.";
  // When run is above 1 both analyses start together, so the skips are zero and columns are
  // counted from the beginning: 250 shared frames in columns of 100 give 3 steps. Otherwise each
  // step is one millisecond.
  const std::size_t steps = run > 1 ? (n + run - 1) / run : n;
  std::vector<page_pattern> differences;
  for (const compared_pattern& pa : a.patterns) {
    const compared_pattern* pb = pattern_of(b, pa.who);
    if (!pb) continue;
    page_pattern ca{"A, " + pa.who, {}}, cb{"B, " + pa.who, {}}, cd{"A minus B, " + pa.who, {}, true};
    std::vector<double> d(points);
    for (std::size_t f = 0; f < steps; ++f) {
      // The values lie frame after frame, with points values in each. With 150 points, skip_a at
      // 40 and f at 2, the frame starts at value 42 * 150 = 6300.
      const std::span<const double> xa = pa.values.subspan((run > 1 ? f : skip_a + f) * points, points);
      const std::span<const double> xb = pb->values.subspan((run > 1 ? f : skip_b + f) * points, points);
      for (std::size_t i = 0; i < points; ++i) d[i] = xa[i] - xb[i];
      // A frame, or a column of frames that stands for its first frame.
      const std::size_t frame = run > 1 ? f * run : f;
      add_pattern_frame(ca.columns, frame, xa, page.frames_per_column);
      add_pattern_frame(cb.columns, frame, xb, page.frames_per_column);
      add_difference_frame(cd.columns, frame, d, page.frames_per_column);
    }
    // Differences are gathered apart so that they can go in front of all the others at the end.
    // For two ears the final order is both differences, then A and B of the first ear, then A and
    // B of the second.
    differences.push_back(std::move(cd));
    page.patterns.push_back(std::move(ca));
    page.patterns.push_back(std::move(cb));
  }
  // Both analyses hold patterns, but under no common name. The note set here replaces the one on
  // wide columns, which would describe heat maps the page does not have.
  if (differences.empty()) {
    page.patterns.clear();
    page.frames_per_column = 1;
    page.patterns_note = "The difference of the specific loudness cannot be drawn: A and B hold it for no ear in common.";
    return page;
  }
  // The differences first: the heat map a comparison opens with.
  page.patterns.insert(page.patterns.begin(), std::make_move_iterator(differences.begin()),
                       std::make_move_iterator(differences.end()));
  return page;
}

std::vector<page_series> series_of_report(const kadmire_report& report)
{
  std::vector<page_series> series;
  // The table is indexed by the column number itself, so a column that is added or renumbered
  // needs its entry changed here too.
  const char* kinds[] = {"", "instantaneous", "instantaneous", "short-term", "short-term", "long-term", "long-term"};
  for (int col = inst_sone_col; col <= long_phon_col; ++col) {
    // A column the report lacks yields no series, and comparison_page then finds no partner for it
    // and drops that kind from the comparison.
    if (!report.has_column(col)) continue;
    const bool sones = col == inst_sone_col || col == short_sone_col || col == long_sone_col;
    series.push_back({kinds[col], "both ears", sones ? "sone" : "phon", column_of(col).decimals, report.series(col)});
  }
  return series;
}

compared_analysis analysis_of_report(const kadmire_report& report, const std::string& name, const std::string& source)
{
  compared_analysis x;
  x.name = name;
  x.source = source;
  x.first_ms = report.first_ms;
  x.series = series_of_report(report);
  // The patterns are left unfilled, so no_difference_reason stops at its first check and appends
  // this text after the name of the source. It must therefore read on after a colon and carry no
  // full stop, which comparison_page adds.
  x.no_pattern_reason = "neither a report nor the CSV of its series carries it";
  return x;
}
