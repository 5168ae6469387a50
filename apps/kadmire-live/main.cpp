// kadmire-live: the loudness of a sound card's input or of a stream, as it happens.
//
// Three threads at work: the source (JACK's process callback, or a reader of the stream)
// fills a lock-free ring; the analysis thread empties it through the library's loudness
// stream and writes the log; this thread draws the display and watches for Ctrl-C.
#include "apps/kadmire-live/display.h"
#include "apps/kadmire-live/input.h"
#include "apps/kadmire-live/meter.h"
#include "apps/kadmire-live/options.h"
#include "kadmire/kadmire.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// The meter's interrupt flag, set by SIGINT and SIGTERM (a lock-free atomic store is safe in a
// signal handler).
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
void on_signal(int)
{
  if (std::atomic<bool>* flag = interrupt_target.load()) flag->store(true);
}

void print(const std::string& text)
{
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The ring holds two seconds of the source (a power of two of frames); the test-only
// slowdown gives it a quarter of a second.
std::size_t ring_frames(int rate)
{
  const bool slow = std::getenv("KADMIRE_LIVE_TEST_SLOWDOWN") != nullptr;
  const auto want = static_cast<std::size_t>(slow ? rate / 4 : 2 * rate);
  std::size_t n = 1024;
  while (n < want) n *= 2;
  return n;
}

int run(const live::options& o)
{
  std::unique_ptr<live::source> src = o.jack ? live::open_jack(o) : live::open_stream(o);
  const live::input_info in = src->info();
  live::meter_setup setup = live::make_setup(o, in);
  live::display_context ctx;
  ctx.source = in.name;
  ctx.rate_hz = in.rate_hz;
  ctx.picked = in.picked;
  ctx.calibration_db = setup.settings.calibration_db;
  ctx.default_calibration = setup.default_calibration;

  live::input_link link(ring_frames(in.rate_hz));
  live::meter m(std::move(setup), link);

  interrupt_target = &m.interrupt_flag();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  m.start();
  src->start(link);

  const bool terminal = !o.json && isatty(STDOUT_FILENO);
  std::size_t drawn = 0;
  auto last_plain = std::chrono::steady_clock::now();
  if (terminal) print("\x1b[?25l");  // no cursor blinking over the figures
  while (!m.done()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (m.done()) break;
    const live::meter_view v = m.view(true);
    if (o.json) {
      print(live::json_line(ctx, v, false) + "\n");
    } else if (terminal) {
      std::string text;
      if (drawn > 0) text += "\x1b[" + std::to_string(drawn) + "A";
      const std::vector<std::string> lines = live::display_lines(ctx, v);
      for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
      drawn = lines.size();
      print(text);
    } else if (std::chrono::steady_clock::now() - last_plain >= std::chrono::seconds(1)) {
      print(live::plain_line(ctx, v) + "\n");
      last_plain = std::chrono::steady_clock::now();
    }
  }
  m.join();
  src->stop();
  interrupt_target = nullptr;
  const live::meter_view v = m.view(false);
  if (terminal) print("\x1b[?25h\n");
  if (o.json) print(live::json_line(ctx, v, true) + "\n");
  else print(live::summary_text(ctx, v));
  if (v.end == live::ending::server_stopped || v.end == live::ending::source_failed) {
    std::fprintf(stderr, "kadmire-live: %s\n", v.end_message.c_str());
    return status_failed;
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
