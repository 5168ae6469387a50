// The analysis of kadmire-live: samples from the source's ring resampled to 32000 Hz,
// rounded to 16 bits, through the library's loudness stream in its low-latency mode, each
// frame into the log; and the figures the display shows, published about ten times a second.
#pragma once

#include "apps/kadmire-live/input.h"
#include "apps/kadmire-live/options.h"
#include "kadmire/kadmire.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace live {

// A largest value and the frame (ms of the analysed sound) where it was first reached.
struct peak_at {
  double value = 0.0;
  std::int64_t ms = -1;
};

// Why the analysis ended. The last three are the meter's outputs: standard output closed by
// its reader (| head), standard output or the log that could not be written.
enum class ending { none, interrupted, stream_end, duration, server_stopped, source_failed, output_closed, output_failed, log_failed };

// Whether an ending is a failure of the run (status 1; "failed" in the log's summary row).
bool is_failure(ending e);

// A reset of the running statistics (meter::reset_statistics): the first frame they count
// (ms of the analysed sound) and the wall-clock time it was asked for.
struct statistics_reset {
  std::int64_t from_ms = 0;
  std::string wall_clock;  // ISO 8601, UTC (utc_text)
  int count = 0;           // resets so far
};

// What the display shows: the latest frame and the running figures.
struct meter_view {
  bool any_frame = false;
  kadmire::frame latest;
  std::int64_t frames = 0;
  double seconds = 0.0;  // of sound taken from the source (lost sound included)
  std::string wall_clock;  // when the view was taken (the figures are at most 0.1 s older): ISO 8601, UTC (utc_text)
  // The running statistics below (the maxima with their times, N5 and N10) count the frames
  // since the last reset, if any; the clipped and lost counts are the whole run's (never reset:
  // a damaged recording is never hidden), clipped_since_reset those since the reset.
  std::optional<statistics_reset> reset;
  peak_at max_short_sone, max_short_phon, max_long_sone, max_long_phon;
  std::string n5_sone, n5_phon, n10_sone, n10_phon;  // as the log's statistics print them; empty before a frame
  // Each input channel's peak and RMS since the view before, dB re full scale (a full-scale
  // sinusoid has an RMS of 0 dB); no_signal_db without signal.
  std::array<double, 2> peak_db{kadmire::no_signal_db, kadmire::no_signal_db};
  std::array<double, 2> rms_db{kadmire::no_signal_db, kadmire::no_signal_db};
  // Samples clipped: rounded to 16 bits beyond full scale (the conversion), clipped by each
  // ear's prefilter, and both.
  std::array<std::int64_t, 2> clipped_conversion{0, 0}, clipped_prefilter{0, 0}, clipped{0, 0};
  std::array<std::int64_t, 2> clipped_since_reset{0, 0};  // clipped, since the last reset (all, before one)
  // The broadcast loudness of the channels the ears hear (one for a mono source), at the
  // source's rate, unless --no-lufs: the momentary and short-term loudness of the 400 ms and
  // 3 s that end with millisecond lufs_ms (counted as the frames are), and the integrated
  // loudness so far; empty for silence.
  bool lufs = false;
  std::int64_t lufs_ms = -1;
  std::optional<double> momentary_lufs, short_term_lufs, integrated_lufs;
  std::int64_t lost_frames = 0;               // at the source's rate
  double lost_seconds = 0.0;
  // Whether anything is connected to each of the JACK input ports, as the holder of the source
  // (the session) asked JACK; nothing for a stream. The meter leaves it empty.
  std::optional<std::array<bool, 2>> inputs_connected;
  // Set once the analysis has ended.
  ending end = ending::none;
  std::string end_message;  // for a failure
  // Once the analysis has ended: what kept the log from being written whole (empty when it was,
  // or without --log). Such a log ends at its last whole row, without its closing lines.
  std::string log_failure;
};

// What the live page draws (--serve), handed out by the analysis as it goes: every
// served_frame_step_ms-th frame whole (both ears and each ear), and each ear's specific
// loudness after the inhibition by the other ear, columns of served_column_ms frames each
// holding the largest value at each grid point over them (so that no peak is lost).
inline constexpr std::int64_t served_frame_step_ms = 10;
inline constexpr std::int64_t served_column_ms = 40;
struct served_frames {
  std::vector<kadmire::frame> frames;
  std::int64_t first_column = 0;                // the first column's number (its frames from first_column * served_column_ms)
  std::size_t columns = 0;                      // the columns that follow it
  std::array<std::vector<float>, 2> patterns;   // columns x kadmire::pattern_points values of each ear (sones per Cam)
};

struct meter_setup {
  options opts;
  input_info input;
  kadmire::settings settings;  // calibration and prefilters; low_latency is set by the meter
  bool default_calibration = true;
};

// The settings the options ask for (the prefilters read, the calibration checked); throws
// failure or kadmire::error.
meter_setup make_setup(const options& o, const input_info& in);

class meter {
 public:
  // Opens the log (throws failure when it cannot be written).
  meter(meter_setup setup, input_link& link);
  // Ends the analysis (as Ctrl-C would) when it still runs, and waits for it.
  ~meter();
  // Starts the analysis thread.
  void start();
  // Asks the analysis to end (Ctrl-C); it finishes the frames of what has arrived. The flag
  // is a lock-free atomic, which a signal handler may set.
  std::atomic<bool>& interrupt_flag();
  // Asks the analysis to end for `why` (a failure or a closed output, found by the caller);
  // the first request counts. The log is closed with the frames analysed until then.
  void request_end(ending why, const std::string& message);
  // The figures now; `reset_window` starts a new window of the peak and RMS.
  meter_view view(bool reset_window);
  // Starts the running statistics afresh (the maxima with their times, N5 and N10, here and
  // in the log's summary, and the clipped counts since the reset) and says so in the log.
  // Thread-safe; called from any thread but the JACK callback (it takes the view's lock). The
  // analysis applies it between two frames, within a piece (32 ms); a reset asked for once the
  // analysis has ended changes nothing.
  void reset_statistics();
  // What the analysis has handed out for the live page since the call before (with --serve;
  // nothing otherwise). What is not taken within a minute is let go.
  served_frames take_served();
  bool done() const { return done_.load(); }
  void join();

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::atomic<bool> done_{false};
};

// A wall-clock time as the JSON lines and the log write it: ISO 8601, UTC, to the millisecond
// (2027-01-03T23:05:01.123Z).
std::string utc_text(std::chrono::system_clock::time_point t);

// A time of the analysed sound as the display and the summary write it: m:ss.s (h:mm:ss.s
// from an hour on).
std::string clock_text(double seconds);

}  // namespace live
