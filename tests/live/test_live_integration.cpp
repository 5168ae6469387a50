// kadmire-live against a JACK server of the test's own (dummy backend, no sound card) and on a
// terminal (tmux): a known signal played into its ports by a JACK client of the test, the
// server stopped under it, the analysis slowed until the ring overflows, the display and
// Ctrl-C. Each test starts its own server under a name of its own (JACK_DEFAULT_SERVER), so
// tests running side by side do not meet; the server is killed when the test ends, however.
#include "jack_support.h"
#include "live_support.h"
#include "report/summary.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace {

using namespace live_test;

const std::string live_exe = KADMIRE_LIVE_EXE;
const std::string batch_exe = KADMIRE_BATCH_EXE;

// The summary row of a log (kadmire-batch's columns, without the file's).
std::vector<std::string> summary_fields(const log_file& log)
{
  std::vector<std::string> f;
  std::istringstream in(log.note("summary"));
  std::string field;
  while (std::getline(in, field, ',')) f.push_back(field);
  return f;
}

// ---- the terminal ---------------------------------------------------------------------------

// A terminal of the test's own (a tmux server under a name of its own), `columns` wide, that
// runs `command` and keeps its last screen when the command has ended.
class tmux_session {
 public:
  explicit tmux_session(const std::string& command, int columns = 110, int rows = 40)
      : socket_("kadmire_test_" + std::to_string(getpid()) + "_" + std::to_string(++sessions_)),
        dir_(scratch_dir("live_tmux_" + socket_))
  {
    // The window keeps the size asked for, whatever size tmux gives a client's window.
    tmux({"-f", "/dev/null", "new-session", "-d", "-s", "meter", "-x", std::to_string(columns), "-y", std::to_string(rows), command});
    tmux({"set-option", "-t", "meter", "-w", "remain-on-exit", "on"});
  }
  ~tmux_session() { tmux({"kill-server"}); }
  std::string capture() { return tmux({"capture-pane", "-p", "-t", "meter"}).out; }
  // The screen with each line the terminal wrapped joined again: a line longer than the width
  // shows as such.
  std::string capture_joined() { return tmux({"capture-pane", "-p", "-J", "-t", "meter"}).out; }
  void keys(const std::string& k) { tmux({"send-keys", "-t", "meter", k}); }
  void resize(int columns) { tmux({"resize-window", "-t", "meter", "-x", std::to_string(columns)}); }
  // Whether the command has ended (its pane kept, dead), waiting at most ten seconds.
  bool ended()
  {
    for (int k = 0; k < 100; ++k) {
      if (tmux({"display-message", "-p", "-t", "meter", "#{pane_dead}"}).out == "1\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The terminal device of the pane (for its settings: stty -F).
  std::string tty()
  {
    std::string t = tmux({"display-message", "-p", "-t", "meter", "#{pane_tty}"}).out;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // The screen once `ready` holds for it (at most ten seconds); the last screen when it never did.
  template <typename Ready>
  std::string wait_for(Ready ready)
  {
    std::string screen;
    for (int k = 0; k < 100; ++k) {
      screen = capture_joined();
      if (ready(screen)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return screen;
  }

 private:
  run_result tmux(std::vector<std::string> args)
  {
    args.insert(args.begin(), {"-L", socket_});
    return run_command(KADMIRE_TMUX, args, dir_);
  }
  static inline int sessions_ = 0;
  std::string socket_, dir_;
};

// The lines of a screen, without the blank ones at its end.
std::vector<std::string> screen_lines(const std::string& screen)
{
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  return lines;
}

// The line of the screen that begins with `start` (empty when there is none).
std::string line_starting(const std::string& screen, const std::string& start)
{
  for (const std::string& line : screen_lines(screen))
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

std::size_t count_of(const std::string& text, const std::string& part)
{
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One server for the three runs (JACK's registry holds eight servers for the whole machine):
// a known signal, measured as offline; the analysis slowed until the ring overflows; the
// server stopped under the meter.
TEST(live_jack, a_signal_lost_audio_and_a_server_that_stops)
{
  const std::string dir = scratch_dir("live_jack");
  jack_server server(dir);
  const std::vector<int16_t> signal = test_signal(server_rate, 2, 2.5, 21);
  write_file(dir + "/signal.wav", wav_bytes(2, server_rate, signal));
  player p(signal);
  ASSERT_TRUE(p.ready()) << "no JACK server: " << read_file(dir + "/jackd.err");
  ASSERT_EQ(p.rate(), static_cast<jack_nframes_t>(server_rate));
  const std::vector<std::pair<std::string, std::string>> env = {{"JACK_DEFAULT_SERVER", server.name()}};

  {
    SCOPED_TRACE("a known signal: the loudness of kadmire-batch's analysis of it as a file, nothing lost");
    child meter({live_exe, "--jack", "--calibration", "90,90", "--duration", "4", "--log", dir + "/signal.csv"},
                dir + "/signal.out", dir + "/signal.err", env);
    ASSERT_TRUE(p.connect_to_meter(10)) << read_file(dir + "/signal.err");
    p.play();
    ASSERT_EQ(meter.wait(30), 0) << read_file(dir + "/signal.err");
    EXPECT_TRUE(p.done());
    const run_result b = run_command(batch_exe, {"-q", "--calibration", "90,90", "--out", "out", "signal.wav"}, dir);
    ASSERT_EQ(b.status, 0) << b.err;
    const log_file got = read_log(dir + "/signal.csv");
    const log_file want = read_log(dir + "/out/signal.wav.csv");
    EXPECT_EQ(got.note("lost_audio_frames"), "0 (0.000 s)");
    EXPECT_EQ(got.note("ended_by"), "--duration");
    EXPECT_EQ(got.note("input_rate_hz"), "48000 (resampled to 32000 Hz, libsoxr very high quality)");
    EXPECT_EQ(got.rows.size(), 4000u);
    const std::vector<std::string> g = summary_fields(got), w = summary_fields(want);
    ASSERT_EQ(g.size(), w.size());
    // The maxima of the short-term and the long-term loudness in sones, wherever in its four
    // seconds the meter heard the signal begin.
    for (std::size_t field : {12u, 18u}) EXPECT_NEAR(std::stod(g[field]), std::stod(w[field]), 0.05) << field;
    EXPECT_EQ(read_file(dir + "/signal.err"), "");
  }
  {
    SCOPED_TRACE("the analysis made too slow (the test-only slowdown): lost audio on the display and in the log");
    child meter({live_exe, "--jack", "--duration", "3", "--log", dir + "/slow.csv"}, dir + "/slow.out", dir + "/slow.err",
                {env[0], {"KADMIRE_LIVE_TEST_SLOWDOWN", "60"}});
    ASSERT_TRUE(p.connect_to_meter(10)) << read_file(dir + "/slow.err");
    p.play();
    ASSERT_EQ(meter.wait(30), 0) << read_file(dir + "/slow.err");
    const log_file log = read_log(dir + "/slow.csv");
    ASSERT_TRUE(log.has("lost_audio")) << read_file(dir + "/slow.csv").substr(0, 3000);
    const std::string first = log.notes.find("lost_audio")->second;
    EXPECT_NE(first.find(" sample frames ("), std::string::npos) << first;
    EXPECT_NE(first.find(" s of the analysed sound"), std::string::npos) << first;
    // When it was lost: the wall-clock time, ISO 8601 in UTC, before the reason.
    const std::size_t utc_at = first.find(" s of the analysed sound (") + 26;
    EXPECT_TRUE(is_utc_text(first.substr(utc_at, 24))) << first;
    EXPECT_NEAR(utc_seconds(first.substr(utc_at, 24)), now_seconds(), 60.0) << first;
    EXPECT_EQ(first.substr(utc_at + 24), "): the analysis fell behind") << first;
    const std::string total = log.note("lost_audio_frames");
    ASSERT_FALSE(total.empty());
    const long lost = std::stol(total);
    EXPECT_GT(lost, 0);
    // The sound taken in is the duration asked for: what was analysed and what was lost.
    EXPECT_NEAR(static_cast<double>(lost) / server_rate + std::stod(summary_fields(log)[0]), 3.0, 0.01);
    // The plain display (standard output is not a terminal) counts it, and the summary.
    const std::string out = read_file(dir + "/slow.out");
    EXPECT_NE(out.find("  lost audio: " + std::to_string(lost) + " sample frames ("), std::string::npos) << out;
    EXPECT_NE(out.find("lost audio: "), out.rfind("lost audio: ")) << "no refresh counted it: " << out;
  }
  {
    SCOPED_TRACE("--connect to a port that does not exist: a message, status 1, the log closed; never a hang or a crash");
    // The client is active (its callback writing into the ring) when the connection fails:
    // several runs, as the crash this guards against came in some runs only.
    for (int run = 0; run < 5; ++run) {
      child meter({live_exe, "--jack", "--connect", "nowhere:out_1,nowhere:out_2", "--log", dir + "/connect.csv"},
                  dir + "/connect.out", dir + "/connect.err", env);
      ASSERT_EQ(meter.wait(20), 1) << run << ": " << read_file(dir + "/connect.err");
      EXPECT_EQ(read_file(dir + "/connect.err"), "kadmire-live: --connect: there is no JACK port \"nowhere:out_1\"\n");
      const log_file log = read_log(dir + "/connect.csv");
      EXPECT_EQ(log.note("ended_by"), "the source failed");
      const std::vector<std::string> f = summary_fields(log);
      ASSERT_EQ(f.size(), records::summary_column_count - 1) << log.last_line;
      EXPECT_EQ(f[f.size() - 2], "failed");
    }
  }
  {
    SCOPED_TRACE("on a terminal: \"inputs not connected\" while nothing is connected to the meter's ports, then the figures");
    tmux_session term("JACK_DEFAULT_SERVER=" + server.name() + " " + quoted(live_exe) + " --jack", 80, 30);
    const std::string alone = term.wait_for([](const std::string& s) { return s.find("elapsed ") != std::string::npos; });
    EXPECT_EQ(line_starting(alone, "inputs not connected"), "inputs not connected: the figures are those of silence") << alone;
    for (const std::string& line : screen_lines(alone)) EXPECT_LT(line.size(), 80u) << line;
    ASSERT_TRUE(p.connect_to_meter(10)) << term.capture();
    p.play();
    const std::string connected = term.wait_for([](const std::string& s) {
      return s.find("elapsed ") != std::string::npos && s.find("not connected") == std::string::npos;
    });
    EXPECT_EQ(connected.find("not connected"), std::string::npos) << connected;
    term.keys("C-c");
    const std::string end = term.wait_for([](const std::string& s) { return s.find("  calibration: ") != std::string::npos; });
    EXPECT_NE(end.find("ended by Ctrl-C"), std::string::npos) << end;
  }
  {
    SCOPED_TRACE("the server stops under the meter: a message, status 1, the log complete up to that point");
    child meter({live_exe, "--jack", "--log", dir + "/stop.csv"}, dir + "/stop.out", dir + "/stop.err", env);
    ASSERT_TRUE(p.connect_to_meter(10)) << read_file(dir + "/stop.err");
    p.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.stop();
    ASSERT_EQ(meter.wait(20), 1) << read_file(dir + "/stop.err");
    EXPECT_EQ(read_file(dir + "/stop.err"), "kadmire-live: the JACK server stopped\n");
    const log_file log = read_log(dir + "/stop.csv");
    ASSERT_GT(log.rows.size(), 500u);
    EXPECT_EQ(log.note("rows"), std::to_string(log.rows.size()) + ", 0 ms to " + std::to_string(log.rows.size() - 1) + " ms");
    EXPECT_EQ(log.note("ended_by"), "the JACK server stopped");
    const std::vector<std::string> f = summary_fields(log);
    ASSERT_EQ(f.size(), records::summary_column_count - 1);
    EXPECT_EQ(f[f.size() - 2], "failed");
    EXPECT_EQ(f.back(), "the JACK server stopped");
    EXPECT_EQ(log.last_line.rfind("# summary: ", 0), 0u);
    EXPECT_NE(read_file(dir + "/stop.out").find("ended by the JACK server stopping"), std::string::npos);
  }
}

// On a terminal: the figures, refreshed; Ctrl-C ends with the summary.
TEST(live_terminal, the_display_shows_the_figures_updates_and_sums_up_after_ctrl_c)
{
  const std::string dir = scratch_dir("live_tmux");
  // A stream that never ends (noise at -20 dB re full scale would do as well as any).
  write_file(dir + "/noise.wav", wav_bytes(2, 32000, test_signal(32000, 2, 1.0, 2)));
  const std::string command = "cd " + quoted(dir) + " && while :; do cat noise.wav; done | " + quoted(live_exe) +
                              " --raw 32000,2,s16 --log live.csv -";
  tmux_session term(command);
  std::string first;
  const auto shown = [&](const std::string& screen) {
    return screen.find("elapsed ") != std::string::npos && screen.find("max short-term ") != std::string::npos &&
           screen.find("N5 ") != std::string::npos;
  };
  for (int k = 0; k < 100 && !shown(first); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first = term.capture();
  }
  ASSERT_TRUE(shown(first)) << first;
  for (const char* part : {"instantaneous", "long-term", "max short-term", "max long-term", "N5 ", "N10 ", "peak ", "RMS ",
                           "dBFS", "clipped samples: left ", "lost audio: none", "|#",
                           "calibration: 100 dB SPL for full scale (the default; give --calibration L,R)"})
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string later = term.capture();
  const auto elapsed = [](const std::string& screen) {
    const std::size_t at = screen.find("elapsed ");
    return screen.substr(at, screen.find('\n', at) - at);
  };
  EXPECT_NE(elapsed(first), elapsed(later)) << "the display did not update";

  term.keys("C-c");
  std::string end;
  for (int k = 0; k < 100 && end.find("clipped samples: left") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    end = term.capture();
    if (end.find("ended by Ctrl-C") == std::string::npos) end.clear();
  }
  ASSERT_NE(end.find("ended by Ctrl-C"), std::string::npos) << term.capture();
  for (const char* part : {"maximum short-term loudness", "maximum long-term loudness", "  N5 ", "  N10 ", "lost audio: none"})
    EXPECT_NE(end.find(part), std::string::npos) << part << "\n" << end;
  const log_file log = read_log(dir + "/live.csv");
  EXPECT_EQ(log.note("ended_by"), "interrupted (Ctrl-C)");
  EXPECT_EQ(log.last_line.rfind("# summary: ", 0), 0u);
}

namespace terminal_test {

std::string raw_bytes(const std::vector<int16_t>& samples, double gain = 1.0)
{
  std::string b;
  for (int16_t v : samples) put_u16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(gain * v))));
  return b;
}

// The number after `key` on the line (the first one that holds key).
double number_after(const std::string& line, const std::string& key)
{
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nan("");
  const char* from = line.c_str() + at + key.size();
  char* end = nullptr;
  const double v = std::strtod(from, &end);
  return end == from ? std::nan("") : v;
}

// The seconds of a time as the display writes it, m:ss.s, at the start of text; -1 for none.
double clock_seconds(const std::string& text)
{
  const std::size_t colon = text.find(':');
  if (text.empty() || colon == std::string::npos || colon > 4 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      colon + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[colon + 1])))
    return -1;
  return std::stod(text.substr(0, colon)) * 60 + std::stod(text.substr(colon + 1));
}

// The seconds after "elapsed " on the screen; -1 for none.
double elapsed_seconds(const std::string& screen)
{
  const std::size_t at = screen.find("elapsed ");
  return at == std::string::npos ? -1 : clock_seconds(screen.substr(at + 8));
}

}  // namespace terminal_test

// The display at 60 and at 120 columns: every line shorter than the terminal (none wraps),
// every figure there, a long source name cut at its start, the bars over the width left with
// the phon range of --bar-range; then, narrowed from 120 to 60 columns while it runs, the
// display drawn once over a cleared screen, its lines shorter than 60 columns again.
TEST(live_terminal, the_display_fits_60_and_120_columns_and_a_resize)
{
  using namespace terminal_test;
  const std::string dir = scratch_dir("live_tmux_width");
  write_file(dir + "/noise.raw", raw_bytes(test_signal(32000, 2, 1.0, 3)));
  // A FIFO with a long name: a FILE source whose name the narrow title must cut.
  const std::string name = "a_recording_of_the_listening_test_session_with_a_name_much_longer_than_the_terminal.raw";
  ASSERT_EQ(run_command("/usr/bin/mkfifo", {name}, dir).status, 0);
  const std::string command = "cd " + quoted(dir) + " && { while :; do cat noise.raw; done > " + name + " & } && " +
                              quoted(live_exe) + " --raw 32000,2,s16 --calibration 90,92.5 --bar-range 40,100 " + name;
  const auto shown = [](const std::string& screen) {
    return screen.find("elapsed ") != std::string::npos && screen.find("N5 ") != std::string::npos &&
           screen.find("lost audio: ") != std::string::npos;
  };
  for (int width : {60, 120}) {
    SCOPED_TRACE(std::to_string(width) + " columns");
    tmux_session term(command, width, 30);
    const std::string screen = term.wait_for(shown);
    ASSERT_TRUE(shown(screen)) << screen;
    const std::vector<std::string> lines = screen_lines(screen);
    for (const std::string& line : lines) EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << line;
    for (const char* start : {"kadmire-live  ", "calibration: 90.00", "elapsed ", "instantaneous ", "short-term ", "long-term ",
                              "max short-term ", "max long-term ", "N5 ", "LUFS ", "left  (", "right (", "clipped samples: left 0, right 0"})
      EXPECT_NE(line_starting(screen, start), "") << start << "\n" << screen;
    EXPECT_NE(screen.find("N10 "), std::string::npos) << screen;
    EXPECT_NE(screen.find("lost audio: none"), std::string::npos) << screen;
    EXPECT_NE(screen.find("92.50"), std::string::npos) << "the right channel's calibration\n" << screen;
    const std::string title = line_starting(screen, "kadmire-live  ");
    EXPECT_NE(title.find("longer_than_the_terminal.raw  32000 Hz"), std::string::npos) << title;
    if (width == 60) EXPECT_NE(title.find("..."), std::string::npos) << title;
    else EXPECT_NE(title.find(name), std::string::npos) << title;
    // The scale's ends, and each bar's share of the width between them: the phons from 40 to
    // 100 over the bar (the figure printed to 0.1 phon: one character either way).
    const std::string scale = lines[static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                                                                return l.find(" sone ") != std::string::npos &&
                                                                       l.find(" phon ") != std::string::npos && l.find("40 phon") != std::string::npos;
                                                              }) - lines.begin())];
    EXPECT_EQ(scale.substr(scale.size() - 8), "100 phon") << scale;
    for (const char* start : {"instantaneous ", "short-term ", "long-term "}) {
      const std::string row = line_starting(screen, start);
      std::istringstream fields(row.substr(std::string(start).size()));
      double sone = 0, phon = 0;
      std::string bar;
      fields >> sone >> phon >> bar;
      ASSERT_GE(bar.size(), 10u) << row;
      EXPECT_EQ(bar.front(), '|');
      EXPECT_EQ(bar.back(), '|');
      EXPECT_EQ(row.size(), static_cast<std::size_t>(width - 1)) << "the bar takes the width left: " << row;
      const double inside = static_cast<double>(bar.size() - 2);
      const double want = std::clamp((phon - 40.0) / 60.0, 0.0, 1.0) * inside;
      EXPECT_NEAR(static_cast<double>(count_of(bar, "#")), want, 1.0) << row;
      EXPECT_EQ(count_of(bar, "#") + count_of(bar, "."), bar.size() - 2) << row;
    }
    if (width == 120) {
      term.resize(60);
      const auto narrowed = [&](const std::string& s) {
        if (!shown(s) || count_of(s, "elapsed ") != 1 || count_of(s, "kadmire-live  ") != 1) return false;
        for (const std::string& line : screen_lines(s))
          if (line.size() >= 60) return false;
        return true;
      };
      const std::string after = term.wait_for(narrowed);
      EXPECT_TRUE(narrowed(after)) << after;
    }
    term.keys("C-c");
    EXPECT_NE(term.wait_for([](const std::string& s) { return s.find("ended by Ctrl-C") != std::string::npos; }).find("ended by Ctrl-C"),
              std::string::npos);
  }
}

// A stream read faster than it plays ends between two refreshes: the display is drawn once
// more as it ends, at the time the summary gives, and only once on the screen.
TEST(live_terminal, the_last_refresh_shows_the_end)
{
  using namespace terminal_test;
  const std::string dir = scratch_dir("live_tmux_end");
  write_file(dir + "/tone.wav", wav_bytes(2, 32000, test_signal(32000, 2, 8.0, 4)));
  tmux_session term("cd " + quoted(dir) + " && cat tone.wav | " + quoted(live_exe) + " --filters none,none -", 100, 40);
  const std::string screen = term.wait_for([](const std::string& s) { return s.find("  calibration: ") != std::string::npos; });
  ASSERT_NE(screen.find("kadmire-live: 0:08.0 of sound (8.000 s), ended by the end of the stream"), std::string::npos) << screen;
  EXPECT_EQ(line_starting(screen, "elapsed "), "elapsed 0:08.0   (r: reset the maxima)") << screen;
  EXPECT_EQ(count_of(screen, "elapsed "), 1u) << screen;
  // The maximum the display shows last is the summary's.
  const std::string shown = line_starting(screen, "max short-term ");
  const std::string summed = line_starting(screen, "  maximum short-term loudness ");
  EXPECT_EQ(number_after(shown, "max short-term "), number_after(summed, "  maximum short-term loudness ")) << screen;
}

// The r key: the terminal set to take keys one at a time without echo while the meter runs;
// r starts the maxima afresh (the display says since when, the maxima fall from those of a
// loud first second to those of the quiet sound after it), the summary and the log say where
// the reset fell; the terminal's settings are back when the meter has ended. The sound comes
// on standard input: the keys come from the terminal itself.
TEST(live_terminal, r_resets_the_maxima_and_the_terminal_is_put_back)
{
  using namespace terminal_test;
  const std::string dir = scratch_dir("live_tmux_reset");
  write_file(dir + "/loud.raw", raw_bytes(test_signal(32000, 2, 1.0, 5)));
  write_file(dir + "/quiet.raw", raw_bytes(test_signal(32000, 2, 1.0, 6), 0.05));
  // The shell outlives the meter (Ctrl-C is the meter's alone), and records the terminal's
  // settings once the meter has ended; the sound's writer ends when the meter does.
  tmux_session term("cd " + quoted(dir) + " && trap '' INT && { cat loud.raw; while cat quiet.raw; do :; done; } | " +
                        quoted(live_exe) + " --raw 32000,2,s16 --log live.csv -; stty -a > ended.txt",
                    100, 40);
  const auto running = [](const std::string& s) {
    return s.find("max short-term ") != std::string::npos && s.find("(r: reset the maxima)") != std::string::npos;
  };
  const std::string before = term.wait_for(running);
  ASSERT_TRUE(running(before)) << before;
  const auto words_of = [](const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    return w;
  };
  const auto has = [](const std::vector<std::string>& words, const char* word) {
    return std::find(words.begin(), words.end(), word) != words.end();
  };
  const std::vector<std::string> running_flags = words_of(run_command("/usr/bin/stty", {"-a", "-F", term.tty()}, dir).out);
  EXPECT_TRUE(has(running_flags, "-icanon") && has(running_flags, "-echo") && has(running_flags, "isig"));
  // The loud second is over (the sound is read faster than it plays) before the reset.
  const std::string loud = term.wait_for([](const std::string& s) { return elapsed_seconds(s) > 3.0; });
  const double loud_max = number_after(line_starting(loud, "max short-term "), "max short-term ");

  term.keys("r");
  // Since the reset, once a frame has come.
  const std::string after = term.wait_for([](const std::string& s) {
    return s.find("maxima since ") != std::string::npos && line_starting(s, "max short-term ").find(" at ") != std::string::npos;
  });
  ASSERT_NE(after.find("maxima since "), std::string::npos) << after;
  const double since = clock_seconds(after.substr(after.find("maxima since ") + 13));
  EXPECT_GT(since, 3.0) << after;
  const std::string max_line = line_starting(after, "max short-term ");
  EXPECT_LT(number_after(max_line, "max short-term "), loud_max / 3) << loud << "\n" << after;
  EXPECT_GE(clock_seconds(max_line.substr(max_line.find(" at ") + 4)), since) << after;
  EXPECT_NE(after.find("(since the reset 0, 0)"), std::string::npos) << after;

  term.keys("C-c");
  const std::string end = term.wait_for([](const std::string& s) { return s.find("  calibration: ") != std::string::npos; });
  ASSERT_NE(end.find("ended by Ctrl-C"), std::string::npos) << end;
  EXPECT_NE(end.find("  the maxima, N5 and N10 since the reset at " + after.substr(after.find("maxima since ") + 13, 6) + " ("),
            std::string::npos)
      << end;
  const log_file log = read_log(dir + "/live.csv");
  ASSERT_TRUE(log.has("statistics_reset")) << log.last_line;
  const std::int64_t from = std::stoll(log.note("statistics_since"));
  EXPECT_NEAR(static_cast<double>(from) / 1000.0, since, 0.1);
  EXPECT_GE(std::stoll(log.note("max_short_term_at_ms")), from);
  ASSERT_TRUE(term.ended());
  const std::vector<std::string> ended_flags = words_of(read_file(dir + "/ended.txt"));
  EXPECT_TRUE(has(ended_flags, "icanon") && has(ended_flags, "echo"))
      << "the terminal's settings were not put back: " << testing::PrintToString(ended_flags);
}

// Ctrl-Z in a shell with job control: the terminal's settings are the shell's while the meter
// is stopped, the meter's again once fg has continued it (and the display drawn afresh, once),
// and the shell's when it has ended.
TEST(live_terminal, ctrl_z_gives_the_terminal_back_until_fg)
{
  using namespace terminal_test;
  const std::string dir = scratch_dir("live_tmux_stop");
  tmux_session term("/bin/dash -i", 100, 40);
  term.keys("cd " + quoted(dir) + " && " + quoted(live_exe) + " --raw 32000,2,s16 --filters none,none /dev/zero");
  term.keys("Enter");
  const auto running = [](const std::string& s) { return s.find("(r: reset the maxima)") != std::string::npos; };
  ASSERT_TRUE(running(term.wait_for(running))) << term.capture();
  const auto canonical = [&] {
    std::string flags = run_command("/usr/bin/stty", {"-a", "-F", term.tty()}, dir).out;
    flags.insert(flags.begin(), ' ');
    return flags.find(" icanon") != std::string::npos && flags.find(" echo ") != std::string::npos;
  };
  EXPECT_FALSE(canonical());
  term.keys("C-z");
  const std::string stopped = term.wait_for([](const std::string& s) { return s.find("Stopped") != std::string::npos; });
  ASSERT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
  EXPECT_TRUE(canonical()) << "stopped, the meter left the terminal in its own mode";
  term.keys("fg");
  term.keys("Enter");
  // The display drawn afresh over a cleared screen (the shell's lines gone), once: a refresh cut
  // by the stop may have been finished over the shell's lines first.
  const auto afresh = [](const std::string& s) {
    return s.find("fg") == std::string::npos && count_of(s, "elapsed ") == 1 && s.find("lost audio: ") != std::string::npos;
  };
  const std::string again = term.wait_for(afresh);
  EXPECT_TRUE(afresh(again)) << again;
  EXPECT_FALSE(canonical()) << "continued, the meter does not take the keys";
  term.keys("C-c");
  const std::string end = term.wait_for([](const std::string& s) { return s.find("ended by Ctrl-C") != std::string::npos; });
  ASSERT_NE(end.find("ended by Ctrl-C"), std::string::npos) << end;
  for (int k = 0; k < 50 && !canonical(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(canonical()) << "ended, the meter left the terminal in its own mode";
}

}  // namespace
