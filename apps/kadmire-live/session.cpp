#include "apps/kadmire-live/session.h"

#include "apps/kadmire-live/display.h"
#include "apps/kadmire-live/meter.h"
#include "apps/kadmire-live/terminal.h"
#include "report/checked_file.h"
#include "report/summary.h"

#ifdef KADMIRE_LIVE_SERVE
#include "apps/kadmire-live/server.h"
#endif

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace live {

namespace {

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

// Standard output, each write checked (report/checked_file.h) and flushed at once, so that a
// display that cannot be written is known at the refresh that failed.
class display_output {
 public:
  explicit display_output(int fd) { out_.attach(fd); }
  // False once anything written has failed (this or an earlier text).
  bool print(const std::string& text)
  {
    if (!failed()) out_ << text << std::flush;
    return !failed();
  }
  bool failed() const { return out_.error() != 0 || !out_; }
  // The reader went away (a pipe closed: | head).
  bool closed() const { return out_.error() == EPIPE; }
  std::string failure() const
  {
    return "cannot write to standard output: " + (out_.error() != 0 ? out_.error_text() : std::string("the output stream failed"));
  }

 private:
  checked_ofstream out_;
};

// Stops the source when it goes out of scope: declared after the ring, so that the source has
// stopped writing into the ring before the ring is released, however the run is left.
struct source_stopper {
  source& s;
  explicit source_stopper(source& src) : s(src) {}
  source_stopper(const source_stopper&) = delete;
  source_stopper& operator=(const source_stopper&) = delete;
  ~source_stopper() { s.stop(); }
};

}  // namespace

std::atomic<bool>& interrupt_request()
{
  static std::atomic<bool> requested{false};
  return requested;
}

session_result run_session(const options& o, source& src, int out_fd, bool terminal)
{
  const input_info in = src.info();
  meter_setup setup = make_setup(o, in);
  display_context ctx;
  ctx.source = in.name;
  ctx.rate_hz = in.rate_hz;
  ctx.picked = in.picked;
  ctx.calibration_db = setup.settings.calibration_db;
  ctx.default_calibration = setup.default_calibration;
  ctx.bar_range_phon = o.bar_range_phon;

  input_link link(ring_frames(in.rate_hz));
  source_stopper stopper{src};
  // Destroyed first: its destructor ends the analysis before anything it reads goes.
  meter m(std::move(setup), link);
  display_output out(out_fd);
#ifdef KADMIRE_LIVE_SERVE
  // Destroyed before the meter, whose statistics a page may reset.
  std::unique_ptr<live_server> server;
  if (o.serve) {
    server = std::make_unique<live_server>(*o.serve, ctx, [&m] { m.reset_statistics(); });
    std::fprintf(stderr, "kadmire-live: the live page is at %s (point a browser there)\n", server->url().c_str());
    std::fflush(stderr);
  }
  const auto publish = [&](const meter_view& v) {
    if (server) server->publish(v, m.take_served());
  };
#else
  const auto publish = [](const meter_view&) {};
#endif

  m.start();
  // A source that cannot start (a JACK port that does not exist, a client the server will not
  // activate) is stopped at once, and ends the run as a source that fails: the meter analyses
  // what reached the ring and closes the log with it.
  try {
    src.start(link);
  } catch (const std::exception& e) {
    src.stop();
    link.failure = e.what();
    link.failed = true;
  }

  bool output_failed = false;
  const auto print = [&](const std::string& text) {
    if (output_failed || out.print(text)) return;
    output_failed = true;
    if (out.closed()) m.request_end(ending::output_closed, "");
    else m.request_end(ending::output_failed, out.failure());
  };

  // On a terminal: its width and resizes, and the keys (r resets the statistics), the
  // terminal's settings put back when the run ends. The keys come from standard input, or from
  // the terminal itself when standard input carries the sound.
  std::optional<resize_watch> resizes;
  std::optional<key_input> keys;
  if (terminal) {
    resizes.emplace();
    keys.emplace(!o.jack && o.input == "-" ? -1 : STDIN_FILENO);
  }
  std::size_t drawn = 0;
  bool resized = false;
  // A refresh in place: the cursor back to the display's first line, each line drawn over the
  // last, the rest of the screen cleared (the display may have fewer lines than before). After
  // a resize the terminal has rewrapped the old lines where it liked: the screen is cleared
  // and the display drawn from its top. Never more lines than the terminal has rows.
  const auto draw = [&](const meter_view& v) {
    std::string text;
    if (resized) text += "\x1b[H\x1b[2J";
    else if (drawn > 0) text += "\x1b[" + std::to_string(drawn) + "A";
    resized = false;
    std::vector<std::string> lines = display_lines(ctx, v, terminal_columns(out_fd).value_or(80), keys->active());
    if (const std::optional<int> rows = terminal_rows(out_fd); rows && static_cast<int>(lines.size()) >= *rows)
      lines.resize(static_cast<std::size_t>(std::max(*rows - 1, 1)));
    for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
    text += "\x1b[J";
    drawn = lines.size();
    print(text);
  };
  // A tenth of a second between refreshes, taking the keys meanwhile; a resize ends it early.
  const auto pause = [&] {
    const auto until = std::chrono::steady_clock::now() + refresh_every;
    if (!keys) {
      std::this_thread::sleep_for(refresh_every);
      return;
    }
    for (auto now = std::chrono::steady_clock::now(); now < until && !resized; now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      const std::optional<char> key = keys->wait(static_cast<int>(left.count()));
      if (key == 'r' || key == 'R') m.reset_statistics();
      resized = resizes->resized() || resized;
      if (interrupt_request()) break;
    }
  };

  auto last_plain = std::chrono::steady_clock::now();
  if (terminal) print("\x1b[?25l");  // no cursor blinking over the figures
  while (!m.done()) {
    pause();
    if (interrupt_request()) m.interrupt_flag() = true;
    if (m.done()) break;
    meter_view v = m.view(true);
    v.inputs_connected = src.inputs_connected();
    // The last update, which says the analysis ended, comes once it has (below).
    if (v.end == ending::none) publish(v);
    if (o.json) {
      print(json_line(ctx, v, false) + "\n");
    } else if (terminal) {
      draw(v);
    } else if (std::chrono::steady_clock::now() - last_plain >= std::chrono::seconds(1)) {
      print(plain_line(ctx, v) + "\n");
      last_plain = std::chrono::steady_clock::now();
    }
  }
  m.join();
  src.stop();
  const meter_view v = m.view(false);
  publish(v);
  // The last refresh: the display as the run ended, at the summary's time.
  if (terminal) draw(v);
  if (terminal) print("\x1b[?25h\n");
  if (o.json) print(json_line(ctx, v, true) + "\n");
  else print(summary_text(ctx, v));

  session_result r;
  const auto fail = [&r](const std::string& message) {
    r.status = 1;
    if (!r.message.empty()) r.message += "\n";
    r.message += message;
  };
  if (is_failure(v.end) && v.end != ending::log_failed) fail(v.end_message);
  else if (out.failed() && !out.closed()) fail(out.failure());  // the summary's own write
  if (!v.log_failure.empty()) fail(v.log_failure);
  r.output_closed = out.closed();
  if (r.status == 0) {
    // The clipped counts as a summary row holds them, so that the warning is the one rule's.
    records::summary_fields clipping;
    clipping.status = "ok";
    for (std::size_t ch = 0; ch < 2; ++ch) {
      clipping.clipped_conversion[ch] = std::to_string(v.clipped_conversion[ch]);
      clipping.clipped_prefilter[ch] = std::to_string(v.clipped_prefilter[ch]);
    }
    r.warnings = records::summary_warnings(clipping);
  }
  return r;
}

}  // namespace live
