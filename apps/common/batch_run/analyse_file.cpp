// One file of a batch through the library: the recording reader brings it to 16-bit stereo at
// 32000 Hz, the level meter and the loudness stream take it in pieces, and the companion's
// report record carries the frames to its CSV writer and its statistics.
#include "apps/common/batch_run/analyse_file.h"

#include "apps/common/ordered_step.h"
#include "apps/common/batch_run/output_file.h"
#include "report/time_series.h"
#include "kadmire/recording.h"
#include "report/csv_out.h"
#include "report/format.h"
#include "report/html_page.h"
#include "report/report.h"
#include "report/same_file.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <system_error>

namespace batch {

using namespace records;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t piece_frames = kadmire::sample_rate_hz;  // one second at a time
constexpr const char* settings_prefix = "# batch_settings: ";

std::string formatted(const char* format, double v)
{
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string calibration_text(double db) { return formatted("%.2f", db); }

// The header of the per-file CSV: the companion's CSV writer given the file's report without
// its rows (they are written as they come, by time_series_writer), with the lines such a
// report cannot fill (the calibration in decimals, the row count, the version of the batch
// tool) replaced and the batch's own lines added before the column names.
class csv_lines : public std::streambuf {
 public:
  csv_lines(std::ostream& out, std::array<std::string, 2> calibration, std::string rows, std::vector<std::string> extra)
      : out_(out), calibration_(std::move(calibration)), rows_(std::move(rows)), extra_(std::move(extra))
  {
  }

 protected:
  int_type overflow(int_type ch) override
  {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    put(static_cast<char>(ch));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    std::streamsize i = 0;
    while (i < n && in_header_) put(s[i++]);
    if (i < n) out_.write(s + i, n - i);  // the rows go through as they are
    return n;
  }

 private:
  void put(char c)
  {
    if (!in_header_) {
      out_.put(c);
      return;
    }
    line_ += c;
    if (c == '\n') {
      header_line(line_);
      line_.clear();
    }
  }
  void header_line(const std::string& line)
  {
    static const char* const keys[2] = {"# calibration_left_db: ", "# calibration_right_db: "};
    for (int ch = 0; ch < 2; ++ch) {
      if (line.rfind(keys[ch], 0) == 0) {
        out_ << keys[ch] << calibration_[static_cast<std::size_t>(ch)] << "\n";
        return;
      }
    }
    if (line.rfind("# rows: ", 0) == 0) {
      out_ << "# rows: " << rows_ << "\n";
      return;
    }
    if (line.rfind("# version: ", 0) == 0) {
      out_ << "# version: kadmire-batch " << kadmire::version() << ", analysis by the kadmire library "
           << kadmire::version() << "\n";
      return;
    }
    if (line.rfind("#", 0) != 0) {  // the column names: the header ends here
      for (const std::string& e : extra_) out_ << e << "\n";
      in_header_ = false;
    }
    out_ << line;
  }

  std::ostream& out_;
  std::array<std::string, 2> calibration_;
  std::string rows_;
  std::vector<std::string> extra_;
  std::string line_;
  bool in_header_ = true;
};

// A comment line with outside text made printable, as the companion writes them.
std::string comment(const std::string& key, const std::string& value) { return "# " + key + ": " + printable_text(value); }

struct calibration {
  std::array<double, 2> db{};
  calibration_source source = calibration_source::option;
};

// The calibration of a file by the first source that gives one; throws kadmire::error when
// none does (or when --present-at finds no level to set).
//
// --present-at gives both channels one calibration, so that the difference between the ears
// stays as recorded (a binaural recording's interaural level differences are part of what is
// heard); it is set by the louder channel, so that a recording for one ear only is presented
// at the level asked for in that ear. Its level pass reports no progress: it costs little
// beside the loudness.
calibration settle_calibration(const batch_setup& setup, const input_file& file)
{
  const options& o = setup.opts;
  if (o.calibration) return {*o.calibration, calibration_source::option};
  if (o.present_at_db) {
    // First pass: the levels of the signal as the analysis will hear it (converted).
    kadmire::recording_reader reader(file.path, {o.channels});
    kadmire::level_meter meter(2, kadmire::sample_rate_hz);
    std::vector<std::int16_t> piece;
    while (reader.read(piece, piece_frames) > 0) meter.add(piece);
    const std::vector<kadmire::channel_levels> levels = meter.levels();
    const bool rms = o.present_by == level_kind::rms;
    return {kadmire::presentation_calibration(levels, *o.present_at_db,
                                              rms ? kadmire::level_measure::rms : kadmire::level_measure::p56),
            rms ? calibration_source::present_at_rms : calibration_source::present_at_p56};
  }
  if (const auto tag = kadmire::calibration_from_name(file.path)) return {*tag, calibration_source::name};
  throw kadmire::error(
      kadmire::error_kind::bad_settings,
      "no calibration level: give --calibration L,R or --present-at DB, or a CdB(xx,yy) tag in the file's name");
}

summary_row analyse(const batch_setup& setup, const input_file& file, int threads,
                    const std::function<void(double)>& progress)
{
  const options& o = setup.opts;
  const calibration cal = settle_calibration(setup, file);

  kadmire::settings s;
  s.calibration_db = cal.db;
  s.prefilter = setup.prefilters;
  s.discard_db = o.discard_db;
  s.threads = threads;
  // The page shows each ear's specific loudness after the inhibition by the other ear.
  s.keep_specific = o.html;
  kadmire::check_settings(s);

  kadmire::recording_reader reader(file.path, {o.channels});
  const kadmire::recording_info info = reader.info();
  kadmire::loudness_stream stream(s);
  kadmire::level_meter meter(2, kadmire::sample_rate_hz);

  // The rows go to a working file as they come; the header, which needs the whole file's
  // levels and counts, is written after them, and the two are joined into the CSV.
  const fs::path csv_path = output_path(setup, file);
  output_file rows_file(csv_path.parent_path() / (csv_path.filename().string() + ".rows"));
  time_series_writer series(rows_file.stream(), !o.report_digits);
  // With --html the page's series (binaural and each ear) and its heat-map columns, gathered
  // as the frames come: the series are held whole (18 numbers per millisecond), the specific
  // loudness only as the page's columns.
  recording_page page;
  if (o.html) {
    const auto expected_frames = static_cast<std::size_t>(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(audio_seconds(file, o) * 1000.0)));
    // Each series with the decimals of its column in the CSV.
    const char* kinds[3] = {"instantaneous", "short-term", "long-term"};
    for (const char* who : {"both ears", "left ear", "right ear"})
      for (int k = 0; k < 3; ++k)
        for (int phon = 0; phon < 2; ++phon)
          page.series.push_back({kinds[k], who, phon ? "phon" : "sone", csv_decimals(kinds[k], phon ? "phon" : "sone"), {}});
    page.frames_per_column = pattern_frames_per_column(expected_frames);
    page.patterns = {{"left ear", {}}, {"right ear", {}}};
  }
  std::size_t page_frames = 0;
  const auto keep = [&](const kadmire::frame_batch& b) {
    for (const kadmire::frame& f : b.frames) series.add(f);
    if (!o.html) return;
    for (std::size_t k = 0; k < b.frames.size(); ++k) {
      const kadmire::frame& f = b.frames[k];
      // The page's series: both ears, then the left and the right one, each in the series' order.
      const std::array<std::array<double, kadmire::series_count>, 3> values = {
          kadmire::series_values(f), kadmire::series_values(f.ear[0]), kadmire::series_values(f.ear[1])};
      for (std::size_t who = 0; who < 3; ++who)
        for (std::size_t i = 0; i < kadmire::series_count; ++i)
          page.series[who * kadmire::series_count + i].values.push_back(values[who][i]);
      for (std::size_t ear = 0; ear < 2; ++ear)
        add_pattern_frame(page.patterns[ear].columns, page_frames,
                          std::span<const double>(b.specific_inhibited[ear].data() + k * kadmire::pattern_points,
                                                  kadmire::pattern_points),
                          page.frames_per_column);
      ++page_frames;
    }
  };

  // With processors of its own the file's analysis runs on a thread of its own, a piece behind
  // the reading and the level meter, and its rows and the page's series are kept on another,
  // a piece behind the analysis; a file on one processor (files side by side) runs all three
  // on this thread.
  const bool overlapped = threads > 1;
  std::atomic<bool> rows_lost{false};
  ordered_step<kadmire::frame_batch> keeping(
      [&](kadmire::frame_batch& b, bool) {
        keep(b);
        if (!rows_file.stream()) rows_lost = true;
      },
      overlapped);
  std::optional<kadmire::stream_end> end;
  ordered_step<std::vector<std::int16_t>> analysing(
      [&](std::vector<std::int16_t>& samples, bool last) {
        if (!samples.empty()) keeping.push(stream.add(samples), false);
        if (!last) return;
        end = stream.finish();
        keeping.push(std::move(end->rest), true);
      },
      overlapped);
  std::vector<std::int16_t> piece;
  std::int64_t reported = 0;
  while (!rows_lost && !analysing.failed() && !keeping.failed() && reader.read(piece, piece_frames) > 0) {
    meter.add(piece);
    analysing.push(piece, false);
    const std::int64_t now = reader.input_frames_read();
    progress(static_cast<double>(now - reported) / info.input_rate_hz);
    reported = now;
  }
  // Where the rows cannot be kept, or a step failed, there is no use analysing on.
  if (!rows_lost) analysing.push({}, true);
  if (const std::exception_ptr e = analysing.wait()) std::rethrow_exception(e);
  if (const std::exception_ptr e = keeping.wait()) std::rethrow_exception(e);
  if (!rows_file.stream() || !end) throw failure("cannot write \"" + csv_path.string() + "\": " + rows_file.reason());
  if (series.rows() == 0)
    throw kadmire::error(kadmire::error_kind::unsupported_layout,
                         "too short for the analysis: less than 1 ms (" + std::to_string(kadmire::frame_samples) +
                             " samples at " + std::to_string(kadmire::sample_rate_hz) + " Hz)");
  try {
    rows_file.close();
  } catch (const failure&) {
    throw failure("cannot write \"" + csv_path.string() + "\": " + rows_file.reason());
  }

  kadmire_report report;
  report.form = report_form::table;
  report.input_file = file.path;
  const std::vector<kadmire::channel_levels> levels = meter.levels();
  const std::array<std::int64_t, 2> converted_clips = reader.clipped();
  const char* side[2] = {"left", "right"};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    report.peak_db[ch] = formatted("%.1f", levels[ch].peak_db);
    report.rms_db[ch] = formatted("%.1f", levels[ch].rms_db);
    report.active_db[ch] = formatted("%.1f", levels[ch].active_db);
    if (setup.prefilters[ch]) report.filter_name[ch] = o.filters[ch];
    const kadmire::clip_count& c = end->clipped[ch];
    if (c.overflows > 0) report.clipping_lines[ch].push_back(clipping_line(true, c.overflows, c.largest));
    if (c.underflows > 0)
      report.clipping_lines[ch].push_back(clipping_line(false, c.underflows, c.smallest));
  }

  summary_measures measured;
  measured.input_frames = static_cast<std::int64_t>(reader.input_frames_read());
  measured.input_rate_hz = info.input_rate_hz;
  measured.input_channels = info.input_channels;
  measured.calibration_db = {cal.db[0], cal.db[1]};
  measured.calibration_from = cal.source;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    measured.levels[ch] = levels[ch];
    measured.clipped_conversion[ch] = converted_clips[ch];
    measured.clipped_prefilter[ch] = end->clipped[ch].overflows + end->clipped[ch].underflows;
  }
  summary_row row;
  row.fields.file = file.path;
  fill_summary_row(row, measured, series, o.report_digits);
  fill_percentile_fields(row, o.percentiles, series);
  row.fields.status = "ok";

  std::vector<std::string> extra;
  extra.push_back(comment("calibration_source", std::string(calibration_source_name(cal.source))));
  extra.push_back(comment("input_format", info.format));
  extra.push_back(comment("input_rate_hz", std::to_string(info.input_rate_hz) +
                                               (info.resampled ? " (resampled to 32000 Hz, libsoxr very high quality)" : "")));
  std::string channels = std::to_string(info.input_channels);
  if (info.input_channels == 1) channels += " (mono: heard by both ears)";
  else if (info.mono) channels += " (channel " + std::to_string(info.channels[0] + 1) + " heard by both ears)";
  else if (info.input_channels > 2 || info.channels[0] != 0)
    channels += " (channel " + std::to_string(info.channels[0] + 1) + " heard by the left ear, channel " +
                std::to_string(info.channels[1] + 1) + " by the right ear)";
  extra.push_back(comment("input_channels", channels));
  for (std::size_t ch = 0; ch < 2; ++ch)
    extra.push_back(comment(std::string("clipped_conversion_") + side[ch], row.fields.clipped_conversion[ch]));
  for (std::size_t ch = 0; ch < 2; ++ch)
    extra.push_back(comment(std::string("clipped_prefilter_") + side[ch], row.fields.clipped_prefilter[ch]));
  extra.push_back(settings_prefix + setup.settings_key);
  extra.push_back(summary_comment(row));

  output_file out(csv_path);
  {
    const std::string rows = std::to_string(series.rows()) + ", 0 ms to " + std::to_string(series.rows() - 1) + " ms";
    csv_lines lines(out.stream(), {calibration_text(cal.db[0]), calibration_text(cal.db[1])}, rows, std::move(extra));
    std::ostream csv(&lines);
    write_csv(csv, report, file.path);
  }
  {
    // Piece by piece: a failed write stays in the output's state, and commit() reports it.
    std::ifstream rows_in(rows_file.temporary_path(), std::ios::binary);
    if (!rows_in) throw failure("cannot read the rows of \"" + csv_path.string() + "\" from their working file");
    std::vector<char> chunk(1 << 16);
    while (out.stream() && (rows_in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || rows_in.gcount() > 0))
      out.stream().write(chunk.data(), rows_in.gcount());
    if (rows_in.bad()) throw failure("cannot read the rows of \"" + csv_path.string() + "\" from their working file");
  }
  out.commit();
  if (o.html) {
    page.title = file.path;
    page.settings = {{"file", file.path},
                     {"format", info.format + ", " + std::to_string(info.input_rate_hz) + " Hz" +
                                    (info.resampled ? " (resampled to 32000 Hz)" : "") + ", channels " + channels},
                     {"calibration", "left " + calibration_text(cal.db[0]) + " dB, right " + calibration_text(cal.db[1]) +
                                         " dB SPL for a full-scale 1 kHz sinusoid (" +
                                         std::string(calibration_source_name(cal.source)) + ")"},
                     {"prefilter, left", setup.prefilters[0] ? o.filters[0] : "none"},
                     {"prefilter, right", setup.prefilters[1] ? o.filters[1] : "none"},
                     {"version", std::string("kadmire-batch ") + kadmire::version()}};
    for (std::size_t ch = 0; ch < 2; ++ch)
      page.levels.push_back({side[ch], report.peak_db[ch], report.rms_db[ch], report.active_db[ch]});
    page.cams = kadmire::pattern_cams();
    page.hz = kadmire::pattern_frequencies_hz();
    page.pattern_stage = "after the inhibition by the other ear";
    // The columns of frames the header's length did not foresee (or fewer): as many as frames.
    const std::size_t columns = (page_frames + page.frames_per_column - 1) / page.frames_per_column;
    for (page_pattern& p : page.patterns) p.columns.resize(columns * kadmire::pattern_points, 0.0f);
    output_file html(page_path(setup, file));
    write_recording_page(html.stream(), page);
    html.commit();
  }
  return row;
}

}  // namespace

batch_setup make_setup(const options& opts)
{
  batch_setup setup;
  setup.opts = opts;
  for (std::size_t ch = 0; ch < 2; ++ch) setup.prefilters[ch] = kadmire::prefilter_by_name(opts.filters[ch]);
  std::string key = "kadmire ";
  key += kadmire::version();
  if (opts.calibration)
    key += "; calibration " + calibration_text((*opts.calibration)[0]) + "," + calibration_text((*opts.calibration)[1]);
  else if (opts.present_at_db)
    key += "; present at " + calibration_text(*opts.present_at_db) + (opts.present_by == level_kind::rms ? " rms" : " p56");
  else
    key += "; calibration from the name";
  if (opts.channels)
    key += "; channels " + std::to_string((*opts.channels)[0] + 1) + "," + std::to_string((*opts.channels)[1] + 1);
  key += "; filters " + opts.filters[0] + "," + opts.filters[1];
  if (opts.discard_db != 60.0) key += "; discard " + calibration_text(opts.discard_db) + " dB";
  if (opts.report_digits) key += "; digits report";
  if (!opts.percentiles.empty()) {
    key += "; percentiles ";
    for (std::size_t i = 0; i < opts.percentiles.size(); ++i) {
      if (i) key += ',';
      key += std::to_string(opts.percentiles[i]);
    }
  }
  setup.settings_key = printable_text(key);
  return setup;
}

fs::path output_path(const batch_setup& setup, const input_file& file) { return fs::path(setup.opts.out_dir) / file.output_name; }

fs::path page_path(const batch_setup& setup, const input_file& file)
{
  return output_path(setup, file).replace_extension(".html");
}

std::optional<std::string> output_over_input(const batch_setup& setup, const std::vector<input_file>& files,
                                             const std::vector<std::pair<fs::path, std::string>>& run_outputs)
{
  file_identities inputs;
  for (const input_file& f : files)
    if (f.problem.empty()) inputs.add(f.path);
  const auto over = [&](const fs::path& output, const std::string& what) -> std::optional<std::string> {
    const auto input = inputs.find(output.string());
    if (!input) return std::nullopt;
    return "\"" + printable_text(output.lexically_normal().generic_string()) + "\" (" + what + ") is the input \"" + printable_text(*input) +
           "\" itself";
  };
  for (const input_file& f : files) {
    if (auto m = over(output_path(setup, f), "the CSV of \"" + printable_text(f.path) + "\"")) return m;
    if (setup.opts.html)
      if (auto m = over(page_path(setup, f), "the page of \"" + printable_text(f.path) + "\"")) return m;
  }
  for (const auto& [path, what] : run_outputs)
    if (auto m = over(path, what)) return m;
  return std::nullopt;
}

std::optional<summary_row> previous_result(const batch_setup& setup, const input_file& file)
{
  if (setup.opts.force || !file.problem.empty()) return std::nullopt;
  const fs::path csv = output_path(setup, file);
  std::error_code page_ec;
  if (setup.opts.html && !fs::exists(page_path(setup, file), page_ec)) return std::nullopt;
  std::error_code ec1, ec2;
  const auto csv_time = fs::last_write_time(csv, ec1);
  const auto input_time = fs::last_write_time(file.path, ec2);
  if (ec1 || ec2 || !(csv_time > input_time)) return std::nullopt;
  std::ifstream in(csv, std::ios::binary);
  std::string line, settings;
  std::optional<summary_row> row;
  const std::size_t extra = percentile_columns(setup.opts.percentiles).size();
  while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    if (line.rfind(settings_prefix, 0) == 0) settings = line.substr(std::string(settings_prefix).size());
    if (auto r = summary_from_comment(line, file.path, extra)) row = std::move(r);
  }
  if (settings != setup.settings_key || !row || !row->ok()) return std::nullopt;
  return row;
}

summary_row analyse_file(const batch_setup& setup, const input_file& file, int threads,
                         const std::function<void(double seconds)>& progress)
{
  if (!file.problem.empty()) return failed_row(file.path, file.problem);
  try {
    return analyse(setup, file, threads, progress);
  } catch (const kadmire::error& e) {
    return failed_row(file.path, e.what());
  } catch (const failure& e) {
    return failed_row(file.path, e.what());
  } catch (const std::bad_alloc&) {
    return failed_row(file.path, "out of memory");
  } catch (const std::exception& e) {
    return failed_row(file.path, e.what());
  }
}

double audio_seconds(const input_file& file, const options& opts)
{
  if (!file.problem.empty()) return 0.0;
  try {
    kadmire::recording_reader reader(file.path, {opts.channels});
    const auto& info = reader.info();
    return info.input_frames > 0 ? static_cast<double>(info.input_frames) / info.input_rate_hz : 0.0;
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace batch
