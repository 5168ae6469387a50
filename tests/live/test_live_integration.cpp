// kadmire-live against a JACK server of the test's own (dummy backend, no sound card) and on a
// terminal (tmux): a known signal played into its ports by a JACK client of the test, the
// server stopped under it, the analysis slowed until the ring overflows, the display and
// Ctrl-C. Each test starts its own server under a name of its own (JACK_DEFAULT_SERVER), so
// tests running side by side do not meet; the server is killed when the test ends, however.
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
constexpr int server_rate = 48000;

// A JACK server with the dummy backend, under a name of this test's own.
class jack_server {
 public:
  explicit jack_server(const std::string& dir)
      : name_("kadmire_test_" + std::to_string(getpid())),
        process_({KADMIRE_JACKD, "-d", "dummy", "-r", std::to_string(server_rate), "-p", "1024"}, dir + "/jackd.out",
                 dir + "/jackd.err", {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_AUDIO_RESERVATION", "1"}})
  {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  }
  // Stopped with SIGTERM, so that it leaves JACK's registry of servers (a killed server's
  // entry stays, and the registry holds eight); killed only when it will not stop.
  // The semaphores of the clients that were still open when the server stopped stay behind in
  // /dev/shm: removed too.
  ~jack_server()
  {
    stop();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string file = e.path().filename().string();
      if (file.rfind("jack_sem.", 0) == 0 && file.find("_" + name_ + "_") != std::string::npos)
        std::filesystem::remove(e.path(), ec);
    }
  }
  const std::string& name() const { return name_; }
  void stop()
  {
    process_.signal(SIGTERM);
    process_.wait(10);
  }
  int wait(double seconds) { return process_.wait(seconds); }

 private:
  std::string name_;
  child process_;
};

// The test's JACK client: two output ports that play `signal` (interleaved stereo at the
// server's rate) from the moment play() is called, silence before and after.
class player {
 public:
  explicit player(std::vector<int16_t> signal) : signal_(std::move(signal))
  {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // The server takes a moment to come up.
    for (int attempt = 0; attempt < 100 && !client_; ++attempt) {
      client_ = jack_client_open("kadmire-test-player", JackNoStartServer, nullptr);
      if (!client_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!client_) return;
    ports_[0] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &player::process, this);
    jack_activate(client_);
  }
  ~player()
  {
    if (client_) jack_client_close(client_);
  }
  bool ready() const { return client_ != nullptr && ports_[0] && ports_[1]; }
  jack_nframes_t rate() const { return jack_get_sample_rate(client_); }

  // Connects the outputs to the meter's inputs once they exist (at most `seconds` of waiting).
  bool connect_to_meter(double seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      // The ports exist before the meter's client is active, and take connections only then.
      if (jack_port_by_name(client_, "kadmire-live:left") && jack_port_by_name(client_, "kadmire-live:right") &&
          jack_connect(client_, jack_port_name(ports_[0]), "kadmire-live:left") == 0 &&
          jack_connect(client_, jack_port_name(ports_[1]), "kadmire-live:right") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Plays the signal from its start.
  void play()
  {
    at_ = 0;
    playing_ = true;
  }
  bool done() const { return at_.load() * 2 >= signal_.size(); }

 private:
  static int process(jack_nframes_t n, void* arg)
  {
    auto* self = static_cast<player*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], n));
    auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], n));
    std::size_t at = self->at_.load();
    for (jack_nframes_t i = 0; i < n; ++i) {
      const bool on = self->playing_ && 2 * at + 1 < self->signal_.size();
      left[i] = on ? static_cast<float>(self->signal_[2 * at]) / 32768.0f : 0.0f;
      right[i] = on ? static_cast<float>(self->signal_[2 * at + 1]) / 32768.0f : 0.0f;
      if (on) ++at;
    }
    self->at_ = at;
    return 0;
  }

  std::vector<int16_t> signal_;
  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, 2> ports_{};
  std::atomic<bool> playing_{false};
  std::atomic<std::size_t> at_{0};
};

// The summary row of a log (kadmire-batch's columns, without the file's).
std::vector<std::string> summary_fields(const log_file& log)
{
  std::vector<std::string> f;
  std::istringstream in(log.note("summary"));
  std::string field;
  while (std::getline(in, field, ',')) f.push_back(field);
  return f;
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

// ---- the terminal ---------------------------------------------------------------------------

class tmux_session {
 public:
  explicit tmux_session(const std::string& command)
      : socket_("kadmire_test_" + std::to_string(getpid())), dir_(scratch_dir("live_tmux_" + socket_))
  {
    tmux({"new-session", "-d", "-s", "meter", "-x", "110", "-y", "40", command});
    tmux({"set-option", "-t", "meter", "-w", "remain-on-exit", "on"});
  }
  ~tmux_session() { tmux({"kill-server"}); }
  std::string capture() { return tmux({"capture-pane", "-p", "-t", "meter"}).out; }
  void keys(const std::string& k) { tmux({"send-keys", "-t", "meter", k}); }

 private:
  run_result tmux(std::vector<std::string> args)
  {
    args.insert(args.begin(), {"-L", socket_});
    return run_command(KADMIRE_TMUX, args, dir_);
  }
  std::string socket_, dir_;
};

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

}  // namespace
