#include "apps/kadmire-live/meter.h"

#include "report/summary.h"
#include "report/time_series.h"
#include "kadmire/recording.h"
#include "report/checked_file.h"
#include "report/csv_out.h"
#include "report/format.h"
#include "report/report.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace live {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int analysis_rate = kadmire::sample_rate_hz;
// The stream is given pieces of 32 ms (1024 samples at 32000 Hz): the delay of a frame is the
// analysis's own plus at most that, and the low-latency mode, whose prefilter works piece by
// piece, costs about a tenth more per frame than the batched stream (bench/README.md).
constexpr std::size_t piece_ms = 32;
constexpr std::size_t piece_samples = piece_ms * analysis_rate / 1000;
constexpr auto publish_every = std::chrono::milliseconds(100);
constexpr auto flush_every = std::chrono::milliseconds(500);

std::string comment(const std::string& key, const std::string& value) { return "# " + key + ": " + printable_text(value) + "\n"; }

// The test-only slowdown: KADMIRE_LIVE_TEST_SLOWDOWN=MS makes the analysis sleep MS ms after
// each step and shrinks the ring to a quarter of a second, so that the tests can watch
// lost audio being counted. Not for use.
int test_slowdown_ms()
{
  const char* v = std::getenv("KADMIRE_LIVE_TEST_SLOWDOWN");
  return v ? std::atoi(v) : 0;
}

}  // namespace

bool is_failure(ending e)
{
  return e == ending::server_stopped || e == ending::source_failed || e == ending::output_failed || e == ending::log_failed;
}

std::string utc_text(std::chrono::system_clock::time_point t)
{
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t s = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm utc{};
  gmtime_r(&s, &utc);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms - static_cast<long long>(s) * 1000));
  return buf;
}

std::string clock_text(double seconds)
{
  // The negated test also catches NaN, which would otherwise reach the cast to an integer.
  if (!(seconds >= 0)) seconds = 0;
  // Tenths are cut, not rounded, so 59.99 s shows as 0:59.9. The parts come from this one integer:
  // 3725.48 s is 37254 tenths, hence 1:02:05.4.
  const auto tenths = static_cast<long long>(std::floor(seconds * 10.0));
  const long long s = tenths / 10, h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  char buf[64];
  if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", h, m, sec, tenths % 10);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", m, sec, tenths % 10);
  return buf;
}

meter_setup make_setup(const options& o, const input_info& in)
{
  meter_setup m;
  m.opts = o;
  m.input = in;
  if (o.calibration) {
    m.settings.calibration_db = *o.calibration;
    m.default_calibration = false;
  }
  for (std::size_t ch = 0; ch < 2; ++ch) m.settings.prefilter[ch] = kadmire::prefilter_by_name(o.filters[ch]);
  kadmire::check_settings(m.settings);
  return m;
}

struct meter::state {
  meter_setup setup;
  input_link& link;
  std::atomic<bool> interrupted{false};
  // An end asked for by the caller (request_end): its kind, then its message under the mutex.
  std::atomic<ending> requested{ending::none};
  std::string requested_message;
  std::thread thread;
  // The log, each write checked; without --log the rows go nowhere: a stream without a buffer
  // takes them and keeps nothing.
  std::unique_ptr<checked_ofstream> log_file;
  std::ostream no_log{nullptr};
  std::ostream* log = nullptr;
  // The bytes of the log known written at its last flush, which comes after whole lines: a log
  // whose writing failed is cut back to there.
  long long log_whole_bytes = 0;
  // The log's rows (the values at the digits asked for) and the statistics of its summary row;
  // the display's running N5 and N10 are the report's decimals, counted in memory bounded by the
  // range of the loudness, whatever the length of the run. After a reset of the statistics the
  // display's start afresh, and the summary row's are those of since_reset (the rows, the
  // log's record of every frame, go on in rows).
  records::time_series_writer rows;
  std::optional<records::time_series_writer> display_rows, since_reset;
  int slowdown_ms = test_slowdown_ms();

  std::mutex mutex;  // guards view and the window below, and the reset's time
  meter_view shared;
  std::array<double, 2> window_peak{0, 0}, window_square{0, 0};
  std::int64_t window_count = 0;
  // A reset of the statistics asked for (reset_statistics) and when; the analysis applies it.
  std::atomic<bool> reset_asked{false};
  std::chrono::system_clock::time_point reset_wall;
  std::array<std::int64_t, 2> clipped_at_reset{0, 0};

  // With --serve: what the live page draws (served_frames), gathered by the analysis thread
  // and moved into `served` at each publication; the column being gathered.
  bool serving = false;
  served_frames served, serving_now;
  std::int64_t column_at = -1;
  std::array<std::vector<float>, 2> column;

  // The analysis thread's own.
  meter_view now;
  std::int64_t consumed = 0;  // frames read from the ring
  // The broadcast loudness (unless --no-lufs), as kadmire-batch measures it: its gating blocks
  // kept whole (160 bytes a second), so that the figures are the batch's to the last digit.
  std::optional<kadmire::broadcast_meter> broadcast;
  std::vector<double> broadcast_input;  // a mono source's one channel

  // Feeds n frames (interleaved stereo) to the broadcast meter, and takes its latest point.
  void measure_broadcast(const double* stereo, std::size_t n)
  {
    if (!broadcast) return;
    if (setup.input.mono) {
      broadcast_input.resize(n);
      for (std::size_t i = 0; i < n; ++i) broadcast_input[i] = stereo[2 * i];
      broadcast->add(broadcast_input);
    } else if (stereo) {
      broadcast->add(std::span<const double>(stereo, 2 * n));
    }
    const std::vector<kadmire::broadcast_point> points = broadcast->take_series();
    if (points.empty()) return;
    now.lufs_ms += static_cast<std::int64_t>(points.size());
    now.momentary_lufs = points.back().momentary_lufs;
    now.short_term_lufs = points.back().short_term_lufs;
  }
  std::array<std::int64_t, 2> converted_clips{0, 0};

  state(meter_setup s, input_link& l)
      : setup(std::move(s)),
        link(l),
        rows(open_log(), setup.opts.log.has_value() && !setup.opts.report_digits,
             spill_folder())
  {
    display_rows.emplace(no_log);
  }

  // At full digits the percentiles' values spill beside the log, as kadmire-batch's beside its
  // CSV (a log in the working folder: the temporary folder).
  std::filesystem::path spill_folder() const
  {
    return setup.opts.log ? std::filesystem::path(*setup.opts.log).parent_path() : std::filesystem::path();
  }

  std::ostream& open_log()
  {
    if (!setup.opts.log) {
      log = &no_log;
      return *log;
    }
    log_file = std::make_unique<checked_ofstream>();
    if (!log_file->open(*setup.opts.log))
      throw failure("cannot write the log \"" + *setup.opts.log + "\": " + log_file->error_text());
    log = log_file.get();
    return *log;
  }

  // Flushes the log; false (the reason in log_failure) when it, or a write before, failed.
  bool flush_log()
  {
    if (!log_file) return true;
    log->flush();
    if (log_file->error() == 0 && *log) {
      log_whole_bytes = log_file->bytes_written();
      return true;
    }
    return false;
  }

  // The reason a log could not be written, for the message.
  std::string log_error() const
  {
    return "cannot write the log \"" + *setup.opts.log + "\": " +
           (log_file->error() != 0 ? log_file->error_text() : std::string("the output stream failed"));
  }

  // Closes a log that could not be written whole and says so. A reader never takes a part for
  // the whole: the log is cut back to its last whole line, and a log whose closing lines could
  // not be written whole loses them all (its last line is then a row or a loss, never a part
  // of the close).
  void abandon_log(bool closing)
  {
    now.log_failure = log_error() + " (the log is incomplete: it ends at its last whole line, without its closing lines)";
    const long long written = log_file->bytes_written();
    log_file->close();
    const long long keep = closing ? log_whole_bytes : last_line_end(*setup.opts.log, written);
    if (keep < written && ::truncate(setup.opts.log->c_str(), static_cast<off_t>(keep)) != 0) {
      // A device (/dev/full) cannot be cut; the message stands.
    }
  }

  // The length of the file's first `size` bytes up to and with their last newline.
  static long long last_line_end(const std::string& path, long long size)
  {
    std::ifstream in(path, std::ios::binary);
    constexpr long long piece = 4096;
    std::string bytes;
    for (long long to = size; to > 0 && in;) {
      const long long from = std::max(0LL, to - piece);
      bytes.resize(static_cast<std::size_t>(to - from));
      in.seekg(from);
      if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) break;
      const std::size_t nl = bytes.rfind('\n');
      if (nl != std::string::npos) return from + static_cast<long long>(nl) + 1;
      to = from;
    }
    return 0;
  }

  // The log's '#' lines, as kadmire-batch's per-file CSV has them but for what the end of the
  // run tells: the levels, the clipped counts and the summary close the log instead.
  void header()
  {
    const input_info& in = setup.input;
    csv_header h;
    h.title = in.name;
    h.version = std::string("kadmire-live ") + kadmire::version() + ", analysis by the kadmire library " + kadmire::version();
    h.input_file = in.name;
    h.levels.reset();
    for (std::size_t ch = 0; ch < 2; ++ch) {
      h.calibration_db[ch] = setup.settings.calibration_db[ch];
      h.filter[ch] = setup.settings.prefilter[ch] ? setup.opts.filters[ch] : no_filter_text;
    }
    h.rows = "written as they come; their count, the levels and the summary close the log";
    const records::calibration_source source =
        setup.default_calibration ? records::calibration_source::default_level : records::calibration_source::option;
    h.notes = {csv_comment("calibration_source", std::string(records::calibration_source_name(source))),
               csv_comment("input_format", in.format),
               csv_comment("input_rate_hz", input_rate_text(in.rate_hz, in.rate_hz != analysis_rate)),
               csv_comment("input_channels", input_channels_text(in.channels, in.mono, in.picked)),
               csv_comment("started_utc", utc_text(std::chrono::system_clock::now()))};
    write_csv_header(*log, h);
    flush_log();
  }

  void count_clipping(const std::array<kadmire::clip_count, 2>& by_prefilter)
  {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      now.clipped_conversion[ch] = converted_clips[ch];
      now.clipped_prefilter[ch] = by_prefilter[ch].overflows + by_prefilter[ch].underflows;
      now.clipped[ch] = now.clipped_conversion[ch] + now.clipped_prefilter[ch];
    }
  }

  // The frames of a batch, and with --serve what the live page draws of them.
  void take_batch(const kadmire::frame_batch& b)
  {
    for (std::size_t i = 0; i < b.frames.size(); ++i) {
      take(b.frames[i]);
      if (serving) serve_frame(b, i);
    }
  }

  void serve_frame(const kadmire::frame_batch& b, std::size_t i)
  {
    const kadmire::frame& f = b.frames[i];
    if (f.ms % served_frame_step_ms == 0) serving_now.frames.push_back(f);
    const std::int64_t c = f.ms / served_column_ms;
    if (c != column_at) finish_column();
    if (column_at < 0) column_at = c;
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const double* p = b.specific_inhibited[ear].data() + i * kadmire::pattern_points;
      std::vector<float>& col = column[ear];
      col.resize(kadmire::pattern_points, 0.0f);
      for (std::size_t k = 0; k < static_cast<std::size_t>(kadmire::pattern_points); ++k)
        col[k] = std::max(col[k], static_cast<float>(p[k]));
    }
  }

  // The column gathered so far into what is handed out.
  void finish_column()
  {
    if (column_at < 0) return;
    if (serving_now.columns == 0) serving_now.first_column = column_at;
    // Columns follow one another; a gap (none is expected) starts the run anew.
    if (serving_now.first_column + static_cast<std::int64_t>(serving_now.columns) != column_at) {
      serving_now.first_column = column_at;
      serving_now.columns = 0;
      for (auto& p : serving_now.patterns) p.clear();
    }
    for (std::size_t ear = 0; ear < 2; ++ear) {
      serving_now.patterns[ear].insert(serving_now.patterns[ear].end(), column[ear].begin(), column[ear].end());
      column[ear].assign(kadmire::pattern_points, 0.0f);
    }
    ++serving_now.columns;
    column_at = -1;
  }

  // What was gathered, handed to the server's side (under the view's lock).
  void hand_out_served()
  {
    served.frames.insert(served.frames.end(), serving_now.frames.begin(), serving_now.frames.end());
    if (serving_now.columns > 0) {
      if (served.columns == 0 || served.first_column + static_cast<std::int64_t>(served.columns) != serving_now.first_column) {
        served.first_column = serving_now.first_column;
        served.columns = 0;
        for (auto& p : served.patterns) p.clear();
      }
      for (std::size_t ear = 0; ear < 2; ++ear)
        served.patterns[ear].insert(served.patterns[ear].end(), serving_now.patterns[ear].begin(), serving_now.patterns[ear].end());
      served.columns += serving_now.columns;
    }
    serving_now = served_frames{};
    // Nobody has taken them for a minute (the server stopped taking): let go, so that memory
    // stays bounded.
    constexpr std::size_t minute_of_frames = 60000 / served_frame_step_ms;
    if (served.frames.size() > minute_of_frames) served = served_frames{};
  }

  void take(const kadmire::frame& f)
  {
    if (log_file) rows.add(f);
    if (since_reset) since_reset->add(f);
    display_rows->add(f);
    const auto raise = [&f](peak_at& p, double v) {
      if (p.ms < 0 || v > p.value) p = {v, f.ms};
    };
    raise(now.max_short_sone, f.short_term_sone);
    raise(now.max_short_phon, f.short_term_phon);
    raise(now.max_long_sone, f.long_term_sone);
    raise(now.max_long_phon, f.long_term_phon);
    now.latest = f;
    now.any_frame = true;
    ++now.frames;
  }

  // Frames lost while the meter takes sound in; what the source drops after the end is no
  // part of the run.
  std::optional<std::int64_t> lost_at_end;
  std::int64_t lost() const { return lost_at_end ? *lost_at_end : link.lost_frames.load(); }

  void publish()
  {
    if (broadcast) now.integrated_lufs = broadcast->integrated_lufs();
    now.seconds = static_cast<double>(consumed + lost()) / setup.input.rate_hz;
    now.lost_frames = lost();
    now.lost_seconds = static_cast<double>(now.lost_frames) / setup.input.rate_hz;
    for (std::size_t ch = 0; ch < 2; ++ch) now.clipped_since_reset[ch] = now.clipped[ch] - clipped_at_reset[ch];
    // Empty before the first frame (since the reset).
    now.n5_sone = display_rows->exceeded(short_sone_col, n5_percent);
    now.n5_phon = display_rows->exceeded(short_phon_col, n5_percent);
    now.n10_sone = display_rows->exceeded(short_sone_col, n10_percent);
    now.n10_phon = display_rows->exceeded(short_phon_col, n10_percent);
    std::lock_guard<std::mutex> lock(mutex);
    shared = now;
    if (serving) hand_out_served();
  }

  // The analysis's own pieces, set up when it starts (run, below).
  std::optional<kadmire::sample_converter> converter;
  std::optional<kadmire::loudness_stream> stream;
  std::optional<kadmire::level_meter> levels;
  std::size_t step_frames = 0;           // a piece at the source's rate
  std::vector<stereo_frame> chunk;       // a piece as read from the ring
  std::vector<double> input;             // the same, interleaved, widened
  std::vector<std::int16_t> pcm, waiting;  // converted; waiting for a whole piece of the stream
  std::deque<loss_event> losses;         // losses not yet reached by the analysis
  std::int64_t limit = 0;                // --duration in frames of the source
  clock_type::time_point last_publish, last_flush;

  void run();
  // A reset asked for (reset_statistics), applied between two frames: the running statistics
  // start afresh, and the log says when.
  void apply_reset();
  // The converter, the stream, the level and broadcast meters; the log's header.
  void set_up_analysis();
  // The reasons to end before the next piece (--duration, Ctrl-C, an end asked for, refused
  // samples); `want` is the piece's frames (fewer at the end of --duration).
  ending ending_asked(std::size_t& want);
  // Up to `want` frames from the ring into chunk: a whole piece, or what is left at the end.
  std::size_t read_piece(std::size_t want);
  // Why the ring gave nothing: the source's end, or none (then it waits a moment).
  ending ending_of_an_empty_ring();
  // n frames of chunk: the window's peak and RMS, the broadcast loudness, the conversion and
  // the analysis.
  void analyse_piece(std::size_t n);
  // The window levels of the display (peak and RMS), chunk widened into input.
  void measure_window(std::size_t n);
  // The converted samples in pcm: the level meter, whole pieces into the stream, the clipping.
  void analyse_converted();
  // The figures published about ten times a second, the log flushed twice; log_failed when
  // the flush failed.
  ending publish_and_flush();
  // Each loss into the log once the analysis has reached it (the rows before it are written by
  // then, give or take the frames' delay); those not reached by the end, after it.
  void log_losses(std::int64_t up_to);
  // The ending as the log and the display give it, and its message; the losses logged.
  ending settle_ending(ending end);
  // The converter's tail and the stream's last frames.
  kadmire::stream_end finish_analysis();
  std::string refusal_text() const;
  // The close of the log: what only the whole run knows, in the header's terms.
  void close_log(ending end, const std::vector<kadmire::channel_levels>& levels, const kadmire::stream_end& last,
                 const input_info& in, int rate);
};

// The analysis from the first piece to the close of the log: set up, then each turn the
// losses logged, the reasons to end looked at, a piece read, measured, converted and analysed,
// the figures published and the log flushed; at the end what the stream still holds, and the
// close of the log.
void meter::state::run()
{
  set_up_analysis();
  ending end = ending::none;
  if (!flush_log()) {  // a log that cannot take its header ends the run before it starts
    end = ending::log_failed;
    now.end_message = log_error();
  }
  while (end == ending::none) {
    log_losses(consumed);
    apply_reset();
    std::size_t want = 0;
    end = ending_asked(want);
    if (end != ending::none) break;
    const std::size_t n = read_piece(want);
    if (n == 0) end = ending_of_an_empty_ring();
    else analyse_piece(n);
    if (const ending log_end = publish_and_flush(); end == ending::none) end = log_end;
  }
  apply_reset();
  end = settle_ending(end);
  const kadmire::stream_end last = finish_analysis();
  now.end = end;
  publish();
  if (log_file) {
    close_log(end, levels->levels(), last, setup.input, setup.input.rate_hz);
    publish();  // with what kept the log from being written whole, if anything did
  }
}

void meter::state::apply_reset()
{
  if (!reset_asked.load()) return;
  std::chrono::system_clock::time_point wall;
  {
    std::lock_guard<std::mutex> lock(mutex);
    wall = reset_wall;
    reset_asked = false;
  }
  now.max_short_sone = now.max_short_phon = now.max_long_sone = now.max_long_phon = peak_at{};
  display_rows.emplace(no_log);
  if (log_file) since_reset.emplace(no_log, !setup.opts.report_digits, spill_folder());
  clipped_at_reset = now.clipped;
  const int count = now.reset ? now.reset->count + 1 : 1;
  now.reset = statistics_reset{now.frames, utc_text(wall), count};
  // The frames analysed so far are 0 ms to frames - 1 ms: the statistics count the next on.
  *log << "# statistics_reset: at " << formatted("%.3f", static_cast<double>(now.frames) / 1000.0)
       << " s of the analysed sound (" << now.reset->wall_clock << "): the maxima, N5 and N10 count the frames from "
       << now.frames << " ms on\n";
  publish();
}

void meter::state::set_up_analysis()
{
  const input_info& in = setup.input;
  const int rate = in.rate_hz;
  // The library's one conversion: both ears' channels (one, resampled once, for a mono
  // source), libsoxr when the rate is not 32000 Hz, 16 bits, the refusal of non-finite samples.
  kadmire::recording_options ears;
  ears.channels = in.mono ? std::array<int, 2>{0, 0} : std::array<int, 2>{0, 1};
  converter.emplace(rate, 2, ears, in.standard_input ? "" : in.name);
  kadmire::settings s = setup.settings;
  s.low_latency = true;
  // The live page draws each ear's specific loudness.
  serving = setup.opts.serve.has_value();
  s.keep_specific = serving;
  stream.emplace(s);
  levels.emplace(2, analysis_rate);
  if (setup.opts.lufs && kadmire::broadcast_loudness_available() && rate >= kadmire::lowest_broadcast_rate_hz) {
    kadmire::broadcast_options o;
    o.series = true;
    broadcast.emplace(setup.input.mono ? 1 : 2, rate, o);
    now.lufs = true;
  }
  header();
  step_frames = (piece_ms * static_cast<std::size_t>(rate) + 999) / 1000;
  chunk.resize(step_frames);
  input.resize(2 * step_frames);
  limit = setup.opts.duration_s ? std::llround(*setup.opts.duration_s * rate) : std::numeric_limits<std::int64_t>::max();
  last_publish = last_flush = clock_type::now();
}

void meter::state::analyse_converted()
{
  levels->add(pcm);
  // The stream gets whole pieces: the resampler's output comes in pieces of its own size.
  waiting.insert(waiting.end(), pcm.begin(), pcm.end());
  pcm.clear();
  std::size_t at = 0;
  for (; waiting.size() - at >= 2 * piece_samples; at += 2 * piece_samples)
    take_batch(stream->add(std::span<const std::int16_t>(waiting.data() + at, 2 * piece_samples)));
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(at));
  converted_clips = converter->clipped();
  count_clipping(stream->clipped());
}

std::string meter::state::refusal_text() const
{
  std::string m = converter->refusal()->what();
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

void meter::state::log_losses(std::int64_t up_to)
{
  const int rate = setup.input.rate_hz;
  loss_event e;
  while (link.losses.read(&e, 1) == 1) losses.push_back(e);
  while (!losses.empty() && losses.front().position <= up_to) {
    const loss_event& l = losses.front();
    const std::chrono::system_clock::time_point wall{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(l.wall_clock_ns))};
    *log << "# lost_audio: " << l.frames << " sample frames (" << formatted("%.1f", 1000.0 * l.frames / rate) << " ms) lost at "
         << formatted("%.3f", static_cast<double>(l.position) / rate) << " s of the analysed sound (" << utc_text(wall)
         << "): the analysis fell behind\n";
    losses.pop_front();
  }
}

ending meter::state::ending_asked(std::size_t& want)
{
  ending end = ending::none;
  const std::int64_t taken = consumed + link.lost_frames.load();
  want = step_frames;
  if (limit - taken <= 0) end = ending::duration;
  else want = static_cast<std::size_t>(std::min<std::int64_t>(limit - taken, static_cast<std::int64_t>(step_frames)));
  if (interrupted) end = ending::interrupted;
  if (const ending asked = requested.load(); asked != ending::none) {
    end = asked;
    std::lock_guard<std::mutex> lock(mutex);
    now.end_message = requested_message;
  }
  // Samples that are not finite numbers end the run as the file reader refuses them. A stream
  // is read on to its end, so that the refusal counts them all as the file reader's does; a
  // sound card's input, which has no end, is refused at once.
  if (converter->refusal() && !setup.input.ends) end = ending::source_failed;
  return end;
}

std::size_t meter::state::read_piece(std::size_t want)
{
  // A whole piece, unless the stream has ended (or is stopping): then what is left.
  const bool ending_now = link.ended || link.failed || link.server_stopped;
  return ending_now || link.samples.read_space() >= want ? link.samples.read(chunk.data(), want) : 0;
}

ending meter::state::ending_of_an_empty_ring()
{
  if (link.server_stopped) return ending::server_stopped;
  if (link.failed) return ending::source_failed;
  if (link.ended && link.samples.read_space() == 0) return ending::stream_end;
  if (!link.ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return ending::none;
}

void meter::state::measure_window(std::size_t n)
{
  double peak[2] = {0, 0}, square[2] = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const double l = chunk[i].left, r = chunk[i].right;
    input[2 * i] = l;
    input[2 * i + 1] = r;
    peak[0] = std::max(peak[0], std::fabs(l));
    peak[1] = std::max(peak[1], std::fabs(r));
    square[0] += l * l;
    square[1] += r * r;
  }
  std::lock_guard<std::mutex> lock(mutex);
  for (int ch = 0; ch < 2; ++ch) {
    window_peak[ch] = std::max(window_peak[ch], peak[ch]);
    window_square[ch] += square[ch];
  }
  window_count += static_cast<std::int64_t>(n);
}

void meter::state::analyse_piece(std::size_t n)
{
  measure_window(n);
  measure_broadcast(input.data(), n);
  converter->add(std::span<const double>(input.data(), 2 * n), pcm);
  analyse_converted();
  consumed += static_cast<std::int64_t>(n);
  if (slowdown_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowdown_ms));
}

ending meter::state::publish_and_flush()
{
  const auto t = clock_type::now();
  if (t - last_publish >= publish_every) {
    publish();
    last_publish = t;
  }
  if (t - last_flush < flush_every) return ending::none;
  last_flush = t;
  if (flush_log()) return ending::none;
  now.end_message = log_error();
  return ending::log_failed;
}

ending meter::state::settle_ending(ending end)
{
  lost_at_end = link.lost_frames.load();
  log_losses(std::numeric_limits<std::int64_t>::max());
  // --duration: the frames lost beyond it (while the last pieces were analysed) are not its.
  if (end == ending::duration) lost_at_end = std::clamp<std::int64_t>(limit - consumed, 0, *lost_at_end);
  // Ctrl-C stops the program writing into a pipe too: the end of its stream is the interrupt's.
  if (end == ending::stream_end && interrupted) end = ending::interrupted;
  // Refused samples end the run as a failed source, unless it failed otherwise first.
  const bool ended_whole = end == ending::stream_end || end == ending::interrupted || end == ending::duration;
  if (converter->refusal() && (ended_whole || (end == ending::source_failed && now.end_message.empty()))) {
    end = ending::source_failed;
    now.end_message = refusal_text();
  }
  if (end == ending::source_failed && now.end_message.empty()) now.end_message = link.failure;
  if (end == ending::server_stopped) now.end_message = "the JACK server stopped";
  return end;
}

kadmire::stream_end meter::state::finish_analysis()
{
  // The rest: the resampler's tail, then the stream's last frames.
  if (!converter->refusal()) {
    converter->finish(pcm);
    analyse_converted();
  }
  take_batch(stream->add(waiting));
  kadmire::stream_end last = stream->finish();
  take_batch(last.rest);
  if (serving) finish_column();
  count_clipping(last.clipped);
  if (broadcast) {
    broadcast->finish();
    measure_broadcast(nullptr, 0);
  }
  return last;
}

void meter::state::close_log(ending end, const std::vector<kadmire::channel_levels>& l, const kadmire::stream_end& last,
                             const input_info& in, int rate)
{
  // Rows cut by a failed write are cut back; no closing lines follow them.
  if (end == ending::log_failed || !flush_log()) {
    abandon_log(false);
    return;
  }
  // The close of the log: what only the whole run knows, in the header's terms.
  const char* side[2] = {"left", "right"};
  std::ostream& out = *log;
  const std::size_t n = rows.rows();
  out << "# rows: " << n;
  if (n > 0) out << ", 0 ms to " << n - 1 << " ms";
  out << "\n# levels in dB relative to a full-scale sinusoid, without the calibration (active level: ITU-T P.56):\n";
  for (std::size_t ch = 0; ch < 2; ++ch) {
    out << "# " << side[ch] << "_peak_db: " << formatted("%.1f", l[ch].peak_db) << "\n";
    out << "# " << side[ch] << "_rms_db: " << formatted("%.1f", l[ch].rms_db) << "\n";
    out << "# " << side[ch] << "_active_db: " << formatted("%.1f", l[ch].active_db) << "\n";
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const kadmire::clip_count& c = last.clipped[ch];
    if (c.overflows > 0)
      out << comment(std::string("fir_clipping_") + side[ch], clipping_line(true, c.overflows, c.largest));
    if (c.underflows > 0)
      out << comment(std::string("fir_clipping_") + side[ch], clipping_line(false, c.underflows, c.smallest));
    out << "# clipped_conversion_" << side[ch] << ": " << converted_clips[ch] << "\n";
  }
  out << "# lost_audio_frames: " << now.lost_frames << " (" << formatted("%.3f", now.lost_seconds) << " s)\n";
  // After a reset the maxima, N5 and N10 here and in the summary row are those of the frames
  // from the reset on; the rows above, the levels, the clipped and lost counts, the whole run's.
  if (now.reset)
    out << "# statistics_since: " << now.reset->from_ms << " ms (reset at " << now.reset->wall_clock
        << "; the maxima, N5 and N10 of the summary count the frames from there on)\n";
  if (now.max_short_sone.ms >= 0) {
    out << "# max_short_term_at_ms: " << now.max_short_sone.ms << "\n";
    out << "# max_long_term_at_ms: " << now.max_long_sone.ms << "\n";
  }
  const char* reasons[] = {"", "interrupted (Ctrl-C)", "the end of the stream", "--duration", "the JACK server stopped",
                           "the source failed", "standard output closed", "standard output failed", "the log failed"};
  static_assert(std::size(reasons) == static_cast<std::size_t>(ending::log_failed) + 1);
  out << "# ended_by: " << reasons[static_cast<int>(end)] << "\n";
  out << "# ended_utc: " << utc_text(std::chrono::system_clock::now()) << "\n";
  // A recorder stopped early: what its header promised and what came.
  const std::string ended_short = link.ended_short ? records::ended_short_text(consumed, link.frames_stated, rate) : "";
  if (link.ended_short) out << "# ended_short: " << ended_short << "\n";
  // The summary row by kadmire-batch's rule, at its default (full) precision.
  records::summary_measures measured;
  measured.input_frames = static_cast<std::int64_t>(consumed);
  measured.input_rate_hz = static_cast<int>(rate);
  measured.input_channels = static_cast<int>(in.channels);
  measured.calibration_db = {setup.settings.calibration_db[0], setup.settings.calibration_db[1]};
  measured.calibration_from =
      setup.default_calibration ? records::calibration_source::default_level : records::calibration_source::option;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    measured.levels[ch] = l[ch];
    measured.clipped_conversion[ch] = converted_clips[ch];
    measured.clipped_prefilter[ch] = last.clipped[ch].overflows + last.clipped[ch].underflows;
  }
  if (broadcast) measured.broadcast = broadcast->result();
  for (const std::string& line : records::broadcast_lines(measured.broadcast, setup.opts.report_digits)) out << line << "\n";
  records::summary_row row;
  records::fill_summary_row(row, measured, since_reset ? *since_reset : rows, setup.opts.report_digits);
  const bool ok = !is_failure(end);
  row.fields.status = ok ? "ok" : "failed";
  if (!ok) row.fields.error = now.end_message;
  // A recorder stopped early is no failure: the row stays ok and says so.
  else if (link.ended_short) row.fields.error = std::string(records::ended_short_note) + ended_short;
  out << records::summary_comment(row) << "\n";
  if (!flush_log() || !log_file->close()) abandon_log(true);
}

meter::meter(meter_setup setup, input_link& link) : s_(std::make_unique<state>(std::move(setup), link)) {}

meter::~meter()
{
  s_->interrupted = true;
  join();
}

// To be called once. main.cpp starts the meter before the source, so the ring already has its
// reader when the first samples arrive.
void meter::start()
{
  s_->thread = std::thread([this] {
    try {
      s_->run();
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the program, so it becomes an ending like the
      // others. This still runs on the analysis thread, which may write now without the lock.
      s_->now.end = ending::source_failed;
      s_->now.end_message = e.what();
      s_->publish();
    }
    // Last, and after a failure too: the caller's loop waits for it, and once it is true the final
    // figures are already published.
    done_ = true;
  });
}

std::atomic<bool>& meter::interrupt_flag() { return s_->interrupted; }

void meter::request_end(ending why, const std::string& message)
{
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->requested.load() != ending::none) return;
    s_->requested_message = message;
  }
  s_->requested = why;
}

void meter::reset_statistics()
{
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->reset_wall = std::chrono::system_clock::now();
  }
  s_->reset_asked = true;
}

void meter::join()
{
  // The test makes a second call harmless: main.cpp joins, and the destructor does so again.
  if (s_->thread.joinable()) s_->thread.join();
}

served_frames meter::take_served()
{
  std::lock_guard<std::mutex> lock(s_->mutex);
  served_frames out = std::move(s_->served);
  s_->served = served_frames{};
  return out;
}

meter_view meter::view(bool reset_window)
{
  const std::string wall_clock = utc_text(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(s_->mutex);
  meter_view v = s_->shared;
  v.wall_clock = wall_clock;
  if (s_->window_count > 0) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const double peak = s_->window_peak[ch];
      const double rms = std::sqrt(s_->window_square[ch] / static_cast<double>(s_->window_count));
      v.peak_db[ch] = peak > 0 ? 20.0 * std::log10(peak) : kadmire::no_signal_db;
      // Re a full-scale sinusoid, whose RMS is 1 / sqrt(2).
      v.rms_db[ch] = rms > 0 ? 20.0 * std::log10(rms * std::sqrt(2.0)) : kadmire::no_signal_db;
    }
  }
  if (reset_window) {
    s_->window_peak = {0, 0};
    s_->window_square = {0, 0};
    s_->window_count = 0;
  }
  return v;
}

}  // namespace live
