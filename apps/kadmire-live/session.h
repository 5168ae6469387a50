// One run of kadmire-live from an open source to its end: the ring, the meter, the display on
// standard output, every output checked as written, and the order in which things end.
//
// The source writes into the ring from its own thread (JACK's process callback, or a stream's
// reader), so the source is stopped (the JACK client deactivated) before the ring is released,
// on every path out, a failure's included; and the meter is asked to end before it is waited
// for, so that no failure leaves it waiting for sound that will not come.
#pragma once

#include "apps/kadmire-live/input.h"
#include "apps/kadmire-live/options.h"

#include <atomic>
#include <string>
#include <vector>

namespace live {

// How a run ended, for the program to say and to exit with.
struct session_result {
  int status = 0;       // 0, or 1 for a failure
  std::string message;  // for standard error, without the program's name; empty when none
  bool output_closed = false;  // standard output's reader went away (EPIPE): end as by SIGPIPE
  // What the run should warn of on standard error, by kadmire-batch's rule and in its words
  // (records::summary_warnings): samples clipped by the conversion or by the prefilter.
  std::vector<std::string> warnings;
};

// The flag a signal handler sets to end the meter as Ctrl-C does (a lock-free atomic; the
// session looks at it about ten times a second).
std::atomic<bool>& interrupt_request();

// Meters `src` (opened from `o`) until it ends, writing the display (or the JSON lines) and the
// summary to the descriptor `out_fd`; `terminal` draws the display for a terminal. Throws
// failure or kadmire::error for settings it refuses before the meter starts.
session_result run_session(const options& o, source& src, int out_fd, bool terminal);

}  // namespace live
