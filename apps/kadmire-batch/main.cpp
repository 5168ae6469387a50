// kadmire-batch: the loudness of many recordings at once, into per-file CSVs and one summary.
#include "apps/kadmire-batch/analyse_file.h"
#include "apps/kadmire-batch/file_list.h"
#include "apps/kadmire-batch/options.h"
#include "apps/kadmire-batch/output_file.h"
#include "apps/kadmire-batch/progress.h"
#include "apps/kadmire-batch/scheduler.h"
#include "apps/kadmire-batch/summary.h"
#include "kadmire/kadmire.h"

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
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    batch::remove_unfinished_outputs();
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
  }).detach();
}

int merge(const batch::options& o)
{
  std::vector<batch::summary_row> rows;
  for (const std::string& name : o.merge_inputs) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kadmire-batch: cannot read the summary \"%s\"\n", name.c_str());
      return status_failed;
    }
    if (const auto fault = batch::read_summary_csv(in, rows)) {
      std::fprintf(stderr, "kadmire-batch: \"%s\": %s\n", name.c_str(), fault->c_str());
      return status_failed;
    }
  }
  // The order of the unsharded summary: by file name, byte by byte.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.file() < b.file(); });
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].file() == rows[i - 1].file()) {
      std::fprintf(stderr, "kadmire-batch: \"%s\" is in more than one summary\n", rows[i].file().c_str());
      return status_failed;
    }
  }
  {
    batch::output_file out(*o.merge_out);
    batch::write_summary_csv(out.stream(), rows);
    out.commit();
  }
  if (o.json) {
    batch::output_file out(std::filesystem::path(*o.merge_out).replace_extension(".jsonl"));
    batch::write_summary_json_lines(out.stream(), rows);
    out.commit();
  }
  return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.ok(); }) ? status_ok : status_failed;
}

int run_batch(const batch::options& o)
{
  const batch::batch_setup setup = batch::make_setup(o);
  // The output folder first: a batch that cannot write its results stops before it starts.
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  if (ec || !std::filesystem::is_directory(o.out_dir))
    throw batch::failure("cannot create the output folder \"" + o.out_dir + "\"" + (ec ? ": " + ec.message() : ""));
  std::vector<batch::input_file> files = batch::list_inputs(o.inputs);
  if (o.shard) files = batch::shard_of(files, (*o.shard)[0], (*o.shard)[1]);

  std::vector<batch::summary_row> rows(files.size());
  std::vector<std::size_t> to_analyse;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto previous = batch::previous_result(setup, files[i])) rows[i] = std::move(*previous);
    else to_analyse.push_back(i);
  }
  std::vector<double> lengths;
  double total_audio = 0;
  for (std::size_t i : to_analyse) {
    lengths.push_back(batch::audio_seconds(files[i], o));
    total_audio += lengths.back();
  }
  if (!o.quiet) {
    std::fprintf(stderr, "kadmire-batch: %zu file%s, %zu to analyse (%zu done before)\n", files.size(),
                 files.size() == 1 ? "" : "s", to_analyse.size(), files.size() - to_analyse.size());
  }
  {
    batch::progress_meter meter(files.size(), total_audio, o.quiet);
    for (std::size_t k = 0; k < files.size() - to_analyse.size(); ++k) meter.file_done();
    const int processors = o.threads > 0 ? o.threads : batch::usable_processors();
    batch::run_files(lengths, processors, [&](std::size_t k, int threads) {
      const std::size_t i = to_analyse[k];
      rows[i] = batch::analyse_file(setup, files[i], threads, [&meter](double s) { meter.add_audio(s); });
      if (!rows[i].ok()) meter.note(rows[i].file() + ": " + rows[i].fields[batch::error_column]);
      meter.file_done();
    });
  }

  const std::string base = o.shard ? "summary-" + std::to_string((*o.shard)[0]) + "-of-" + std::to_string((*o.shard)[1])
                                   : std::string("summary");
  const std::filesystem::path dir(o.out_dir);
  {
    batch::output_file out(dir / (base + ".csv"));
    batch::write_summary_csv(out.stream(), rows);
    out.commit();
  }
  if (o.json) {
    batch::output_file out(dir / (base + ".jsonl"));
    batch::write_summary_json_lines(out.stream(), rows);
    out.commit();
  }
  return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.ok(); }) ? status_ok : status_failed;
}

}  // namespace

int main(int argc, char* argv[])
{
  batch::options o;
  try {
    o = batch::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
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
    return o.merge_out ? merge(o) : run_batch(o);
  } catch (const std::exception& e) {
    std::string message = e.what();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::fprintf(stderr, "kadmire-batch: %s\n", message.c_str());
    return status_failed;
  }
}
