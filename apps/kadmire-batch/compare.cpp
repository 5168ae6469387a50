#include "apps/kadmire-batch/compare.h"

#include "apps/common/batch_run/file_list.h"
#include "apps/common/batch_run/output_file.h"
#include "kadmire/kadmire.h"
#include "report/comparison.h"
#include "report/html_page.h"
#include "report/page_reader.h"
#include "report/same_file.h"
#include "report/series_csv.h"
#include "report/summary.h"
#include "report/text_out.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace batch {
namespace {

constexpr int status_ok = 0, status_failed = 1, status_usage = 2;

// One file of a run: its summary row and the name it is matched by.
struct run_file {
  records::summary_row row;
  std::string csv;  // its per-file CSV, relative to the run's folder
  std::string key;  // the CSV's name below the folder the run's files share, without ".csv"
};

// The figures the index compares, in its order: (summary column, heading).
const std::pair<const char*, const char*> compared_figures[] = {
    {"max_short_term_sone", "max short-term (sones)"}, {"n5_sone", "N5 (sones)"}, {"n10_sone", "N10 (sones)"},
    {"max_long_term_sone", "max long-term (sones)"},   {"max_short_term_phon", "max short-term (phons)"},
    {"n5_phon", "N5 (phons)"},                         {"n10_phon", "N10 (phons)"},
    {"max_long_term_phon", "max long-term (phons)"}};
// The figures in sones are the index's first columns; those in phons behind "more columns".
constexpr std::size_t first_figures = 4;

const std::string* field_named(const records::summary_row& row, std::string_view name)
{
  for (std::size_t i = 0; i < records::summary_column_count; ++i)
    if (records::summary_columns[i].name == name) return &row.field(i);
  return nullptr;
}

// Reads DIR/summary.csv into files (matched by name below the folder all its files share), or
// says why it cannot.
std::optional<std::string> read_run(const std::string& dir, std::vector<run_file>& files)
{
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "\"" + printable_text(dir) + "\" does not exist";
  if (!fs::is_directory(dir, ec)) return "\"" + printable_text(dir) + "\" is not a folder (the --out folder of a run)";
  const fs::path summary = fs::path(dir) / "summary.csv";
  std::ifstream in(summary, std::ios::binary);
  if (!in)
    return "\"" + printable_text(dir) + "\" holds no summary.csv: it is not the --out folder of a kadmire-batch run (shards "
           "are joined with --merge first)";
  records::summary_notes notes;
  std::vector<records::summary_row> rows;
  if (const auto fault = records::read_summary_csv(in, notes, rows))
    return "\"" + printable_text(summary.string()) + "\": " + *fault;
  for (records::summary_row& row : rows) {
    const std::string csv = output_name_of(row.file());
    files.push_back({std::move(row), csv, csv.substr(0, csv.size() - 4)});
  }
  // The folder every file is in (by whole names), left out of the names they are matched by,
  // so that the files of "before/" meet those of "after/".
  if (files.empty()) return std::nullopt;
  std::vector<std::string> shared;
  for (const fs::path& part : fs::path(files.front().key).parent_path()) shared.push_back(part.string());
  for (const run_file& f : files) {
    std::size_t n = 0;
    for (const fs::path& part : fs::path(f.key).parent_path()) {
      if (n >= shared.size() || shared[n] != part.string()) break;
      ++n;
    }
    shared.resize(n);
  }
  for (run_file& f : files) {
    fs::path rest;
    std::size_t n = 0;
    for (const fs::path& part : fs::path(f.key)) {
      if (n++ < shared.size()) continue;
      rest /= part;
    }
    f.key = rest.generic_string();
  }
  return std::nullopt;
}

std::string difference_text(const std::string& a, const std::string& b)
{
  if (a.empty() || b.empty()) return "";
  return formatted("%.9g", std::strtod(a.c_str(), nullptr) - std::strtod(b.c_str(), nullptr));
}

// The analysis of one side of a pair from its per-file CSV, with the specific loudness of its
// page where the run wrote pages (--html), or why it cannot be read. `maps` holds the page's
// heat maps that the analysis points into.
std::optional<std::string> read_side(const std::string& dir, const run_file& f, const std::string& side,
                                     compared_analysis& out, std::optional<page_heat_maps>& maps)
{
  const fs::path csv = fs::path(dir) / f.csv;
  std::ifstream in(csv, std::ios::binary);
  if (!in) return side + "'s CSV " + printable_text(csv.string()) + " cannot be read";
  kadmire_report report;
  if (const auto fault = read_series_csv(in, report))
    return side + "'s CSV " + printable_text(csv.string()) + (fault->line > 0 ? ", line " + std::to_string(fault->line) : "") +
           ": " + fault->message;
  if (report.row_count() == 0) return side + "'s CSV " + printable_text(csv.string()) + " has no rows";
  out = analysis_of_report(report, f.row.file(), "the CSV " + printable_text(csv.string()));
  out.warnings = records::summary_warnings(f.row.fields);
  // The specific loudness is in the file's page, when its run wrote one.
  const fs::path page = fs::path(csv).replace_extension(".html");
  std::ifstream page_in(page, std::ios::binary);
  if (!page_in) {
    out.no_pattern_reason = "its run wrote no pages (--html), and a run's CSVs hold the loudness series only";
    return std::nullopt;
  }
  std::string why;
  maps = read_page_heat_maps(page_in, why);
  if (!maps || maps->first_ms != report.first_ms || maps->frames != report.row_count()) {
    out.no_pattern_reason = "its page " + printable_text(page.string()) + (maps ? " is of other frames than its CSV" : ": " + why);
    maps.reset();
    return std::nullopt;
  }
  out.cams = maps->cams;
  out.hz = maps->hz;
  out.pattern_stage = maps->stage;
  out.pattern_frames_per_column = maps->frames_per_column;
  for (const page_heat_maps::ear& e : maps->ears) out.patterns.push_back({e.who, e.columns});
  out.source += " and its page";
  return std::nullopt;
}

}  // namespace

int compare_runs(const compare_request& request)
{
  const auto& dirs = request.folders;
  // The pages over either run's outputs are refused before anything is read: OUT must be a
  // folder of its own.
  for (const std::string& dir : dirs)
    if (request.out == dir || same_file(request.out, dir)) {
      std::fprintf(stderr, "kadmire-batch: --compare: \"%s\" is the run \"%s\" itself: choose another folder for "
                           "the pages; nothing written\n", printable_text(request.out).c_str(), printable_text(dir).c_str());
      return status_usage;
    }
  std::array<std::vector<run_file>, 2> runs;
  for (std::size_t k = 0; k < 2; ++k)
    if (const auto why = read_run(dirs[k], runs[k])) {
      std::fprintf(stderr, "kadmire-batch: --compare: %s\n", why->c_str());
      return status_failed;
    }
  // Every file of both runs (summaries, CSVs, their pages) that a page could be written over.
  file_identities inputs;
  for (std::size_t k = 0; k < 2; ++k) {
    inputs.add((fs::path(dirs[k]) / "summary.csv").string());
    inputs.add((fs::path(dirs[k]) / "index.html").string());
    for (const run_file& f : runs[k]) {
      inputs.add((fs::path(dirs[k]) / f.csv).string());
      inputs.add((fs::path(dirs[k]) / f.csv).replace_extension(".html").string());
    }
  }

  // The pairs, by name: each file of A with the file of B of its name.
  std::map<std::string, std::array<const run_file*, 2>> pairs;
  for (std::size_t k = 0; k < 2; ++k)
    for (const run_file& f : runs[k]) pairs[f.key][k] = &f;

  corpus_page index;
  index.title = "A: " + printable_text(dirs[0]) + " compared with B: " + printable_text(dirs[1]);
  index.columns = {"file", "status", "error"};
  for (const auto& [name, heading] : compared_figures)
    for (const char* side : {"a_", "b_", "a_minus_b_"}) index.columns.push_back(side + std::string(name));
  index.headings = {"file", "status", "error"};
  for (const auto& [name, heading] : compared_figures)
    for (const char* side : {", A", ", B", ", A minus B"}) index.headings.push_back(heading + std::string(side));
  index.first_columns = {"file", "status"};
  index.unmatched_statuses = {"only in A", "only in B"};
  for (std::size_t i = 0; i < first_figures; ++i)
    for (const char* side : {"a_", "b_", "a_minus_b_"}) index.first_columns.push_back(side + std::string(compared_figures[i].first));

  const fs::path out_dir(request.out);
  const fs::path index_path = out_dir / "index.html";
  if (const auto input = inputs.find(index_path.string())) {
    std::fprintf(stderr, "kadmire-batch: --compare: \"%s\" is \"%s\" of a run compared: choose another folder for the "
                         "pages\n", printable_text(index_path.string()).c_str(), printable_text(*input).c_str());
    return status_usage;
  }
  std::size_t compared = 0, only[2] = {0, 0}, failed = 0;
  for (const auto& [key, pair] : pairs) {
    std::vector<std::string> row = {key, "ok", ""};
    std::string link;
    if (!pair[0] || !pair[1]) {
      const std::size_t k = pair[0] ? 0 : 1;
      row[1] = k == 0 ? "only in A" : "only in B";
      ++only[k];
    } else if (!pair[0]->row.analysed() || !pair[1]->row.analysed()) {
      const std::size_t k = pair[0]->row.analysed() ? 1 : 0;
      row[1] = "not compared";
      row[2] = std::string(k == 0 ? "A" : "B") + " was not analysed: " + pair[k]->row.fields.error;
      ++failed;
    } else {
      std::array<compared_analysis, 2> sides;
      std::array<std::optional<page_heat_maps>, 2> maps;
      std::optional<std::string> why = read_side(dirs[0], *pair[0], "A", sides[0], maps[0]);
      if (!why) why = read_side(dirs[1], *pair[1], "B", sides[1], maps[1]);
      if (!why && !shared_milliseconds(sides[0], sides[1])) why = "A and B share no millisecond";
      const fs::path page_path = out_dir / (key + ".html");
      if (!why)
        if (const auto input = inputs.find(page_path.string()))
          why = "its page " + printable_text(page_path.string()) + " would be " + printable_text(*input) + " of a run compared";
      if (why) {
        row[1] = "not compared";
        row[2] = *why;
        ++failed;
      } else {
        recording_page page = comparison_page(sides[0], sides[1],
                                              std::string("kadmire-batch ") + kadmire::version() + ", from two runs' outputs");
        page.index = fs::path(index_path).lexically_relative(page_path.parent_path()).generic_string();
        output_file html(page_path);
        write_recording_page(html.stream(), page);
        html.commit();
        link = key + ".html";
        ++compared;
      }
    }
    for (const auto& [name, heading] : compared_figures) {
      const std::string a = pair[0] && pair[0]->row.analysed() ? *field_named(pair[0]->row, name) : "";
      const std::string b = pair[1] && pair[1]->row.analysed() ? *field_named(pair[1]->row, name) : "";
      row.push_back(a);
      row.push_back(b);
      row.push_back(difference_text(a, b));
    }
    index.rows.push_back(std::move(row));
    index.links.push_back(link);
  }
  index.settings = {{"A", printable_text(dirs[0]) + " (" + std::to_string(runs[0].size()) + " files)"},
                    {"B", printable_text(dirs[1]) + " (" + std::to_string(runs[1].size()) + " files)"},
                    {"matched", std::to_string(compared + failed) + " files by name, " + std::to_string(compared) +
                                    " compared; " + std::to_string(only[0]) + " only in A, " + std::to_string(only[1]) +
                                    " only in B"},
                    {"version", std::string("kadmire-batch ") + kadmire::version()}};
  output_file html(index_path);
  write_corpus_page(html.stream(), index);
  html.commit();
  for (const auto& r : index.rows)
    if (r[1] == "not compared")
      std::fprintf(stderr, "kadmire-batch: --compare: %s: not compared: %s\n", printable_text(r[0]).c_str(), r[2].c_str());
  return failed == 0 ? status_ok : status_failed;
}

}  // namespace batch
