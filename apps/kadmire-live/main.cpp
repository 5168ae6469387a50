// kadmire-live: the loudness of a sound card's input or of a stream, as it happens.
//
// Three threads at work: the source (JACK's process callback, or a reader of the stream)
// fills a lock-free ring; the analysis thread empties it through the library's loudness
// stream and writes the log; this thread draws the display and watches for Ctrl-C.
#include "apps/kadmire-live/input.h"
#include "apps/kadmire-live/options.h"
#include "apps/kadmire-live/session.h"
#include "kadmire/kadmire.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT end the meter as Ctrl-C does, the
// log closed with its last lines (a lock-free atomic store is safe in a signal handler).
static_assert(std::atomic<bool>::is_always_lock_free);
void on_signal(int) { live::interrupt_request().store(true); }

void print(const std::string& text)
{
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int run(const live::options& o)
{
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  // A write to a closed pipe or socket (JACK's, once its server has gone) fails with EPIPE and
  // is handled where it happens.
  signal(SIGPIPE, SIG_IGN);

  live::session_result r;
  {
    std::unique_ptr<live::source> src = o.jack ? live::open_jack(o) : live::open_stream(o);
    r = live::run_session(o, *src, STDOUT_FILENO, !o.json && isatty(STDOUT_FILENO));
  }
  if (!r.message.empty()) {
    std::istringstream lines(r.message);
    for (std::string line; std::getline(lines, line);) std::fprintf(stderr, "kadmire-live: %s\n", line.c_str());
  }
  for (const std::string& w : r.warnings) std::fprintf(stderr, "kadmire-live: %s\n", w.c_str());
  if (r.status != status_ok) return r.status;
  // Standard output's reader has gone (| head): the meter ends as other programs do there.
  if (r.output_closed) {
    std::fflush(stderr);
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  return status_ok;
}

}  // namespace

int main(int argc, char** argv)
{
  live::options o;
  try {
    o = live::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const live::usage_error& e) {
    std::fprintf(stderr, "kadmire-live: %s\n%sTry 'kadmire-live --help' for more.\n", e.what(), live::usage_line().c_str());
    return status_usage;
  }
  if (o.help) {
    print(live::help_text());
    return status_ok;
  }
  if (o.version) {
    print(std::string("kadmire-live ") + kadmire::version() + "\n");
    return status_ok;
  }
  // Before anything is opened for writing.
  if (const auto refusal = live::log_over_source(o)) {
    std::fprintf(stderr, "kadmire-live: %s\n%sTry 'kadmire-live --help' for more.\n", refusal->c_str(), live::usage_line().c_str());
    return status_usage;
  }
  try {
    return run(o);
  } catch (const kadmire::error& e) {
    std::string message = e.what();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::fprintf(stderr, "kadmire-live: %s\n", message.c_str());
    return status_failed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kadmire-live: %s\n", e.what());
    return status_failed;
  }
}
