// The corpus half of the module: kadmire-batch's own code for a list of files (the folder walk,
// one file's analysis into its per-file CSV and summary row, the scheduler that runs short files
// side by side and gives a long file many threads, the summary's writer and reader), so that
// kadmire.analyse_files writes what kadmire-batch writes, byte for byte. The Python half
// (kadmire/_files.py) checks the arguments, spreads the files over a Dask cluster when given
// one, and makes the table.
//
// A row crosses into Python as the list of its fields' texts, in the summary's column order:
// the columns of every summary, then those --percentiles adds (none for a failed row).
#include "python/src/batch.h"

#include "apps/common/batch_run/analyse_file.h"
#include "apps/common/batch_run/file_list.h"
#include "apps/common/batch_run/settings.h"
#include "apps/common/batch_run/output_file.h"
#include "apps/common/batch_run/scheduler.h"
#include "apps/common/batch_run/summary_files.h"
#include "report/summary.h"
#include "kadmire/recording.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using file_tuple = std::tuple<std::string, std::string, std::string>;  // path, output name, problem
using row_fields = std::vector<std::string>;

batch::input_file input_of(const file_tuple& t) { return {std::get<0>(t), std::get<1>(t), std::get<2>(t)}; }

row_fields fields_of(const records::summary_row& row)
{
  return records::summary_record(row, row.extra.size());
}

py::list bytes_list(const row_fields& fields)
{
  py::list out;
  for (const std::string& f : fields) out.append(py::bytes(f));
  return out;
}

records::summary_row row_of(const row_fields& fields)
{
  if (fields.size() < records::summary_column_count)
    throw py::value_error("a summary row has at least " + std::to_string(records::summary_column_count) +
                          " fields, not " + std::to_string(fields.size()));
  records::summary_row row;
  for (std::size_t i = 0; i < records::summary_column_count; ++i) row.field(i) = fields[i];
  row.extra.assign(fields.begin() + records::summary_column_count, fields.end());
  return row;
}

// The settings of a batch as kadmire-batch's options hold them; channels counted from 1, filters
// named as --filters names them, the percents as --percentiles takes them ("P,...", or nothing).
batch::batch_setup make_batch_setup(std::optional<std::pair<double, double>> calibration_db,
                                    std::optional<double> present_at_db, const std::string& by,
                                    std::optional<std::pair<int, int>> channels,
                                    const std::pair<std::string, std::string>& filters, const std::string& out_dir,
                                    bool force, const std::optional<std::string>& percentiles, double discard_db,
                                    bool report_digits, bool lufs, bool accept_damaged)
{
  batch::options o;
  kadmire::check_discard_db(discard_db);
  o.discard_db = discard_db;
  o.report_digits = report_digits;
  o.lufs = lufs;
  o.accept_damaged = accept_damaged;
  if (percentiles) {
    const auto percents = parse_percent_list(*percentiles);
    if (!percents)
      throw py::value_error("percentiles must be whole percents from 0 to 100, each once, P,..., not \"" +
                            *percentiles + "\"");
    o.percentiles = *percents;
  }
  if (calibration_db) o.calibration = std::array<double, 2>{calibration_db->first, calibration_db->second};
  o.present_at_db = present_at_db;
  if (by == "rms") o.present_by = batch::level_kind::rms;
  else if (by == "p56") o.present_by = batch::level_kind::p56;
  else throw py::value_error("by must be \"rms\" or \"p56\", not \"" + by + "\"");
  if (channels) o.channels = std::array<int, 2>{channels->first - 1, channels->second - 1};
  o.filters = {filters.first, filters.second};
  o.out_dir = out_dir;
  o.force = force;
  o.quiet = true;
  py::gil_scoped_release release;
  return batch::make_setup(o);
}

// The files of the arguments in kadmire-batch's sorted order, and the files the walks left out.
std::pair<std::vector<file_tuple>, std::vector<std::pair<std::string, std::string>>> list_files(
    const std::vector<std::string>& args)
{
  std::vector<batch::skipped_file> skipped;
  std::vector<batch::input_file> files;
  {
    py::gil_scoped_release release;
    files = batch::list_inputs(args, kadmire::recording_extensions(), &skipped);
  }
  std::vector<file_tuple> out;
  for (const auto& f : files) out.emplace_back(f.path, f.output_name, f.problem);
  std::vector<std::pair<std::string, std::string>> left_out;
  for (const auto& s : skipped) left_out.emplace_back(s.path, s.reason);
  return {std::move(out), std::move(left_out)};
}

// One file as kadmire-batch takes it: the row of its complete earlier output when there is one
// (and --force is not set), else analysed with `threads` threads into its per-file CSV.
records::summary_row one_file(const batch::batch_setup& setup, const batch::input_file& file, int threads,
                            const std::function<void(double)>& progress)
{
  if (auto previous = batch::previous_result(setup, file)) return std::move(*previous);
  return batch::analyse_file(setup, file, threads, progress);
}

row_fields analyse_one(const batch::batch_setup& setup, const file_tuple& file, int threads)
{
  py::gil_scoped_release release;
  return fields_of(one_file(setup, input_of(file), batch::processors_to_use(threads), [](double) {}));
}

// Thrown from the progress of a file (between two pieces of it) once an interrupt is asked for:
// not a std::exception, so that the file's own handling, which makes every failure its row,
// lets it through; its outputs' temporary files are removed on the way out.
struct stop_requested {};

// Every file on this process's threads, as kadmire-batch runs them. The scheduler runs on a
// thread of its own while this one waits with the GIL released, taking it back every 0.2 s to
// let Python handle its signals: on Ctrl-C the files under way stop at their next piece (within
// about a second), none is started, and KeyboardInterrupt is raised once all have stopped.
std::vector<row_fields> run_all(const batch::batch_setup& setup, const std::vector<file_tuple>& given, int processors)
{
  std::vector<batch::input_file> files;
  for (const auto& t : given) files.push_back(input_of(t));
  std::vector<records::summary_row> rows;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  {
    py::gil_scoped_release release;
    const batch::run_plan plan = batch::plan_run(setup, files, rows);
    processors = batch::processors_to_use(processors);
    std::thread runner([&] {
      batch::run_files(plan.lengths, processors, [&](std::size_t k, int threads) {
        if (stop) return;
        const std::size_t i = plan.to_analyse[k];
        try {
          rows[i] = batch::analyse_file(setup, files[i], threads, [&stop](double) {
            if (stop) throw stop_requested{};
          });
        } catch (const stop_requested&) {
        }
      });
      std::lock_guard<std::mutex> lock(m);
      finished = true;
      cv.notify_all();
    });
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished; })) break;
      }
      bool interrupted = false;
      {
        py::gil_scoped_acquire acquire;
        interrupted = PyErr_CheckSignals() != 0;
      }
      if (interrupted) {
        stop = true;
        runner.join();
        py::gil_scoped_acquire acquire;
        throw py::error_already_set();
      }
    }
    runner.join();
  }
  std::vector<row_fields> out;
  for (const auto& r : rows) out.push_back(fields_of(r));
  return out;
}

// summary.csv (and with json its .jsonl beside it) of a whole run over `paths` (the sorted list,
// every file of it) with the rows in that order: the '#' lines kadmire-batch writes (the list
// and the files the walks skipped), the header and the rows, written whole or not at all.
void write_summary(const std::string& csv_path, const std::vector<std::string>& paths,
                   const std::vector<std::pair<std::string, std::string>>& skipped, const std::vector<row_fields>& given,
                   const std::vector<std::string>& extra_columns, bool json, const batch::batch_setup& setup)
{
  std::vector<records::summary_row> rows;
  for (const auto& f : given) rows.push_back(row_of(f));
  records::summary_notes notes;
  notes.list_files = paths.size();
  notes.list_digest = records::list_digest(paths);
  notes.extra_columns = extra_columns;
  notes.settings = setup.summary_settings;
  for (const auto& [path, reason] : skipped) notes.skipped.push_back(printable_text(path) + ": " + reason);
  py::gil_scoped_release release;
  try {
    batch::write_summary_files(csv_path, notes, rows, json);
  } catch (const batch::failure& e) {
    throw kadmire::error(kadmire::error_kind::output_failure, e.what());  // OSError
  }
}

// The first output of a run of analyse_files that is one of its files (kadmire-batch's rule, its
// message), or nothing: the per-file CSVs and pages, summary.csv and with json its .jsonl.
std::optional<std::string> output_over_input(const batch::batch_setup& setup, const std::vector<file_tuple>& given,
                                             bool json)
{
  std::vector<batch::input_file> files;
  for (const auto& t : given) files.push_back(input_of(t));
  const std::filesystem::path dir(setup.opts.out_dir);
  std::vector<std::pair<std::filesystem::path, std::string>> run_outputs = {{dir / "summary.csv", "the summary"}};
  if (json) run_outputs.emplace_back(dir / "summary.jsonl", "the summary as JSON lines");
  py::gil_scoped_release release;
  return batch::output_over_input(setup, files, run_outputs);
}

// The columns --percentiles added (none, for a summary without them) and the rows of a
// summary.csv that kadmire-batch (or analyse_files) wrote, a merged one too.
std::pair<std::vector<std::string>, std::vector<row_fields>> read_summary(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  records::summary_notes notes;
  std::vector<records::summary_row> rows;
  if (const auto fault = records::read_summary_csv(in, notes, rows))
    throw py::value_error("\"" + path + "\": " + *fault);
  std::vector<row_fields> out;
  for (const auto& r : rows) out.push_back(fields_of(r));
  return {std::move(notes.extra_columns), std::move(out)};
}

}  // namespace

void bind_batch(py::module_& m)
{
  m.attr("summary_columns") = py::tuple(py::cast(records::summary_column_names()));
  py::class_<batch::batch_setup>(m, "BatchSetup")
      .def(py::init(&make_batch_setup), py::arg("calibration_db"), py::arg("present_at_db"), py::arg("by"),
           py::arg("channels"), py::arg("filters"), py::arg("out_dir"), py::arg("force"), py::arg("percentiles"),
           py::arg("discard_db") = kadmire::default_discard_db, py::arg("report_digits") = false, py::arg("lufs") = true,
           py::arg("accept_damaged") = false)
      .def_property_readonly(
          "extra_columns",
          [](const batch::batch_setup& s) { return records::percentile_columns(s.opts.percentiles); },
          "the columns the percentiles add after \"error\", in order (none without percentiles)");
  m.def("batch_percents", &parse_percent_list, py::arg("text"),
        "the percents of a list as --percentiles takes it (\"P,...\"), or None when it is not one");
  // Paths and the texts that may hold them (the rows' fields, messages) cross as bytes both
  // ways: a file name need not be UTF-8. The Python half gives os.fsencode() of its paths and
  // decodes what it shows with os.fsdecode().
  m.def("batch_list", [](const std::vector<std::string>& args) {
    const auto [files, skipped] = list_files(args);
    py::list out_files, out_skipped;
    for (const auto& [path, output, problem] : files)
      out_files.append(py::make_tuple(py::bytes(path), py::bytes(output), py::bytes(problem)));
    for (const auto& [path, reason] : skipped) out_skipped.append(py::make_tuple(py::bytes(path), py::bytes(reason)));
    return py::make_tuple(out_files, out_skipped);
  }, py::arg("paths"), "(files as (path, output name, problem), skipped as (path, reason)) of files and folders, as bytes");
  m.def("batch_analyse", [](const batch::batch_setup& setup, const file_tuple& file, int threads) {
    return bytes_list(analyse_one(setup, file, threads));
  }, py::arg("setup"), py::arg("file"), py::arg("threads"));
  m.def("batch_run", [](const batch::batch_setup& setup, const std::vector<file_tuple>& files, int processors) {
    py::list rows;
    for (const auto& r : run_all(setup, files, processors)) rows.append(bytes_list(r));
    return rows;
  }, py::arg("setup"), py::arg("files"), py::arg("processors"));
  // What a row's reader must be warned of (clipping, a default calibration), as kadmire-batch
  // prints it and the pages show it.
  m.def("batch_warnings", [](const row_fields& fields) { return records::summary_warnings(row_of(fields).fields); },
        py::arg("row"));
  m.def("batch_failed_row", [](const std::string& path, const std::string& message) {
    return bytes_list(fields_of(records::failed_row(path, message)));
  });
  m.def("batch_write_summary", &write_summary, py::arg("path"), py::arg("paths"), py::arg("skipped"), py::arg("rows"),
        py::arg("extra_columns"), py::arg("json"), py::arg("setup"));
  m.def("batch_read_summary", [](const std::string& path) {
    auto [columns, rows] = read_summary(path);
    py::list out;
    for (const auto& r : rows) out.append(bytes_list(r));
    return py::make_tuple(py::cast(columns), out);
  }, py::arg("path"));
  m.def("batch_output_over_input", [](const batch::batch_setup& setup, const std::vector<file_tuple>& files, bool json) -> py::object {
    const auto message = output_over_input(setup, files, json);
    if (!message) return py::none();
    return py::bytes(*message);
  }, py::arg("setup"), py::arg("files"), py::arg("json"),
        "the message of the first output of the run that is one of its files (bytes), or None");
}
