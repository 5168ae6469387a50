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
#include <system_error>

namespace batch {

using namespace records;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t piece_frames = kadmire::sample_rate_hz;  // one second at a time
constexpr const char* settings_prefix = "# batch_settings: ";

std::string calibration_text(double db) { return formatted("%.2f", db); }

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

// The settings of the file's analysis: its calibration, the batch's prefilters and discard
// level, its threads; with --html each ear's specific loudness after the inhibition by the
// other ear, which the page shows.
kadmire::settings analysis_settings(const batch_setup& setup, const calibration& cal, int threads)
{
  kadmire::settings s;
  s.calibration_db = cal.db;
  s.prefilter = setup.prefilters;
  s.discard_db = setup.opts.discard_db;
  s.threads = threads;
  s.keep_specific = setup.opts.html;
  kadmire::check_settings(s);
  return s;
}

// The seconds of audio a recording's header states (0 when it states none).
double stated_seconds(const kadmire::recording_info& info)
{
  return info.input_frames > 0 ? static_cast<double>(info.input_frames) / info.input_rate_hz : 0.0;
}

// The page's series (binaural and each ear) and its heat-map columns, gathered as the frames
// come, in memory that does not grow with the file: the series (18 numbers per millisecond) go
// to the store's temporary file beside the outputs, the specific loudness is kept only as the
// page's columns.
class page_collector {
 public:
  page_collector(std::size_t expected_frames, const fs::path& folder) : store_(series(), folder)
  {
    page_.stored = &store_;
    page_.frames_per_column = pattern_frames_per_column(expected_frames);
    page_.patterns = {{"left ear", {}}, {"right ear", {}}};
  }

  void add(const kadmire::frame_batch& b)
  {
    std::array<double, 3 * kadmire::series_count> values{};
    for (std::size_t k = 0; k < b.frames.size(); ++k) {
      const kadmire::frame& f = b.frames[k];
      // Both ears, then the left and the right one, each in the series' order.
      const std::array<std::array<double, kadmire::series_count>, 3> each = {
          kadmire::series_values(f), kadmire::series_values(f.ear[0]), kadmire::series_values(f.ear[1])};
      for (std::size_t who = 0; who < 3; ++who)
        for (std::size_t i = 0; i < kadmire::series_count; ++i) values[who * kadmire::series_count + i] = each[who][i];
      store_.add(values);
      for (std::size_t ear = 0; ear < 2; ++ear)
        add_pattern_frame(page_.patterns[ear].columns, frames_,
                          std::span<const double>(b.specific_inhibited[ear].data() + k * kadmire::pattern_points,
                                                  kadmire::pattern_points),
                          page_.frames_per_column);
      ++frames_;
      // Far more frames than the header stated (or a header that states none): the columns
      // merged two by two, so that they stay bounded.
      if (frames_ / page_.frames_per_column > 2 * max_pattern_columns) merge_to(2 * page_.frames_per_column);
    }
  }

  // The page with its heat-map columns as many as the frames need (the header's length may
  // have foreseen more or fewer): at the rule's resolution for the frames there are, where the
  // columns kept can be merged into it.
  recording_page& finished()
  {
    const std::size_t rule = pattern_frames_per_column(frames_);
    if (rule != page_.frames_per_column && rule % page_.frames_per_column == 0) merge_to(rule);
    const std::size_t columns = (frames_ + page_.frames_per_column - 1) / page_.frames_per_column;
    for (page_pattern& p : page_.patterns) p.columns.resize(columns * kadmire::pattern_points, 0.0f);
    return page_;
  }

 private:
  // Each series with the decimals of its column in the CSV.
  static std::vector<page_series> series()
  {
    std::vector<page_series> all;
    const char* kinds[3] = {"instantaneous", "short-term", "long-term"};
    for (const char* who : {"both ears", "left ear", "right ear"})
      for (int k = 0; k < 3; ++k)
        for (int phon = 0; phon < 2; ++phon)
          all.push_back({kinds[k], who, phon ? "phon" : "sone", csv_decimals(kinds[k], phon ? "phon" : "sone"), {}});
    return all;
  }

  void merge_to(std::size_t frames_per_column)
  {
    for (page_pattern& p : page_.patterns)
      merge_pattern_columns(p.columns, kadmire::pattern_points, page_.frames_per_column, frames_per_column);
    page_.frames_per_column = frames_per_column;
  }

  page_series_store store_;
  recording_page page_;
  std::size_t frames_ = 0;
};

// What the pass over a file's samples measured.
struct file_pass {
  kadmire::recording_info info;
  std::int64_t input_frames = 0;  // read, at the input rate
  std::vector<kadmire::channel_levels> levels;
  std::array<std::int64_t, 2> clipped_conversion{};
  kadmire::stream_end end;
  std::optional<kadmire::broadcast_loudness> broadcast;  // unless left out
};

// The file's samples through the level meter and the loudness stream, its frames into the
// rows' working file (and the page). With processors of its own the analysis runs on a thread
// of its own, a piece behind the reading and the level meter, and the rows and the page's
// series are kept on another, a piece behind the analysis; a file on one processor (files
// side by side) runs all three on this thread.
file_pass analyse_samples(kadmire::recording_reader& reader, const kadmire::settings& s, time_series_writer& series,
                          output_file& rows_file, page_collector* page, const fs::path& csv_path,
                          const std::function<void(double)>& progress)
{
  file_pass pass;
  pass.info = reader.info();
  kadmire::loudness_stream stream(s);
  kadmire::level_meter meter(2, kadmire::sample_rate_hz);
  const bool overlapped = s.threads > 1;
  std::atomic<bool> rows_lost{false};
  ordered_step<kadmire::frame_batch> keeping(
      [&](kadmire::frame_batch& b, bool) {
        for (const kadmire::frame& f : b.frames) series.add(f);
        if (page) page->add(b);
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
    progress(static_cast<double>(now - reported) / pass.info.input_rate_hz);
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
  pass.input_frames = static_cast<std::int64_t>(reader.input_frames_read());
  pass.levels = meter.levels();
  pass.clipped_conversion = reader.clipped();
  pass.end = std::move(*end);
  if (kadmire::broadcast_meter* b = reader.broadcast()) pass.broadcast = b->result();
  return pass;
}

// The file's summary row, the --percentiles columns included.
summary_row summary_of(const batch_setup& setup, const input_file& file, const calibration& cal, const file_pass& pass,
                       const time_series_writer& series)
{
  summary_measures measured;
  measured.input_frames = pass.input_frames;
  measured.input_rate_hz = pass.info.input_rate_hz;
  measured.input_channels = pass.info.input_channels;
  measured.calibration_db = {cal.db[0], cal.db[1]};
  measured.calibration_from = cal.source;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    measured.levels[ch] = pass.levels[ch];
    measured.clipped_conversion[ch] = pass.clipped_conversion[ch];
    measured.clipped_prefilter[ch] = pass.end.clipped[ch].overflows + pass.end.clipped[ch].underflows;
  }
  measured.broadcast = pass.broadcast;
  summary_row row;
  row.fields.file = file.path;
  fill_summary_row(row, measured, series, setup.opts.report_digits);
  fill_percentile_fields(row, setup.opts.percentiles, series);
  row.fields.status = "ok";
  return row;
}

std::string channels_text(const kadmire::recording_info& info)
{
  return input_channels_text(info.input_channels, info.mono, info.channels);
}

// The '#' lines of the file's CSV: kadmire-table's, with the batch's version, the calibration
// in decimals, the levels as the report prints them, and the batch's own lines last (the
// input, the clipped counts, the settings and the summary row a rerun takes back).
csv_header file_csv_header(const batch_setup& setup, const input_file& file, const calibration& cal,
                           const file_pass& pass, const summary_row& row, std::size_t rows)
{
  const char* side[2] = {"left", "right"};
  csv_header h;
  h.title = file.path;
  h.version = std::string("kadmire-batch ") + kadmire::version() + ", analysis by the kadmire library " + kadmire::version();
  h.input_file = file.path;
  std::array<csv_header::levels_text, 2> levels;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    h.calibration_db[ch] = cal.db[ch];
    levels[ch] = {formatted("%.1f", pass.levels[ch].peak_db), formatted("%.1f", pass.levels[ch].rms_db),
                  formatted("%.1f", pass.levels[ch].active_db)};
    h.filter[ch] = setup.prefilters[ch] ? setup.opts.filters[ch] : no_filter_text;
    const kadmire::clip_count& c = pass.end.clipped[ch];
    if (c.overflows > 0) h.clipping_lines[ch].push_back(clipping_line(true, c.overflows, c.largest));
    if (c.underflows > 0) h.clipping_lines[ch].push_back(clipping_line(false, c.underflows, c.smallest));
  }
  h.levels = levels;
  h.rows = std::to_string(rows) + ", 0 ms to " + std::to_string(rows - 1) + " ms";
  h.notes.push_back(csv_comment("calibration_source", std::string(calibration_source_name(cal.source))));
  h.notes.push_back(csv_comment("input_format", pass.info.format));
  h.notes.push_back(csv_comment("input_rate_hz", input_rate_text(pass.info.input_rate_hz, pass.info.resampled)));
  h.notes.push_back(csv_comment("input_channels", channels_text(pass.info)));
  for (std::size_t ch = 0; ch < 2; ++ch)
    h.notes.push_back(csv_comment(std::string("clipped_conversion_") + side[ch], row.fields.clipped_conversion[ch]));
  for (std::size_t ch = 0; ch < 2; ++ch)
    h.notes.push_back(csv_comment(std::string("clipped_prefilter_") + side[ch], row.fields.clipped_prefilter[ch]));
  for (std::string& line : broadcast_lines(pass.broadcast, setup.opts.report_digits)) h.notes.push_back(std::move(line));
  h.notes.push_back(settings_prefix + setup.settings_key);
  h.notes.push_back(summary_comment(row));
  return h;
}

// The per-file CSV: its header, then the rows from their working file, piece by piece (a
// failed write stays in the output's state, and commit() reports it).
void write_file_csv(const fs::path& csv_path, const csv_header& header, const output_file& rows_file)
{
  output_file out(csv_path);
  write_csv_header(out.stream(), header);
  std::ifstream rows_in(rows_file.temporary_path(), std::ios::binary);
  if (!rows_in) throw failure("cannot read the rows of \"" + csv_path.string() + "\" from their working file");
  std::vector<char> chunk(1 << 16);
  while (out.stream() && (rows_in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || rows_in.gcount() > 0))
    out.stream().write(chunk.data(), rows_in.gcount());
  if (rows_in.bad()) throw failure("cannot read the rows of \"" + csv_path.string() + "\" from their working file");
  out.commit();
}

// The file's interactive page (--html): its settings, levels, series and heat maps.
// The broadcast measures in a line of the page's settings, as the index rounds them:
// "integrated -23.0 LUFS, loudness range 10.0 LU, max momentary -19.9 LUFS, max short-term
// -20.0 LUFS, true peak -6.0 / -6.1 dBTP, sample peak -9.0 / -9.1 dBFS (each channel)".
std::string broadcast_text(const kadmire::broadcast_loudness& m)
{
  const auto one = [](const std::optional<double>& v, const char* unit) {
    return v ? formatted("%.1f", *v) + " " + unit : std::string("none (silence)");
  };
  const auto each = [](const std::vector<std::optional<double>>& peaks, const char* unit) {
    std::string t;
    for (std::size_t c = 0; c < peaks.size(); ++c) t += (c ? " / " : "") + (peaks[c] ? formatted("%.1f", *peaks[c]) : std::string("none"));
    return t + " " + unit;
  };
  return "integrated " + one(m.integrated_lufs, "LUFS") + ", loudness range " + one(m.loudness_range_lu, "LU") +
         ", max momentary " + one(m.max_momentary_lufs, "LUFS") + ", max short-term " + one(m.max_short_term_lufs, "LUFS") +
         ", true peak " + each(m.true_peak_dbtp, "dBTP") + ", sample peak " + each(m.sample_peak_dbfs, "dBFS") +
         (m.channels > 1 ? " (each channel)" : "");
}

void write_file_page(const batch_setup& setup, const input_file& file, const calibration& cal, const file_pass& pass,
                     const csv_header& header, const summary_row& row, recording_page& page)
{
  const options& o = setup.opts;
  const char* side[2] = {"left", "right"};
  page.title = file.path;
  page.settings = {{"file", file.path},
                   {"format", pass.info.format + ", " + std::to_string(pass.info.input_rate_hz) + " Hz" +
                                  (pass.info.resampled ? " (resampled to 32000 Hz)" : "") + ", channels " +
                                  channels_text(pass.info)},
                   {"calibration", "left " + calibration_text(cal.db[0]) + " dB, right " + calibration_text(cal.db[1]) +
                                       " dB SPL for a full-scale 1 kHz sinusoid (" +
                                       std::string(calibration_source_name(cal.source)) + ")"},
                   {"prefilter, left", setup.prefilters[0] ? o.filters[0] : "none"},
                   {"prefilter, right", setup.prefilters[1] ? o.filters[1] : "none"},
                   {"version", std::string("kadmire-batch ") + kadmire::version()}};
  if (pass.broadcast) page.settings.push_back({"broadcast loudness", broadcast_text(*pass.broadcast)});
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const csv_header::levels_text& l = (*header.levels)[ch];
    const kadmire::channel_levels& v = pass.levels[ch];
    page.levels.push_back({side[ch], level_exists(v.peak_db) ? l.peak_db : "silent",
                           level_exists(v.rms_db) ? l.rms_db : "silent",
                           level_exists(v.active_db) ? l.active_db : "no activity"});
  }
  page.cams = kadmire::pattern_cams();
  page.hz = kadmire::pattern_frequencies_hz();
  page.pattern_stage = "after the inhibition by the other ear";
  // The warnings the index marks the file's row with, in the page's banner.
  page.warnings = summary_warnings(row.fields);
  const fs::path at = page_path(setup, file);
  page.index = index_page_path(setup).lexically_relative(at.parent_path()).generic_string();
  // The recording itself, to listen to: linked, or inside the page (--embed-audio, a small file;
  // a larger one is linked).
  std::string note;
  page.audio = recording_audio(file.path, at, o.embed_audio, note);
  output_file html(at);
  write_recording_page(html.stream(), page);
  html.commit();
}

// One file: its calibration, the pass over its samples (the rows into a working file, as they
// come), its summary row, then its CSV (the header needs the whole file's levels and counts)
// and page.
summary_row analyse(const batch_setup& setup, const input_file& file, int threads,
                    const std::function<void(double)>& progress)
{
  const options& o = setup.opts;
  const calibration cal = settle_calibration(setup, file);
  const kadmire::settings s = analysis_settings(setup, cal, threads);
  kadmire::recording_options reading{o.channels};
  if (o.lufs) reading.broadcast.emplace();
  reading.accept_damaged = o.accept_damaged;
  kadmire::recording_reader reader(file.path, reading);
  const fs::path csv_path = output_path(setup, file);
  output_file rows_file(csv_path.parent_path() / (csv_path.filename().string() + ".rows"));
  // The percentiles' values spill beside the outputs (ranked_values.h).
  time_series_writer series(rows_file.stream(), !o.report_digits, csv_path.parent_path());
  std::optional<page_collector> page;
  if (o.html)
    page.emplace(static_cast<std::size_t>(
                     std::max<std::int64_t>(0, static_cast<std::int64_t>(stated_seconds(reader.info()) * 1000.0))),
                 csv_path.parent_path());

  const file_pass pass = analyse_samples(reader, s, series, rows_file, page ? &*page : nullptr, csv_path, progress);
  summary_row row = summary_of(setup, file, cal, pass, series);
  // What can be read of a damaged recording, analysed: the row says it is damaged, and why.
  if (const std::optional<std::string>& damage = reader.damage()) {
    row.fields.status = "damaged";
    row.fields.error = *damage;
  }
  const csv_header header = file_csv_header(setup, file, cal, pass, row, series.rows());
  write_file_csv(csv_path, header, rows_file);
  if (page) write_file_page(setup, file, cal, pass, header, row, page->finished());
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
  if (opts.discard_db != kadmire::default_discard_db) key += "; discard " + calibration_text(opts.discard_db) + " dB";
  if (opts.report_digits) key += "; digits report";
  if (!opts.lufs) key += "; no lufs";
  if (opts.accept_damaged) key += "; accept damaged";
  if (!opts.percentiles.empty()) {
    key += "; percentiles ";
    for (std::size_t i = 0; i < opts.percentiles.size(); ++i) {
      if (i) key += ',';
      key += std::to_string(opts.percentiles[i]);
    }
  }
  setup.settings_key = printable_text(key);

  // The same settings, each by its name, for the summary (and --merge's comparison).
  const auto pair_text = [](const auto& a, const auto& b) { return a + "," + b; };
  auto& named = setup.summary_settings;
  named.emplace_back("version", std::string("kadmire ") + kadmire::version());
  if (opts.calibration)
    named.emplace_back("calibration", pair_text(calibration_text((*opts.calibration)[0]),
                                                calibration_text((*opts.calibration)[1])) + " dB SPL");
  else if (opts.present_at_db)
    named.emplace_back("calibration", "present at " + calibration_text(*opts.present_at_db) + " dB SPL by " +
                                          (opts.present_by == level_kind::rms ? "rms" : "p56"));
  else
    named.emplace_back("calibration", "from each file's name");
  named.emplace_back("channels", opts.channels ? pair_text(std::to_string((*opts.channels)[0] + 1),
                                                           std::to_string((*opts.channels)[1] + 1))
                                               : std::string("those of each file"));
  named.emplace_back("prefilters", printable_text(pair_text(opts.filters[0], opts.filters[1])));
  named.emplace_back("discard", calibration_text(opts.discard_db) + " dB");
  named.emplace_back("digits", opts.report_digits ? "report" : "full");
  std::string percents;
  for (std::size_t i = 0; i < opts.percentiles.size(); ++i) percents += (i ? "," : "") + std::to_string(opts.percentiles[i]);
  named.emplace_back("percentiles", percents.empty() ? std::string("none") : percents);
  named.emplace_back("broadcast loudness", opts.lufs ? "measured" : "left out");
  named.emplace_back("damaged recordings", opts.accept_damaged ? "analysed as far as they can be read" : "refused");
  return setup;
}

fs::path output_path(const batch_setup& setup, const input_file& file) { return fs::path(setup.opts.out_dir) / file.output_name; }

fs::path page_path(const batch_setup& setup, const input_file& file)
{
  return output_path(setup, file).replace_extension(".html");
}

fs::path index_page_path(const batch_setup& setup)
{
  const auto& shard = setup.opts.shard;
  return fs::path(setup.opts.out_dir) / (shard ? "summary-" + std::to_string((*shard)[0]) + "-of-" +
                                                     std::to_string((*shard)[1]) + ".html"
                                               : std::string("index.html"));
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
  if (settings != setup.settings_key || !row || !row->analysed()) return std::nullopt;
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
    return stated_seconds(reader.info());
  } catch (const std::exception&) {
    return 0.0;
  }
}

run_plan plan_run(const batch_setup& setup, const std::vector<input_file>& files, std::vector<records::summary_row>& rows)
{
  run_plan plan;
  rows.assign(files.size(), {});
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto previous = previous_result(setup, files[i])) rows[i] = std::move(*previous);
    else plan.to_analyse.push_back(i);
  }
  for (std::size_t i : plan.to_analyse) {
    plan.lengths.push_back(audio_seconds(files[i], setup.opts));
    plan.total_seconds += plan.lengths.back();
  }
  return plan;
}

}  // namespace batch
