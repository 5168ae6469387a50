// kadmire-table: turns a KADMIRE report into statistics, a CSV time series, an SVG plot and an
// interactive page.
#include "report/checked_file.h"
#include "report/comparison.h"
#include "report/csv_out.h"
#include "report/html_page.h"
#include "report/same_file.h"
#include "report/series_csv.h"
#include "report/report.h"
#include "report/statistics.h"
#include "report/svg_plot.h"
#include "report/text_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Also the status of an output that cannot be created or written, since fail() ends both kinds of
// run.
constexpr int status_bad_input = 1;
constexpr int status_usage = 2;

// Ends in a line feed because usage_error() puts its "Try ..." hint directly after it.
constexpr const char* usage_line = "Usage: kadmire-table [--csv FILE] [--svg FILE] [--html FILE [--embed-audio]] [--phons] [--json] [--percentiles P,...] [REPORT | -]\n";

void print_help()
{
  std::printf("%s", usage_line);
  // This text is itself the format string, so a percent sign in it must be doubled: "5 %%" prints
  // as "5 %".
  std::printf(
      "\n"
      "Reads a KADMIRE report (the file REPORT, or standard input when REPORT is - or\n"
      "missing) and prints statistics of its loudness time series: the maximum\n"
      "short-term and long-term loudness with their times, and the percentile\n"
      "loudness N5 and N10 of the short-term loudness over the rows of the report.\n"
      "\n"
      "  --csv FILE   also write the time series as CSV, one row per millisecond,\n"
      "               headed by # lines that echo the run's settings\n"
      "  --svg FILE   also write a plot of loudness against time as SVG\n"
      "  --html FILE  also write an interactive page of the loudness (one file that\n"
      "               opens offline in a browser: zoom, pan, a read-out of every value)\n"
      "               FILE - writes that one output to standard output instead of\n"
      "               the statistics. The page plays the report's input file, linked\n"
      "               by its path relative to the page, with a cursor over the plot\n"
      "  --embed-audio  with --html, put the input file inside the page when it is at\n"
      "               most 16 MiB (the page then plays it wherever it is moved)\n"
      "  --compare A B  with --html FILE alone: the page of two reports (or CSVs of\n"
      "               their series, as --csv and kadmire-batch write them) side by\n"
      "               side, each series of A, of B and A minus B (sones and phons)\n"
      "               over the milliseconds both have\n"
      "  --phons      plot the loudness level in phons instead of the loudness in sones\n"
      "  --json       print the statistics as JSON instead of a table\n"
      "  --percentiles P,...\n"
      "               add the percentile loudness NP for these whole percents (0 to\n"
      "               100, for example 5,10,50,90) and the mean short-term loudness\n"
      "  -h, --help   print this text and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "N5 (N10) is the smallest short-term value that at most 5 %% (10 %%) of the rows\n"
      "exceed (nearest rank, no interpolation).\n"
      "\n"
      "Example:\n"
      "  kadmire -i x.wav -c \"(100,100)\" | kadmire-table --csv x.csv --svg x.svg\n"
      "\n"
      "Exit status: 0 success, 1 unreadable input or not a KADMIRE report, 2 usage error.\n");
}

// Called only while the command line is parsed and checked, so a usage error ends the run before a
// report is read or an output created. As it never returns, callers need no path for going on
// after it.
[[noreturn]] void usage_error(const std::string& message)
{
  std::fprintf(stderr, "kadmire-table: %s\n%sTry 'kadmire-table --help' for more.\n", message.c_str(), usage_line);
  std::exit(status_usage);
}

[[noreturn]] void fail(const std::string& message)
{
  // What stdio still holds for standard output goes out before the message, so the two keep their
  // order where both reach the same terminal or log.
  std::fflush(stdout);
  std::fprintf(stderr, "kadmire-table: %s\n", message.c_str());
  std::exit(status_bad_input);
}

// Filled by parse_command_line(), then tested as a whole by check_outputs(); main relies on the
// combinations refused there. In the three output names "-" means standard output, while a report
// named "-" is turned into no name at all.
struct settings {
  std::optional<std::string> csv_file;
  std::optional<std::string> svg_file;
  std::optional<std::string> html_file;
  bool embed_audio = false;
  bool phons = false;
  bool json = false;
  // Empty when --percentiles was not given, which is how check_outputs() tells whether it was.
  std::vector<int> percentiles;  // besides N5 and N10
  std::optional<std::string> report_file;  // none: standard input
  std::optional<std::array<std::string, 2>> compare;  // --compare A B: a page of two reports
};

// "--csv FILE" or "--csv=FILE"; advances i past the value.
std::string option_value(int argc, char* argv[], int& i, const std::string& option,
                         const std::string& what = "a file name")
{
  // The caller has already matched the argument as the bare option or as the option with "=", so a
  // longer argument must be the second form. For "--csv=a.csv" the option has 5 characters and the
  // value starts at index 6, past the "=".
  const std::string arg = argv[i];
  std::string value;
  if (arg.size() > option.size()) {
    value = arg.substr(option.size() + 1);
  } else {
    if (i + 1 >= argc) usage_error("option " + option + " needs " + what);
    // The next argument is taken as it stands, even when it begins with "-"; that is what lets
    // "--csv -" name standard output. Moving i here keeps the caller's loop from reading the value
    // again as an option or a report.
    value = argv[++i];
  }
  // Catches "--csv=" as well as an empty argument after "--csv".
  if (value.empty()) usage_error("option " + option + " needs " + what);
  return value;
}

// Arguments are handled from left to right: an option given twice keeps its last value, and --help
// or --version ends the run at once, before later arguments are looked at. Whether the options fit
// together is left to check_outputs().
settings parse_command_line(int argc, char* argv[])
{
  settings s;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is no option but the name for standard input, hence the size test. After "--"
    // every argument is a report name, so a report called "-x.txt" can be given.
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (is_option) {
      if (arg == "-h" || arg == "--help") {
        print_help();
        std::exit(0);
      }
      if (arg == "--version") {
        std::printf("kadmire-table %s\n", kadmire_version());
        std::exit(0);
      }
      if (arg == "--") options_ended = true;
      else if (arg == "--csv" || arg.rfind("--csv=", 0) == 0) s.csv_file = option_value(argc, argv, i, "--csv");
      else if (arg == "--svg" || arg.rfind("--svg=", 0) == 0) s.svg_file = option_value(argc, argv, i, "--svg");
      else if (arg == "--html" || arg.rfind("--html=", 0) == 0) s.html_file = option_value(argc, argv, i, "--html");
      else if (arg == "--phons") s.phons = true;
      else if (arg == "--embed-audio") s.embed_audio = true;
      else if (arg == "--compare") {
        // Both names must follow as separate arguments. In "kadmire-table --compare A B" argc is 4
        // and i is 1, so i + 2 is 3 and passes; without B argc is 3 and the run is refused.
        if (i + 2 >= argc) usage_error("option --compare needs two reports, A and B");
        s.compare = std::array<std::string, 2>{argv[i + 1], argv[i + 2]};
        i += 2;
      }
      else if (arg == "--json") s.json = true;
      else if (arg == "--percentiles" || arg.rfind("--percentiles=", 0) == 0) {
        const std::string text = option_value(argc, argv, i, "--percentiles", "percents, P,...");
        const auto percents = parse_percent_list(text);
        // No value means that the text was refused as a list; the reason is then given here in
        // full, with the offending text quoted.
        if (!percents)
          usage_error("--percentiles needs whole percents from 0 to 100, each once, P,... (for example 5,10,50,90), not '" +
                      printable_text(text) + "'");
        s.percentiles = *percents;
      }
      else usage_error("unknown option '" + printable_text(arg) + "'");
      continue;
    }
    // A "-" given earlier counts as a report too, because it is cleared only after the loop: "-
    // x.txt" is refused like two file names.
    if (s.report_file) usage_error("one report at a time: '" + printable_text(*s.report_file) + "' and '" +
                                   printable_text(arg) + "' given");
    s.report_file = arg;
  }
  // From here on standard input has one form, no name, so check_outputs() has no input file to
  // compare and read_report_or_fail() picks std::cin.
  if (s.report_file && *s.report_file == "-") s.report_file.reset();
  return s;
}

// Output files are written whole after the report has been read; one that would overwrite
// the report, or the other output, is refused before anything is read.
void check_outputs(const settings& s)
{
  // main's branch for --compare uses html_file without testing it and returns before the other
  // outputs and the statistics, so it depends on this refusal.
  if (s.compare && (!s.html_file || s.csv_file || s.svg_file || s.json || !s.percentiles.empty() || s.report_file || s.embed_audio))
    usage_error("--compare A B writes the page of two reports: give it with --html FILE alone");
  if (s.embed_audio && !s.html_file) usage_error("--embed-audio puts the input file inside the page of --html, which is not given");
  const std::pair<const std::optional<std::string>*, const char*> outputs[] = {
      {&s.csv_file, "--csv"}, {&s.svg_file, "--svg"}, {&s.html_file, "--html"}};
  // Each pair is compared once: csv with svg, csv with html, svg with html. Two outputs named "-"
  // are equal as well, so at most one output goes to standard output, where two would run into
  // each other.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j)
      if (*outputs[i].first && *outputs[j].first && **outputs[i].first == **outputs[j].first)
        usage_error(std::string(outputs[i].second) + " and " + outputs[j].second + " name the same file '" +
                    printable_text(**outputs[i].first) + "'");
  // Stays empty when the report comes from standard input, and the loop below then refuses
  // nothing.
  std::vector<std::string> inputs;
  if (s.report_file) inputs.push_back(*s.report_file);
  if (s.compare) inputs.insert(inputs.end(), s.compare->begin(), s.compare->end());
  // An output "-" names no file and is passed over. same_file() is asked only when the two names
  // differ as text.
  for (const auto* out : {&s.csv_file, &s.svg_file, &s.html_file})
    for (const std::string& input : inputs)
      if (*out && **out != "-" && (**out == input || same_file(**out, input)))
        usage_error("'" + printable_text(**out) + "' is the report itself: choose another output file");
}

// The page of a report: its settings and levels as the report prints them, its series.
recording_page page_of(const kadmire_report& report, const std::string& title)
{
  // The title stands for the file's name only when the report gives none. Audio is not set here:
  // main adds it afterwards, as it depends on where the page is written.
  recording_page page;
  page.title = title;
  page.settings.push_back({"file", report.input_file ? *report.input_file : title});
  // The calibration row appears only when the levels of both channels are known.
  if (report.calibration_db[0] && report.calibration_db[1]) {
    const int left = *report.calibration_db[0], right = *report.calibration_db[1];
    // The tag is rebuilt from the levels and looked for in the input file's name: levels 85 and 90
    // look for "CdB(85,90)". Only when that text is found is the file name given as the source of
    // the levels.
    const std::string tag = "CdB(" + std::to_string(left) + "," + std::to_string(right) + ")";
    const bool tagged = report.input_file && report.input_file->find(tag) != std::string::npos;
    page.settings.push_back({"calibration", "left " + std::to_string(left) + " dB, right " + std::to_string(right) +
                                                " dB SPL for a full-scale 1 kHz sinusoid (" +
                                                (tagged ? "the file name's tag " + tag : std::string("given to the program")) +
                                                ")"});
  }
  for (int ch = 0; ch < 2; ++ch) {
    const std::string& name = report.filter_name[static_cast<std::size_t>(ch)];
    page.settings.push_back({ch == 0 ? "prefilter, left" : "prefilter, right", name.empty() ? "none" : name});
  }
  page.settings.push_back({"version", std::string("kadmire-table ") + kadmire_version() + ", from a report"});
  // Reports of another form add no rows of levels to the page.
  if (report.form == report_form::table)
    for (int ch = 0; ch < 2; ++ch) {
      const auto c = static_cast<std::size_t>(ch);
      page.levels.push_back({ch == 0 ? "left" : "right", report.peak_db[c], report.rms_db[c], report.active_db[c]});
    }
  // The prefilters' clipping the report states, in the page's banner.
  for (std::size_t ch = 0; ch < 2; ++ch)
    for (const std::string& line : report.clipping_lines[ch]) {
      // Squeezes the report's column padding: a space is kept only after a character that is not
      // one, so leading spaces vanish and runs shrink to one. "  12   samples  " becomes "12
      // samples " in the loop, and the last space is then removed.
      std::string words;
      for (const char c : line)
        if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
      while (!words.empty() && words.back() == ' ') words.pop_back();
      page.warnings.push_back(std::string(ch == 0 ? "the left" : "the right") + " prefilter clipped the signal: " + words);
    }
  page.first_ms = report.first_ms;
  page.series = series_of_report(report);
  return page;
}

// Reads the report in `path` (standard input for none), or ends the run with status 1 saying why.
// A report named in --compare may also be the CSV of its series (kadmire-table --csv, or a file's
// CSV of kadmire-batch).
kadmire_report read_report_or_fail(const std::optional<std::string>& path, bool or_series = false)
{
  // For messages only; the file is opened by the name as given.
  const std::string source = path ? printable_text(*path) : "standard input";
  kadmire_report report;
  std::optional<report_error> error;
  if (path) {
    // On POSIX systems a directory can often be opened for reading and fails only at the first
    // read, so it is refused by name first. With the error code the test does not throw: a path
    // that cannot be examined counts as no directory, and the opening below gives the reason.
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec)) fail(source + ": is a directory, not a report");
    std::ifstream in(*path, std::ios::binary);
    if (!in) fail("cannot open " + source + ": " + std::strerror(errno));
    error = or_series ? read_report_or_series(in, report) : read_report(in, report);
  } else {
    // Lets std::cin use its own buffer instead of going through stdio. It has to come before the
    // first use of the standard streams, and nothing has read std::cin or written std::cout by
    // now. or_series has no effect on this path.
    std::ios::sync_with_stdio(false);
    error = read_report(std::cin, report);
  }
  if (error) {
    // A line number of 0 or less means that the error belongs to no single line, and the message
    // then names the source alone.
    if (error->line > 0) fail(source + ", line " + std::to_string(error->line) + ": " + error->message);
    fail(source + ": " + error->message);
  }
  return report;
}

// The page of two reports (or CSVs of their series) side by side (--compare A B).
recording_page comparison_of(const std::array<std::string, 2>& paths, const std::array<kadmire_report, 2>& reports)
{
  std::array<compared_analysis, 2> sides;
  for (std::size_t k = 0; k < 2; ++k) {
    // Each side goes by the sound file its report names, or by the report's own path when that
    // name is absent or empty.
    const std::string name =
        reports[k].input_file && !reports[k].input_file->empty() ? *reports[k].input_file : printable_text(paths[k]);
    sides[k] = analysis_of_report(reports[k], name, "read from " + printable_text(paths[k]));
  }
  // Tested before main creates the page's file, so that two reports without common time leave no
  // output behind.
  if (!shared_milliseconds(sides[0], sides[1]))
    fail("'" + printable_text(paths[0]) + "' and '" + printable_text(paths[1]) + "' share no millisecond: there is nothing to compare");
  return comparison_page(sides[0], sides[1], std::string("kadmire-table ") + kadmire_version() + ", from two reports");
}

// An output file; a failure ends the run with status 1. Every write is checked, and a file
// that could not be written whole is removed, so that no cut-short file is left behind.
void create_output(checked_ofstream& out, const std::string& path)
{
  // The caller keeps the stream and must end it with close_output() and the same path: main does
  // not look at the stream between the two calls, so a failed write is reported only there.
  if (!out.open(path)) fail("cannot create " + printable_text(path) + ": " + out.error_text());
}

void close_output(checked_ofstream& out, const std::string& path)
{
  // Both tests count: closing may report a failure of its own, and the stream's state keeps one
  // from an earlier write.
  if (out.close() && out) return;
  const std::string reason = out.error() != 0 ? out.error_text() : "the output stream failed";
  // Only an ordinary file is removed (not a device such as /dev/full, nor what a link names).
  std::error_code ec;
  // symlink_status() looks at the name itself without following a link, so a link is not an
  // ordinary file here. The message says "removed" only when remove() reports that it did so;
  // otherwise the plain message below is used.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) && std::filesystem::remove(path, ec))
    fail("cannot write " + printable_text(path) + ": " + reason + " (the file was removed)");
  fail("cannot write " + printable_text(path) + ": " + reason);
}

}  // namespace

// The report is read whole first, then the CSV, the plot, the page and the statistics are written
// in that order. Each output file is closed and checked before the next begins, so a failure at
// the plot leaves a finished CSV in place.
int main(int argc, char* argv[])
{
  const settings s = parse_command_line(argc, argv);
  check_outputs(s);
  if (s.compare) {
    // The elements of a braced list are evaluated in order, so A is read first, and when neither
    // can be read it is A's failure that is reported.
    const std::array<kadmire_report, 2> reports = {read_report_or_fail((*s.compare)[0], true),
                                                  read_report_or_fail((*s.compare)[1], true)};
    const recording_page page = comparison_of(*s.compare, reports);
    if (*s.html_file == "-") {
      write_recording_page(std::cout, page);
      std::cout.flush();
      if (!std::cout) fail("cannot write to standard output");
    } else {
      checked_ofstream out;
      create_output(out, *s.html_file);
      write_recording_page(out, page);
      close_output(out, *s.html_file);
    }
    return 0;
  }

  const std::string source = s.report_file ? printable_text(*s.report_file) : "standard input";
  const kadmire_report report = read_report_or_fail(s.report_file);

  const std::string title = report.input_file && !report.input_file->empty() ? *report.input_file : source;
  // A warning only: the outputs asked for are still written, and the status stays 0 if that
  // succeeds.
  if (report.row_count() == 0)
    std::fprintf(stderr, "kadmire-table: %s: the report has no rows (the input is too short, or -b starts at or past "
                         "its end): there is nothing to compute or plot\n", source.c_str());
  // An output named "-" goes to standard output, in place of the statistics.
  const auto to_stdout = [](const std::optional<std::string>& f) { return f && *f == "-"; };
  // With "--csv - --svg x.svg" the CSV takes standard output, the plot goes to its file and no
  // statistics are printed; --json then changes nothing.
  const bool statistics = !to_stdout(s.csv_file) && !to_stdout(s.svg_file) && !to_stdout(s.html_file);
  if (to_stdout(s.csv_file)) {
    write_csv(std::cout, report, title);
  } else if (s.csv_file) {
    checked_ofstream out;
    create_output(out, *s.csv_file);
    write_csv(out, report, title);
    close_output(out, *s.csv_file);
  }
  if (s.svg_file) {
    // Said only when the plot will differ from what was asked: with --phons, levels are what the
    // user wants anyway.
    if (report.form == report_form::fixed_listing && !s.phons)
      std::fprintf(stderr, "kadmire-table: %s: the fixed listing holds loudness levels only: the plot shows phons\n",
                   source.c_str());
    if (to_stdout(s.svg_file)) {
      write_svg_plot(std::cout, report, s.phons, title);
    } else {
      checked_ofstream out;
      create_output(out, *s.svg_file);
      write_svg_plot(out, report, s.phons, title);
      close_output(out, *s.svg_file);
    }
  }
  if (s.html_file) {
    recording_page page = page_of(report, title);
    // The input file to listen to, where the report names one that is there (its name as
    // kadmire was given it, taken from here).
    if (report.input_file && !report.input_file->empty()) {
      std::string note;
      // A page on standard output has no path of its own, so a plain file name in the current
      // directory stands for it when the sound is located relative to the page.
      page.audio = recording_audio(*report.input_file, to_stdout(s.html_file) ? std::string("page.html") : *s.html_file,
                                   s.embed_audio, note);
      // The note is passed on only when embedding was asked for; otherwise it is dropped without a
      // word.
      if (!note.empty() && s.embed_audio)
        std::fprintf(stderr, "kadmire-table: %s: %s\n", printable_text(*report.input_file).c_str(), note.c_str());
    }
    if (to_stdout(s.html_file)) {
      write_recording_page(std::cout, page);
    } else {
      checked_ofstream out;
      create_output(out, *s.html_file);
      write_recording_page(out, page);
      close_output(out, *s.html_file);
    }
  }
  if (statistics) {
    const loudness_statistics stats = compute_statistics(report, s.percentiles);
    if (s.json) write_statistics_json(std::cout, report, stats, title);
    else write_statistics_text(std::cout, report, stats, title);
  }
  // Buffered output may fail only when it is flushed, as on a full disk, so the state is tested
  // after this. The one test covers whichever output went to standard output, since those writes
  // were not checked where they were made.
  std::cout.flush();
  if (!std::cout) fail(statistics ? "cannot write the statistics to standard output" : "cannot write to standard output");
  return 0;
}
