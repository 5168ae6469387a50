// The single pass: each piece of the input goes to the level meter and to the two mono working
// files, through each channel's prefilter into its filtered working file, and on to the
// analysis; the two prefilters run side by side. The report's order puts the levels and the
// filters' lines before the table, so the table waits in a temporary file until the pass ends,
// and a failure met on the way waits for its place in the report.
#include "apps/kadmire/single_pass.h"

#include "apps/common/ordered_step.h"
#include "apps/kadmire/globals.h"
#include "apps/kadmire/report.h"
#include "apps/kadmire/working_file.h"
#include "report/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <system_error>
#include <vector>

namespace {

// Sample frames read from the input per piece: the first piece this many, each next one twice
// the one before up to the most, so that the analysis starts soon after the reading does.
constexpr std::size_t first_piece_frames = 16384;
constexpr std::size_t piece_frames = 131072;
// The filtered files are written in pieces of this many input samples, each flushed at once,
// so that a full disk is reported by the write it stops; the failures are numbered by where
// they happen: the first piece, a later one, the tail of a file shorter than the filter's
// delay, the tail of a longer one.
constexpr std::size_t filter_piece_samples = 16384;

// One channel through its prefilter into its filtered working file. A failure (the coefficient
// file, the file, a write) stops the channel and is kept for the report.
struct filtered_channel {
  std::optional<kadmire::fir_stream> filter;
  std::size_t delay = 0;
  channel_file file;
  std::exception_ptr failure;
  std::int64_t samples_in = 0;
  std::vector<std::int16_t> out;  // outputs not yet handed to the analysis

  void start(const std::string& coefficient_path, int ch, std::uint32_t data_bytes, int threads)
  {
    try {
      kadmire::fir_filter f = kadmire::read_fir_filter(coefficient_path);
      delay = (f.coefficients.size() - 1) / 2;
      if (!file.create(fir_names[ch], data_bytes)) filter_failed("Can't Create OUTPUT file:", fir_names[ch]);
      filter.emplace(std::move(f), threads);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void write(std::size_t from, const char* failure_text)
  {
    if (!file.write(std::span<const std::int16_t>(out).subspan(from), true)) filter_failed(failure_text);
  }

  void add(std::span<const std::int16_t> samples)
  {
    if (failure) return;
    try {
      for (std::size_t at = 0; at < samples.size(); at += filter_piece_samples) {
        const std::size_t from = out.size();
        filter->add(samples.subspan(at, std::min(filter_piece_samples, samples.size() - at)), out);
        write(from, samples_in == 0 ? " Error 1 in WRITING mono output data" : " Error 2 in WRITING mono output data");
        samples_in += static_cast<std::int64_t>(std::min(filter_piece_samples, samples.size() - at));
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }

  void finish()
  {
    if (failure) return;
    try {
      const std::size_t from = out.size();
      filter->finish(out);
      // The outputs of the last piece, then those that only the end brings out: the delay's.
      const std::size_t tail = std::min<std::size_t>(delay, static_cast<std::size_t>(samples_in));
      const std::size_t last_piece = out.size() - tail;
      const bool first_piece = samples_in <= static_cast<std::int64_t>(filter_piece_samples);
      if (!file.write(std::span<const std::int16_t>(out).subspan(from, last_piece - from), true))
        filter_failed(first_piece ? " Error 1 in WRITING mono output data" : " Error 2 in WRITING mono output data");
      write(last_piece, samples_in <= static_cast<std::int64_t>(delay) ? " Error 3 in WRITING mono output data"
                                                                     : " Error 4 in WRITING mono output data");
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

// The table as it is printed, kept until the lines before it are out: in a temporary file, or
// in memory where no temporary file can be had.
struct held_table {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* file = std::tmpfile();
  held_table()
  {
    if (!file) file = open_memstream(&text, &length);
  }
  ~held_table()
  {
    if (file) std::fclose(file);
    std::free(text);
  }
  // Copies the table to standard output (whose failures the command line reports at its
  // end); false when the table could not be kept.
  bool print()
  {
    if (std::fflush(file) != 0 || std::ferror(file)) return false;
    if (text) {
      std::fwrite(text, 1, length, stdout);
      return true;
    }
    std::rewind(file);
    std::vector<char> buffer(1 << 16);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
      std::fwrite(buffer.data(), 1, got, stdout);
    return !std::ferror(file);
  }
};

// Samples of both channels for the analysis.
struct analysis_piece {
  std::vector<std::int16_t> samples[2];
};

// The levels of each channel, as printed above the table.
void print_levels(const run_settings& s, const kadmire::level_meter& meter, const int sig_calib[2])
{
  if (s.fixed_listing) return;
  const std::vector<kadmire::channel_levels> l = meter.levels();
  print_signal_levels(stdout, {l[0], l[1]}, sig_calib);
}

// The levels alone, for a run that ends after them.
void measure_and_print_levels(const run_settings& s, kadmire::wav_reader& input, const int sig_calib[2])
{
  kadmire::level_meter meter;
  std::vector<std::int16_t> piece;
  while (input.read(piece, piece_frames) > 0) meter.add(piece);
  print_levels(s, meter, sig_calib);
}

// One single pass, by its jobs: the working files and the filters set up, the stream opened,
// every piece of the input read through the level meter, the working files and the filters
// with the analysis a piece behind, then the report printed in its order.
class single_pass {
 public:
  single_pass(const run_settings& s, kadmire::wav_reader& input, const run_plan& plan)
      : s_(s), plan_(plan), frames_(static_cast<std::size_t>(plan.channel_samples)),
        // Each header states exactly the bytes that follow it: a last, incomplete sample frame
        // of the stereo file is not written, so it is not counted either.
        channel_bytes_(static_cast<std::uint32_t>(frames_ * 2)),
        // A file too short for its frames ends the run after the left channel's filter: the
        // right one is not filtered then, nor is anything analysed.
        long_enough_(plan.samples_needed <= plan.channel_samples)
  {
    create_working_files(input);
    start_filters();
    open_stream();
    start_steps();
  }

  // Every piece of the input through the level meter, the mono working files and the filters,
  // each handed on to the analysis; then the filters' and the stream's ends.
  void read_all(kadmire::wav_reader& input)
  {
    std::vector<std::int16_t> piece;
    std::vector<std::int16_t> channel[2];
    std::size_t done = 0;
    for (std::size_t next_piece = first_piece_frames; done < frames_; next_piece = std::min(2 * next_piece, piece_frames)) {
      const std::size_t got = input.read(piece, std::min(next_piece, frames_ - done));
      if (got == 0) {
        print_levels(s_, meter_, plan_.sig_calib);
        stereo_read_short(done, frames_);
      }
      split_stereo(piece, channel);
      take_piece(piece, channel);
      hand_on(false);
      done += got;
    }
    for (filtered_channel& f : filtered_) if (f.filter) f.finish();
    hand_on(true);
    if (const std::exception_ptr failure = analysis_->wait()) analysis_failure_ = failure;
    printing_->wait();
    report_->finish();
  }

  // The report in its order, each failure in its place. Returns the exit status.
  int print_report()
  {
    print_levels(s_, meter_, plan_.sig_calib);
    if (mono_failed_ >= 0) mono_write_failed(mono_names[mono_failed_]);
    for (int ch = 0; ch < 2; ++ch)
      if (!mono_[ch].commit()) mono_write_failed(mono_names[ch]);
    for (int ch = 0; ch < 2; ++ch) {
      if (s_.do_fir[ch]) {
        print_filter_line(stdout, ch, s_.fir_name[ch]);
        if (filtered_[ch].failure) std::rethrow_exception(filtered_[ch].failure);
        if (!filtered_[ch].file.commit()) filter_failed(" Error in CLOSING mono output data");
        std::printf("%s", clipping_report(filtered_[ch].filter->clipped()).c_str());
      }
      if (!long_enough_) channel_too_short(ch, plan_.channel_samples, plan_.samples_needed);
    }
    if (analysis_failure_) std::rethrow_exception(analysis_failure_);
    if (!table_.print()) {
      flush_stdout();
      std::fprintf(stderr, "kadmire: cannot keep the report until it is printed: %s\n", std::strerror(errno ? errno : EIO));
      return 1;
    }
    return 0;
  }

 private:
  // One piece into the level meter, the mono working files and the filters (the right
  // channel's on a thread of its own where the two run side by side; after the left one
  // without a thread for it, when none could be started); a channel without a prefilter kept
  // for the analysis as it is.
  void take_piece(const std::vector<std::int16_t>& piece, std::vector<std::int16_t> (&channel)[2])
  {
    const auto filter = [&](int ch) { if (filtered_[ch].filter) filtered_[ch].add(channel[ch]); };
    std::optional<std::thread> right;
    if (side_by_side_) {
      try {
        right.emplace(filter, 1);
      } catch (const std::system_error&) {
      }
    }
    meter_.add(piece);
    for (int ch = 0; ch < 2; ++ch)
      if (!mono_[ch].write(channel[ch], false) && mono_failed_ < 0) mono_failed_ = ch;
    filter(0);
    if (right) right->join(); else filter(1);
    for (int ch = 0; ch < 2; ++ch)
      if (!s_.do_fir[ch]) raw_[ch].insert(raw_[ch].end(), channel[ch].begin(), channel[ch].end());
  }

  // The two mono working files; a run whose input is one of them, or that cannot create them,
  // ends after the levels.
  void create_working_files(kadmire::wav_reader& input)
  {
    if (working_file_named(s_.sig_file)) {
      measure_and_print_levels(s_, input, plan_.sig_calib);
      refuse_input_as_working_file(s_.sig_file);
    }
    for (int ch = 0; ch < 2; ++ch) {
      if (!mono_[ch].create(mono_names[ch], channel_bytes_)) {
        measure_and_print_levels(s_, input, plan_.sig_calib);
        mono_create_failed(mono_names[ch]);
      }
    }
  }

  // Each channel's prefilter. Its thread team waits at two barriers per piece: the two
  // channels filter faster side by side on half the processors each, where the processors
  // halve evenly or are many.
  void start_filters()
  {
    const int threads = kadmire::usable_processors();
    side_by_side_ = threads >= 2 && (threads % 2 == 0 || threads >= 8) && s_.do_fir[0] && s_.do_fir[1] && long_enough_;
    for (int ch = 0; ch < 2; ++ch) {
      if (s_.do_fir[ch] && (ch == 0 || long_enough_))
        filtered_[ch].start(plan_.fir_path[ch], ch, channel_bytes_,
                            side_by_side_ ? (ch == 0 ? (threads + 1) / 2 : threads / 2) : threads);
    }
  }

  // The loudness stream of a file long enough for it; a failure waits for its place.
  void open_stream()
  {
    report_.emplace(s_.begin_time, s_.fixed_listing, table_.file);
    if (!long_enough_) return;
    kadmire::settings settings;
    settings.calibration_db = {static_cast<double>(plan_.sig_calib[0]), static_cast<double>(plan_.sig_calib[1])};
    settings.discard_db = s_.discard_db;
    if (s_.end_given) settings.end_ms = s_.end_time;
    try {
      stream_.emplace(settings);
    } catch (...) {
      analysis_failure_ = std::current_exception();
    }
  }

  // The analysis runs on a thread of its own, a piece behind the reading, the level meter and
  // the filters: it takes what both channels have (the filters' delays may differ), and the
  // next piece is read and filtered meanwhile. The table's rows are written on another thread,
  // a piece behind the analysis, so the stream's workers do not wait for the formatting. The
  // piece marked last ends the stream and brings its last frames.
  void start_steps()
  {
    printing_.emplace([this](std::vector<kadmire::frame>& frames, bool) {
      for (const kadmire::frame& f : frames) report_->add(f);
    });
    analysis_.emplace([this](analysis_piece& piece, bool last) {
      std::vector<kadmire::frame> frames;
      if (!piece.samples[0].empty()) frames = stream_->add(piece.samples[0], piece.samples[1]).frames;
      if (last) {
        std::vector<kadmire::frame> rest = stream_->finish().rest.frames;
        frames.insert(frames.end(), rest.begin(), rest.end());
      }
      printing_->push(std::move(frames), last);
    });
  }

  // What both channels have (filtered, or as read for a channel without a prefilter) to the
  // analysis; at_end marks the last piece.
  void hand_on(bool at_end)
  {
    std::vector<std::int16_t>* in[2];
    for (int ch = 0; ch < 2; ++ch) in[ch] = s_.do_fir[ch] ? &filtered_[ch].out : &raw_[ch];
    // A run that ends before its table keeps nothing for it.
    if (!stream_ || filtered_[0].failure || filtered_[1].failure) {
      for (auto* v : in) v->clear();
      return;
    }
    const std::size_t n = std::min(in[0]->size(), in[1]->size());
    analysis_piece piece;
    for (int ch = 0; ch < 2; ++ch) {
      piece.samples[ch].assign(in[ch]->begin(), in[ch]->begin() + static_cast<std::ptrdiff_t>(n));
      in[ch]->erase(in[ch]->begin(), in[ch]->begin() + static_cast<std::ptrdiff_t>(n));
    }
    analysis_->push(std::move(piece), at_end);
  }

  const run_settings& s_;
  const run_plan& plan_;
  const std::size_t frames_;
  const std::uint32_t channel_bytes_;
  const bool long_enough_;
  bool side_by_side_ = false;
  channel_file mono_[2];
  filtered_channel filtered_[2];
  std::optional<kadmire::loudness_stream> stream_;
  std::exception_ptr analysis_failure_;
  held_table table_;
  std::optional<report_printer> report_;
  // Declared after what they use, so that they end first (each waits for its thread).
  std::optional<ordered_step<std::vector<kadmire::frame>>> printing_;
  std::optional<ordered_step<analysis_piece>> analysis_;
  std::vector<std::int16_t> raw_[2];  // a channel without a prefilter, not yet handed on
  kadmire::level_meter meter_;
  int mono_failed_ = -1;  // the first working file a write failed on
};

}  // namespace

int run_single_pass(const run_settings& s, kadmire::wav_reader& input, const run_plan& plan)
{
  single_pass pass(s, input, plan);
  pass.read_all(input);
  return pass.print_report();
}
