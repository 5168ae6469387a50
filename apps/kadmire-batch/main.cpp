// kadmire-batch: the loudness of many recordings at once, into per-file CSVs and one summary.
#include "apps/common/batch_run/analyse_file.h"
#include "apps/common/batch_run/file_list.h"
#include "apps/kadmire-batch/compare.h"
#include "apps/kadmire-batch/options.h"
#include "apps/common/batch_run/output_file.h"
#include "apps/kadmire-batch/progress.h"
#include "apps/common/batch_run/scheduler.h"
#include "apps/common/batch_run/summary_files.h"
#include "report/summary.h"
#include "report/html_page.h"
#include "report/same_file.h"
#include "kadmire/kadmire.h"
#include "kadmire/recording.h"
#include "report/text_out.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// Ends the process on SIGINT, SIGTERM or SIGHUP the way the signal would, after removing the
// temporary files of outputs not yet complete. The signals are blocked in every thread and
// taken by one thread of their own, which may lock what it needs.
void remove_temporaries_on_signals()
{
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread taker;
  try {
    taker = std::thread([set] {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) return;
      batch::remove_unfinished_outputs();
      std::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      std::raise(sig);
    });
  } catch (const std::system_error&) {
    // No thread to be had (the user at its limit of processes): the signals keep their usual
    // effect, and only the temporary files of an interrupted run stay behind.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  taker.detach();
}

// A merge that cannot give the summary of one whole run: the message names the summary at
// fault; nothing is written (exit status 2).
struct merge_refusal {
  std::string message;
};

// The shard summaries of one run, each part once: refuses a summary of another run (another
// file list or another number of parts), a part given twice and a part missing, naming them.
// Summaries without a shard record (whole runs, earlier merges) are joined as they are, but not
// together with shards.
void check_shards(const std::vector<std::string>& names, const std::vector<records::summary_notes>& notes,
                  const std::vector<std::size_t>& row_counts)
{
  std::size_t first_shard = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (notes[i].shard) {
      first_shard = i;
      break;
    }
  if (first_shard == names.size()) return;
  const records::summary_notes& ref = notes[first_shard];
  const auto describe = [](const records::summary_notes& n) {
    return "shard " + std::to_string(n.shard->part) + "/" + std::to_string(n.shard->parts) + " of a list of " +
           std::to_string(n.list_files) + " files, digest " + n.list_digest;
  };
  std::vector<std::string> seen(static_cast<std::size_t>(ref.shard->parts) + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const records::summary_notes& n = notes[i];
    if (!n.shard)
      throw merge_refusal{"\"" + names[i] + "\" is not a shard summary, \"" + names[first_shard] + "\" is (" +
                          describe(ref) + "): give the shards of one run"};
    if (n.shard->parts != ref.shard->parts || n.list_files != ref.list_files || n.list_digest != ref.list_digest)
      throw merge_refusal{"\"" + names[i] + "\" is a shard of another run (" + describe(n) + ") than \"" +
                          names[first_shard] + "\" (" + describe(ref) + ")"};
    if (row_counts[i] != n.shard->files)
      throw merge_refusal{"\"" + names[i] + "\" holds " + std::to_string(row_counts[i]) + " rows, its shard record says " +
                          std::to_string(n.shard->files)};
    std::string& holder = seen[static_cast<std::size_t>(n.shard->part)];
    if (!holder.empty())
      throw merge_refusal{"\"" + holder + "\" and \"" + names[i] + "\" are both shard " + std::to_string(n.shard->part) +
                          "/" + std::to_string(n.shard->parts)};
    holder = names[i];
  }
  std::string missing;
  int missing_count = 0;
  for (int part = 1; part <= ref.shard->parts; ++part)
    if (seen[static_cast<std::size_t>(part)].empty()) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(part) + "/" + std::to_string(ref.shard->parts) +
                 " (summary-" + std::to_string(part) + "-of-" + std::to_string(ref.shard->parts) + ".csv)";
      ++missing_count;
    }
  if (missing_count > 0)
    throw merge_refusal{std::string(missing_count == 1 ? "shard " : "shards ") + missing + (missing_count == 1 ? " is" : " are") +
                        " missing: the run of \"" + names[first_shard] + "\" has " + std::to_string(ref.shard->parts) +
                        " parts"};
}

// Summaries analysed with other settings (calibration, prefilters, discard range, digits,
// percentiles, version, damaged recordings accepted, ...) than the first are refused, naming the summary and the setting:
// their rows are no rows of one run. Summaries that record no settings (of an earlier
// version) are joined only with others of their kind.
void check_settings(const std::vector<std::string>& names, const std::vector<records::summary_notes>& notes)
{
  if (notes.empty()) return;
  const auto& first = notes[0].settings;
  const auto value_of = [](const std::vector<std::pair<std::string, std::string>>& settings,
                           const std::string& name) -> const std::string* {
    for (const auto& [n, v] : settings)
      if (n == name) return &v;
    return nullptr;
  };
  for (std::size_t i = 1; i < notes.size(); ++i) {
    const auto& these = notes[i].settings;
    if (these.empty() != first.empty()) {
      const std::size_t without = these.empty() ? i : 0, with = these.empty() ? 0 : i;
      throw merge_refusal{"\"" + printable_text(names[without]) + "\" records no settings (a summary of an earlier "
                          "version), \"" + printable_text(names[with]) + "\" does"};
    }
    for (const auto& side : {std::pair{&first, &these}, std::pair{&these, &first}})
      for (const auto& [name, value] : *side.first) {
        const std::string* a = value_of(first, name);
        const std::string* b = value_of(these, name);
        if (a && b && *a == *b) continue;
        throw merge_refusal{"\"" + printable_text(names[i]) + "\" was analysed with " + name + " " +
                            (b ? *b : std::string("not recorded")) + ", \"" + printable_text(names[0]) + "\" with " +
                            (a ? *a : std::string("not recorded"))};
      }
  }
}

int merge(const batch::options& o)
{
  // OUT (and with --json its .jsonl) over one of the summaries it is made from is refused before
  // anything is read.
  {
    file_identities inputs;
    for (const std::string& name : o.merge_inputs) inputs.add(name);
    std::vector<std::string> outputs = {*o.merge_out};
    if (o.json) outputs.push_back(batch::json_lines_path(*o.merge_out).string());
    for (const std::string& out : outputs)
      if (const auto input = inputs.find(out)) {
        std::fprintf(stderr, "kadmire-batch: --merge: \"%s\" is the summary \"%s\" itself: choose another output "
                             "file; no summary written\n", printable_text(out).c_str(), printable_text(*input).c_str());
        return status_usage;
      }
  }
  std::vector<records::summary_row> rows;
  std::vector<records::summary_notes> notes(o.merge_inputs.size());
  std::vector<std::size_t> row_counts;
  for (std::size_t i = 0; i < o.merge_inputs.size(); ++i) {
    const std::string& name = o.merge_inputs[i];
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kadmire-batch: cannot read the summary \"%s\"\n", name.c_str());
      return status_failed;
    }
    const std::size_t before = rows.size();
    if (const auto fault = records::read_summary_csv(in, notes[i], rows)) {
      std::fprintf(stderr, "kadmire-batch: \"%s\": %s\n", name.c_str(), fault->c_str());
      return status_failed;
    }
    row_counts.push_back(rows.size() - before);
  }
  try {
    check_settings(o.merge_inputs, notes);
    // Rows of one table: summaries with other columns (other --percentiles) are not joined.
    for (std::size_t i = 1; i < notes.size(); ++i)
      if (notes[i].extra_columns != notes[0].extra_columns)
        throw merge_refusal{"\"" + o.merge_inputs[i] + "\" has other columns than \"" + o.merge_inputs[0] +
                            "\" (another --percentiles)"};
    check_shards(o.merge_inputs, notes, row_counts);
  } catch (const merge_refusal& r) {
    std::fprintf(stderr, "kadmire-batch: --merge: %s; no summary written\n", r.message.c_str());
    return status_usage;
  }
  // The order of the unsharded summary: by file name, byte by byte.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.file() < b.file(); });
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].file() == rows[i - 1].file()) {
      std::fprintf(stderr, "kadmire-batch: \"%s\" is in more than one summary\n", rows[i].file().c_str());
      return status_failed;
    }
  }
  // The joined summary says what a summary of the whole run says: the whole list, the files
  // the walks skipped (every shard walked the same folders), no shard.
  records::summary_notes joined;
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.file());
  joined.list_files = paths.size();
  joined.list_digest = records::list_digest(paths);
  if (!notes.empty()) {
    joined.extra_columns = notes[0].extra_columns;
    joined.settings = notes[0].settings;
  }
  for (const auto& n : notes) joined.skipped.insert(joined.skipped.end(), n.skipped.begin(), n.skipped.end());
  std::sort(joined.skipped.begin(), joined.skipped.end());
  joined.skipped.erase(std::unique(joined.skipped.begin(), joined.skipped.end()), joined.skipped.end());
  batch::write_summary_files(*o.merge_out, joined, rows, o.json);
  return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.analysed(); }) ? status_ok : status_failed;
}

int run_batch(const batch::options& o)
{
  // More threads than processors would only cost memory (and thousands of them can exhaust
  // the system's processes): --threads is held to what this process may use, with a notice.
  if (const int usable = batch::usable_processors(); o.threads > usable)
    std::fprintf(stderr, "kadmire-batch: --threads %d: this process may use %d processor%s; using %d\n", o.threads,
                 usable, usable == 1 ? "" : "s", usable);
  const batch::batch_setup setup = batch::make_setup(o);
  std::vector<batch::skipped_file> skipped;
  std::vector<batch::input_file> files = batch::list_inputs(o.inputs, kadmire::recording_extensions(), &skipped);
  const std::string base = o.shard ? "summary-" + std::to_string((*o.shard)[0]) + "-of-" + std::to_string((*o.shard)[1])
                                   : std::string("summary");
  const std::filesystem::path dir(o.out_dir);
  const std::filesystem::path index_path = batch::index_page_path(setup);
  // No output over an input, before anything is written (or a stale file removed).
  {
    std::vector<std::pair<std::filesystem::path, std::string>> run_outputs = {{dir / (base + ".csv"), "the summary"}};
    if (o.json) run_outputs.emplace_back(dir / (base + ".jsonl"), "the summary as JSON lines");
    if (o.html) run_outputs.emplace_back(index_path, "the summary's page");
    if (const auto refusal = batch::output_over_input(setup, files, run_outputs)) {
      std::fprintf(stderr, "kadmire-batch: --out %s: %s: choose another output folder; nothing written\n",
                   printable_text(o.out_dir).c_str(), refusal->c_str());
      return status_usage;
    }
  }
  // The output folder next: a batch that cannot write its results stops before it starts.
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  if (ec || !std::filesystem::is_directory(o.out_dir))
    throw batch::failure("cannot create the output folder \"" + o.out_dir + "\"" + (ec ? ": " + ec.message() : ""));
  // What a killed batch left behind (SIGKILL, a lost node) goes before this one adds its own.
  batch::remove_stale_temporaries(o.out_dir);
  records::summary_notes notes;
  {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    notes.list_files = paths.size();
    notes.list_digest = records::list_digest(paths);
    notes.extra_columns = records::percentile_columns(o.percentiles);
    notes.settings = setup.summary_settings;
  }
  for (const batch::skipped_file& s : skipped) {
    notes.skipped.push_back(printable_text(s.path) + ": " + s.reason);
    std::fprintf(stderr, "kadmire-batch: skipped \"%s\": %s\n", printable_text(s.path).c_str(), s.reason.c_str());
  }
  if (o.shard) {
    files = batch::shard_of(files, (*o.shard)[0], (*o.shard)[1]);
    notes.shard = records::shard_record{(*o.shard)[0], (*o.shard)[1], files.size()};
  }

  std::vector<records::summary_row> rows;
  const batch::run_plan plan = batch::plan_run(setup, files, rows);
  const std::vector<std::size_t>& to_analyse = plan.to_analyse;
  if (!o.quiet) {
    std::fprintf(stderr, "kadmire-batch: %zu file%s, %zu to analyse (%zu done before)\n", files.size(),
                 files.size() == 1 ? "" : "s", to_analyse.size(), files.size() - to_analyse.size());
  }
  {
    batch::progress_meter meter(files.size(), plan.total_seconds, o.quiet);
    for (std::size_t k = 0; k < files.size() - to_analyse.size(); ++k) meter.file_done();
    const int processors = batch::processors_to_use(o.threads);
    batch::run_files(plan.lengths, processors, [&](std::size_t k, int threads) {
      const std::size_t i = to_analyse[k];
      rows[i] = batch::analyse_file(setup, files[i], threads, [&meter](double s) { meter.add_audio(s); });
      if (!rows[i].ok()) meter.note(rows[i].file() + ": " + rows[i].fields.error);
      for (const std::string& w : records::summary_warnings(rows[i].fields))
        meter.warn(printable_text(rows[i].file()) + ": " + w);
      meter.file_done();
    });
  }

  batch::write_summary_files(dir / (base + ".csv"), notes, rows, o.json);
  if (o.html) {
    // The summary as a page: every column (those of --percentiles too), each file's row linking
    // to its page.
    corpus_page index;
    index.summary = base + ".csv";
    index.title = "kadmire-batch: " + std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files");
    index.settings = {{"version", std::string("kadmire-batch ") + kadmire::version()}, {"summary", base + ".csv"}};
    index.columns = records::summary_column_names();
    index.columns.insert(index.columns.end(), notes.extra_columns.begin(), notes.extra_columns.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      index.rows.push_back(records::summary_record(rows[i], notes.extra_columns.size()));
      index.warnings.push_back(records::summary_warnings(rows[i].fields));
      const std::filesystem::path page = batch::page_path(setup, files[i]);
      std::error_code page_ec;
      index.links.push_back(rows[i].analysed() && std::filesystem::exists(page, page_ec)
                                ? page.lexically_relative(dir).generic_string()
                                : std::string());
    }
    batch::output_file out(index_path);
    write_corpus_page(out.stream(), index);
    out.commit();
  }
  return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.analysed(); }) ? status_ok : status_failed;
}

}  // namespace

int main(int argc, char* argv[])
{
  batch::options o;
  std::optional<batch::compare_request> compare;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    compare = batch::parse_compare_command_line(args);
    if (!compare) o = batch::parse_command_line(args);
  } catch (const batch::usage_error& e) {
    std::fprintf(stderr, "kadmire-batch: %s\n%sTry 'kadmire-batch --help' for more.\n", e.what(),
                 batch::usage_line().c_str());
    return status_usage;
  }
  if (o.help) {
    std::fputs(batch::help_text().c_str(), stdout);
    return status_ok;
  }
  if (o.version) {
    std::printf("kadmire-batch %s\n", kadmire::version());
    return status_ok;
  }
  remove_temporaries_on_signals();
  try {
    if (compare) return batch::compare_runs(*compare);
    return o.merge_out ? merge(o) : run_batch(o);
  } catch (const std::exception& e) {
    std::string message = e.what();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::fprintf(stderr, "kadmire-batch: %s\n", message.c_str());
    return status_failed;
  }
}
