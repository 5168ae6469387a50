// kadmire-live on streams, run as a user runs it: a pipe from a file, its log against the
// library's analysis of the whole file and against kadmire-batch, its summary, its JSON lines,
// its refusals.
#include "live_support.h"

#include "apps/kadmire-live/display.h"
#include "apps/kadmire-live/session.h"
#ifdef KADMIRE_LIVE_SERVE
#include "apps/kadmire-live/server.h"
#endif
#include "report/summary.h"
#include "report/text_out.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace live_test;

const std::string live_exe = KADMIRE_LIVE_EXE;
const std::string batch_exe = KADMIRE_BATCH_EXE;

run_result shell(const std::string& dir, const std::string& command) { return run_command("/bin/sh", {"-c", command}, dir); }

std::string raw_bytes(const std::vector<int16_t>& samples)
{
  std::string b;
  for (int16_t s : samples) put_u16(b, static_cast<uint16_t>(s));
  return b;
}

kadmire::fir_filter diffuse_field() { return kadmire::read_fir_filter(KADMIRE_SOURCE_DIR "/data/df.32k"); }

// A 32 kHz 16-bit stereo stream through a pipe: every frame row of the log is the row of the
// library's analysis of the whole signal, whether the stream is a WAV stream or raw samples.
TEST(live_stream, a_32_khz_pipe_logs_the_frames_of_the_whole_file_analysis)
{
  const std::string dir = scratch_dir("live_32k");
  const std::vector<int16_t> stereo = test_signal(32000, 2, 2.5, 3);
  write_file(dir + "/in.wav", wav_bytes(2, 32000, stereo));
  write_file(dir + "/in.raw", raw_bytes(stereo));

  kadmire::settings s;
  s.calibration_db = {93.0, 97.5};
  s.prefilter[0] = s.prefilter[1] = diffuse_field();
  const kadmire::analysis whole = kadmire::analyse(stereo, s);
  ASSERT_EQ(whole.frames.size(), 2500u);

  // The rows at nine significant digits (the per-file CSV's default), or with --digits report
  // at the report's decimals; the summary row's calibration and levels alike.
  struct run {
    std::string command;
    std::string (*row_of)(const kadmire::frame&);
    std::string summary_start;
  } runs[] = {
      {"cat in.wav | " + quoted(live_exe) + " --calibration 93,97.5 --log log.csv -", full_row_text,
       "# summary: 2.500,32000,2,93,97.5,option,"},
      {"cat in.raw | " + quoted(live_exe) + " --raw 32000,2,s16 --calibration 93,97.5 --log log.csv -", full_row_text,
       "# summary: 2.500,32000,2,93,97.5,option,"},
      {"cat in.wav | " + quoted(live_exe) + " --digits report --calibration 93,97.5 --log log.csv -", row_text,
       "# summary: 2.500,32000,2,93.00,97.50,option,"}};
  for (const auto& [source, row_of, summary_start] : runs) {
    std::filesystem::remove(dir + "/log.csv");
    const run_result r = shell(dir, source);
    ASSERT_EQ(r.status, 0) << source << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    // Standard output is not a terminal: plain text, no escape codes; the summary at the end.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("ended by the end of the stream"), std::string::npos) << r.out;
    const log_file log = read_log(dir + "/log.csv");
    ASSERT_EQ(log.rows.size(), whole.frames.size()) << source;
    for (std::size_t k = 0; k < log.rows.size(); ++k) ASSERT_EQ(log.rows[k], row_of(whole.frames[k])) << k;
    EXPECT_EQ(log.note("rows"), "2500, 0 ms to 2499 ms");
    EXPECT_EQ(log.note("calibration_left_db"), "93.00");
    EXPECT_EQ(log.note("calibration_right_db"), "97.50");
    EXPECT_EQ(log.note("lost_audio_frames"), "0 (0.000 s)");
    EXPECT_EQ(log.note("ended_by"), "the end of the stream");
    // The summary row by kadmire-batch's rule: the calibration and the levels at full precision.
    EXPECT_EQ(log.last_line.rfind(summary_start, 0), 0u) << log.last_line;
    // The samples clipped by the conversion to 16 bits, under the per-file CSV's names.
    EXPECT_EQ(log.note("clipped_conversion_left"), "0");
    EXPECT_EQ(log.note("clipped_conversion_right"), "0");
    EXPECT_NE(log.last_line.find(",ok,"), std::string::npos);
  }
}

struct rate_case {
  std::string name;
  int rate, channels;
  std::string raw;       // --raw's format, or "" for a WAV stream
  std::string channel_option;  // --channels, or ""
};
KADMIRE_PRINT_CASE_NAME(rate_case)

class live_rates : public testing::TestWithParam<rate_case> {};

// Another rate, resampled as a stream: each row within 0.05 sone of kadmire-batch's row of
// the same file (which resamples the whole file), as many rows, the same levels.
TEST_P(live_rates, a_resampled_stream_agrees_with_kadmire_batch)
{
  const rate_case& c = GetParam();
  const std::string dir = scratch_dir("live_rate_" + c.name);
  const std::vector<int16_t> samples = test_signal(c.rate, c.channels, 1.5, 8);
  write_file(dir + "/in.wav", wav_bytes(static_cast<uint16_t>(c.channels), static_cast<uint32_t>(c.rate), samples));
  std::string stream_bytes = read_file(dir + "/in.wav");
  if (c.raw == "s24") {
    stream_bytes.clear();
    for (int16_t v : samples) {
      const auto u = static_cast<uint32_t>(static_cast<int32_t>(v) * 256);
      for (int k = 0; k < 3; ++k) stream_bytes += static_cast<char>((u >> (8 * k)) & 0xff);
    }
  } else if (c.raw == "f32") {
    stream_bytes.clear();
    for (int16_t v : samples) {
      const float f = static_cast<float>(v) / 32768.0f;
      uint32_t u = 0;
      std::memcpy(&u, &f, 4);
      put_u32(stream_bytes, u);
    }
  }
  write_file(dir + "/in.stream", stream_bytes);
  std::string options = " --calibration 90,90";
  if (!c.channel_option.empty()) options += " --channels " + c.channel_option;
  std::string live = "cat in.stream | " + quoted(live_exe) + options + " --log live.csv";
  if (!c.raw.empty()) live += " --raw " + std::to_string(c.rate) + "," + std::to_string(c.channels) + "," + c.raw;
  const run_result r = shell(dir, live + " -");
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result b = shell(dir, quoted(batch_exe) + " -q" + options + " --out out in.wav");
  ASSERT_EQ(b.status, 0) << b.err;

  const log_file got = read_log(dir + "/live.csv");
  const log_file want = read_log(dir + "/out/in.wav.csv");
  ASSERT_EQ(got.rows.size(), want.rows.size());
  ASSERT_EQ(got.rows.size(), 1500u);
  double worst = 0;
  for (std::size_t k = 0; k < got.rows.size(); ++k) {
    const std::vector<double> g = row_values(got.rows[k]), w = row_values(want.rows[k]);
    ASSERT_EQ(g[0], w[0]);
    for (int col : {short_sone_col, long_sone_col, inst_sone_col}) worst = std::max(worst, std::fabs(g[col] - w[col]));
  }
  EXPECT_LE(worst, 0.05);
  for (const char* key : {"left_peak_db", "left_rms_db", "right_rms_db", "input_rate_hz", "input_channels"})
    EXPECT_EQ(got.note(key), want.note(key)) << key;
}

INSTANTIATE_TEST_SUITE_P(
    streams, live_rates,
    testing::Values(rate_case{"wav_48k_stereo", 48000, 2, "", ""}, rate_case{"raw_f32_44k_mono", 44100, 1, "f32", ""},
                    rate_case{"raw_s24_96k_four_channels_picked", 96000, 4, "s24", "3,2"}),
    [](const auto& info) { return info.param.name; });


// --duration ends after so many seconds of sound, with the summary; --json gives one object
// per refresh and the summary's last.
TEST(live_stream, duration_and_json_lines)
{
  const std::string dir = scratch_dir("live_duration");
  write_file(dir + "/in.wav", wav_bytes(2, 32000, test_signal(32000, 2, 3.0, 5)));
  const run_result r = shell(dir, "cat in.wav | " + quoted(live_exe) + " --json --duration 0.75 --log log.csv -");
  ASSERT_EQ(r.status, 0) << r.err;
  const log_file log = read_log(dir + "/log.csv");
  // 0.75 s is 24000 samples: 750 frames.
  EXPECT_EQ(log.rows.size(), 750u);
  EXPECT_EQ(log.note("ended_by"), "--duration");
  std::istringstream lines(r.out);
  std::string line, last;
  const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    // The wall-clock time of the figures, ISO 8601 in UTC; no reset of the statistics.
    const std::size_t at = line.find("\"wall_clock\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string utc = line.substr(at + 14, 24);
    EXPECT_EQ(line.compare(at + 38, 1, "\""), 0) << line;
    EXPECT_TRUE(is_utc_text(utc)) << line;
    EXPECT_NEAR(utc_seconds(utc), started, 60.0) << line;
    EXPECT_NE(line.find("\"reset_at_s\":null,\"reset_wall_clock\":null"), std::string::npos) << line;
    EXPECT_EQ(line.find("inputs_connected"), std::string::npos) << "a stream has no ports: " << line;
    last = line;
  }
  EXPECT_EQ(last.rfind("{\"summary\":true,\"time_s\":0.750,\"frames\":750,", 0), 0u) << last;
  EXPECT_NE(last.find("\"default_calibration\":true"), std::string::npos);
}

// Wrong usage says what is wrong (status 2); a source that cannot be read, status 1.
TEST(live_stream, refusals)
{
  const std::string dir = scratch_dir("live_refusals");
  write_file(dir + "/four.wav", wav_bytes(4, 32000, std::vector<int16_t>(4 * 3200, 0)));
  write_file(dir + "/text.txt", "not a sound\n");
  struct refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 2, "kadmire-live: no source: give --jack, a FILE, or - for standard input\n"},
      {{"--raw", "48000,2,s8", "-"}, 2, "kadmire-live: --raw format: s16, s24, s32 or f32, not \"s8\"\n"},
      {{"--raw", "48000,2", "-"}, 2, "kadmire-live: --raw takes 3 values separated by commas, not \"48000,2\"\n"},
      {{"--connect", "a,b", "-"}, 2, "kadmire-live: --connect goes with --jack\n"},
      {{"--calibration", "90", "-"}, 2, "kadmire-live: --calibration needs two levels in dB, L,R (for example 100,100), not '90'\n"},
      {{"--calibration", "(90,x)", "-"}, 2, "kadmire-live: --calibration needs two levels in dB, L,R (for example 100,100), not '(90,x)'\n"},
      {{"--channels", "(0,1)", "-"}, 2, "kadmire-live: --channels needs two channel numbers from 1, L,R (for example 1,2), not '(0,1)'\n"},
      {{"--duration", "0", "-"}, 2, "kadmire-live: --duration: the seconds must be more than 0\n"},
      // Beyond 10^9 s (about 31 years) and not finite: out of range, not silently 0 s of sound.
      {{"--duration", "2.9e14", "-"}, 2, "kadmire-live: --duration: the seconds must be at most 1000000000\n"},
      {{"--duration", "1e308", "-"}, 2, "kadmire-live: --duration: the seconds must be at most 1000000000\n"},
      {{"--duration", "1e400", "-"}, 2, "kadmire-live: --duration: the seconds must be at most 1000000000\n"},
      {{"--duration", "inf", "-"}, 2, "kadmire-live: --duration: the seconds must be at most 1000000000\n"},
      {{"--duration", "nan", "-"}, 2, "kadmire-live: --duration: \"nan\" is not a decimal number\n"},
      {{"--digits", "some", "-"}, 2, "kadmire-live: --digits takes full or report, not \"some\"\n"},
      // The bars' phon range: two finite numbers, the lower first.
      {{"--bar-range", "40", "-"}, 2, "kadmire-live: --bar-range needs two levels in phons, LOW,HIGH (for example 0,120), not '40'\n"},
      {{"--bar-range", "40,loud", "-"}, 2, "kadmire-live: --bar-range needs two levels in phons, LOW,HIGH (for example 0,120), not '40,loud'\n"},
      {{"--bar-range", "0,inf", "-"}, 2, "kadmire-live: --bar-range needs two levels in phons, LOW,HIGH (for example 0,120), not '0,inf'\n"},
      {{"--bar-range", "100,40", "-"}, 2, "kadmire-live: --bar-range: LOW must be less than HIGH, not '100,40'\n"},
      {{"--bar-range", "(60,60)", "-"}, 2, "kadmire-live: --bar-range: LOW must be less than HIGH, not '(60,60)'\n"},
      {{"--bar-range"}, 2, "kadmire-live: --bar-range needs a value\n"},
      {{"--frobnicate"}, 2, "kadmire-live: unknown option --frobnicate\n"},
      {{"a.wav", "b.wav"}, 2, "kadmire-live: one source at a time\n"},
      {{"missing.wav"}, 1, "kadmire-live: cannot open \"missing.wav\"\n"},
      {{"four.wav"}, 1, "kadmire-live: the stream has 4 channels: --channels L,R picks the two the left and right ear hear\n"},
      {{"--channels", "1,5", "four.wav"}, 1, "kadmire-live: --channels 1,5: the stream has 4 channels\n"},
      {{"--calibration", "300,90", "four.wav", "--channels", "1,2"}, 1, ""},
  };
  for (const refusal& c : cases) {
    const run_result r = run_command(live_exe, c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args.size() << " " << r.err;
    if (!c.message.empty()) {
      if (c.status == 2) EXPECT_EQ(r.err, c.message + "Usage: kadmire-live [options] --jack | FILE | -\nTry 'kadmire-live --help' for more.\n");
      else EXPECT_EQ(r.err, c.message);
    } else {
      EXPECT_EQ(r.err.rfind("kadmire-live: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  // A prefilter is found by the library's one rule, and its refusal names the folders looked in.
  const run_result filter = run_command(live_exe, {"--filters", "(nothing.32k,none)", "--channels", "1,2", "four.wav"}, dir);
  EXPECT_EQ(filter.status, 1);
  EXPECT_EQ(filter.err.rfind("kadmire-live: cannot find the coefficient file \"nothing.32k\": looked in the current folder", 0), 0u)
      << filter.err;
  const run_result text = run_command(live_exe, {"text.txt"}, dir);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err.rfind("kadmire-live: cannot read \"text.txt\" as a WAV stream", 0), 0u) << text.err;
}

// A source that delivers from a thread of its own into the ring without pause, as the JACK
// callback does, and then cannot start (as a --connect to a port that does not exist): the run
// ends with the source's message and status 1, the log closed with what was measured, and the
// source stopped before the ring it writes into is released (under AddressSanitizer, a write
// into a released ring is a failure of this test; without it, the stop is seen to come first).
class source_that_cannot_start final : public live::source {
 public:
  source_that_cannot_start()
  {
    info_.name = "test source";
    info_.format = "test, 32 bit float";
    info_.rate_hz = 32000;
    info_.channels = 2;
  }
  ~source_that_cannot_start() override { stop(); }
  const live::input_info& info() const override { return info_; }
  void start(live::input_link& link) override
  {
    link_ = &link;
    writer_ = std::thread([this] {
      const std::vector<live::stereo_frame> noise(256, live::stereo_frame{0.25f, -0.25f});
      while (!stopping_) {
        link_->samples.write(noise.data(), noise.size());
        std::this_thread::yield();
      }
    });
    throw live::failure("the test source cannot start");
  }
  void stop() override
  {
    stopping_ = true;
    if (writer_.joinable()) writer_.join();
    stops_ += 1;
  }
  int stops() const { return stops_; }

 private:
  live::input_info info_;
  live::input_link* link_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
  int stops_ = 0;
};

TEST(live_session, a_source_that_cannot_start_ends_the_run_with_its_message_and_a_closed_log)
{
  const std::string dir = scratch_dir("live_session_start");
  live::options o;
  o.input = "test";
  o.filters = {"none", "none"};
  o.log = dir + "/log.csv";
  const int out = ::open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  source_that_cannot_start src;
  const live::session_result r = live::run_session(o, src, out, false);
  ::close(out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "the test source cannot start");
  EXPECT_FALSE(r.output_closed);
  EXPECT_GE(src.stops(), 1) << "the source was not stopped by the run";
  const log_file log = read_log(dir + "/log.csv");
  EXPECT_EQ(log.note("ended_by"), "the source failed");
  EXPECT_EQ(log.last_line.rfind("# summary: ", 0), 0u) << log.last_line;
  EXPECT_NE(log.last_line.find(",failed,the test source cannot start"), std::string::npos) << log.last_line;
  EXPECT_NE(read_file(dir + "/out.txt").find("ended by a failed source"), std::string::npos);
}

#ifdef KADMIRE_LIVE_SERVE
// A server ended as soon as it is made (a meter whose source cannot start ends within
// microseconds) stops, and its threads are joined: stopped before it had begun listening it
// would listen on, and the run would never end. A server that hangs fails the test by its
// timeout.
TEST(live_server, a_server_ended_as_soon_as_made_stops)
{
  live::display_context c;
  c.source = "test source";
  c.rate_hz = 32000;
  for (int made = 0; made < 50; ++made) {
    live::live_server server(live::serve_address{}, c, [] {});
    EXPECT_GT(server.port(), 0);
  }
}
#endif

// Every output checked as written: a log or a standard output that cannot be written ends the
// meter with a message and status 1; a log cut by a full disk ends at its last whole row, with
// no closing lines to make it look complete; a closed pipe ends the meter by SIGPIPE, as it ends
// other programs, with the log closed.
TEST(live_outputs, failed_writes_end_the_meter_and_a_cut_log_never_looks_complete)
{
  const std::string dir = scratch_dir("live_outputs");
  const std::vector<int16_t> stereo = test_signal(32000, 2, 3.0, 11);
  write_file(dir + "/in.wav", wav_bytes(2, 32000, stereo));
  const std::string live = quoted(live_exe);
  const std::string incomplete = " (the log is incomplete: it ends at its last whole line, without its closing lines)\n";
  struct failing_output {
    std::string command, message;
  } cases[] = {
      {live + " --log /dev/full in.wav >/dev/null", "kadmire-live: cannot write the log \"/dev/full\": No space left on device" + incomplete},
      {live + " --json in.wav > /dev/full", "kadmire-live: cannot write to standard output: No space left on device\n"},
      {live + " in.wav > /dev/full", "kadmire-live: cannot write to standard output: No space left on device\n"},
      // A disk that fills up under the log (the test-only write limit of the checked files).
      {"KADMIRE_TEST_WRITE_LIMIT=80000 " + live + " --log cut.csv in.wav >/dev/null",
       "kadmire-live: cannot write the log \"cut.csv\": No space left on device" + incomplete},
  };
  for (const failing_output& c : cases) {
    const run_result r = shell(dir, c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err, c.message) << c.command;
  }
  // The cut log: the rows before the cut whole and those of the analysis, nothing after them.
  kadmire::settings s;
  s.prefilter[0] = s.prefilter[1] = diffuse_field();
  const kadmire::analysis whole = kadmire::analyse(stereo, s);
  const std::string cut = read_file(dir + "/cut.csv");
  EXPECT_LE(cut.size(), 80000u);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.back(), '\n');
  const log_file log = read_log(dir + "/cut.csv");
  ASSERT_GT(log.rows.size(), 500u);
  ASSERT_LT(log.rows.size(), whole.frames.size());
  for (std::size_t k = 0; k < log.rows.size(); ++k) ASSERT_EQ(log.rows[k], full_row_text(whole.frames[k])) << k;
  EXPECT_FALSE(log.has("summary"));
  EXPECT_FALSE(log.has("ended_by"));

  // | head: an endless source, standard output closed after its first line.
  const run_result piped =
      shell(dir, "(cat /dev/zero | timeout 60 " + live + " --raw 32000,2,s16 --json --log piped.csv -; echo $? > status) | head -n 1");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(read_file(dir + "/status"), "141\n") << "not ended by SIGPIPE: " << piped.err;
  EXPECT_EQ(piped.err, "");
  const log_file closed = read_log(dir + "/piped.csv");
  EXPECT_EQ(closed.note("ended_by"), "standard output closed");
  EXPECT_EQ(closed.last_line.rfind("# summary: ", 0), 0u) << closed.last_line;
  EXPECT_NE(closed.last_line.find(",ok,"), std::string::npos) << closed.last_line;
}

// SIGHUP (a terminal that closes) and SIGQUIT end the meter as Ctrl-C does: status 0, the
// summary, the log closed with its last lines.
TEST(live_outputs, hangup_and_quit_close_the_log_as_ctrl_c_does)
{
  const std::string dir = scratch_dir("live_signals");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string name = std::to_string(sig);
    // An endless stream through a named pipe, so that the signal goes to the meter itself.
    const std::string fifo = dir + "/" + name + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    child meter({live_exe, "--raw", "32000,2,s16", "--log", dir + "/" + name + ".csv", fifo}, dir + "/" + name + ".out",
                dir + "/" + name + ".err");
    child zeros({"/bin/sh", "-c", "exec cat /dev/zero > " + quoted(fifo)}, "/dev/null", dir + "/" + name + ".cat.err");
    // Until the analysis is under way (the log has rows).
    for (int k = 0; k < 200 && read_log(dir + "/" + name + ".csv").rows.size() < 100; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    meter.signal(sig);
    EXPECT_EQ(meter.wait(20), 0) << sig << ": " << read_file(dir + "/" + name + ".err");
    const log_file log = read_log(dir + "/" + name + ".csv");
    EXPECT_EQ(log.note("ended_by"), "interrupted (Ctrl-C)") << sig;
    EXPECT_EQ(log.last_line.rfind("# summary: ", 0), 0u) << sig << ": " << log.last_line;
    EXPECT_NE(read_file(dir + "/" + name + ".out").find("ended by Ctrl-C"), std::string::npos) << sig;
  }
}

// A log that is the source itself, under its name, another name (a hard link), a symbolic link
// or as standard input's file: refused before anything is written; the recording stays whole.
TEST(live_outputs, a_log_over_its_own_source_is_refused_and_the_recording_kept)
{
  const std::string dir = scratch_dir("live_log_over_source");
  const std::string recording = wav_bytes(2, 32000, test_signal(32000, 2, 1.0, 4));
  write_file(dir + "/take.wav", recording);
  ASSERT_EQ(link((dir + "/take.wav").c_str(), (dir + "/hard.wav").c_str()), 0);
  ASSERT_EQ(symlink("take.wav", (dir + "/soft.wav").c_str()), 0);
  const std::string usage = "Usage: kadmire-live [options] --jack | FILE | -\nTry 'kadmire-live --help' for more.\n";
  struct over {
    std::string command, message;
  } cases[] = {
      {"--log take.wav take.wav", "--log \"take.wav\" is the source \"take.wav\" itself"},
      {"--log ./hard.wav take.wav", "--log \"./hard.wav\" is the source \"take.wav\" itself"},
      {"--log soft.wav take.wav", "--log \"soft.wav\" is the source \"take.wav\" itself"},
      {"--log take.wav --raw 32000,2,s16 soft.wav", "--log \"take.wav\" is the source \"soft.wav\" itself"},
      {"--log take.wav - < take.wav", "--log \"take.wav\" is the source (standard input) itself"},
  };
  for (const over& c : cases) {
    const run_result r = shell(dir, quoted(live_exe) + " " + c.command);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_EQ(r.err, "kadmire-live: " + c.message + ": choose another log file\n" + usage) << c.command;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(read_file(dir + "/take.wav"), recording) << c.command;
  }
  // Another file is written as ever.
  const run_result fine = shell(dir, quoted(live_exe) + " --log take.csv take.wav");
  EXPECT_EQ(fine.status, 0) << fine.err;
}

// A file that clips in the prefilter (a 3 kHz tone at -0.1 dB re full scale, at 94 dB SPL) and
// whose right channel is silent: the summary's clipping line counts each ear's clipped samples
// as the library's analysis of the whole file does, and the silent channel's levels are
// "silent" on the display, null in the JSON lines, never -inf.
TEST(live_display, clipping_and_a_silent_channel)
{
  const std::string dir = scratch_dir("live_clipping");
  const int rate = 32000;
  std::vector<int16_t> samples(2 * 3 * rate, 0);
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = static_cast<int16_t>(std::lround(32767.0 * std::pow(10.0, -0.1 / 20.0) *
                                                      std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(i) / rate)));
  write_file(dir + "/tone.wav", wav_bytes(2, rate, samples));
  kadmire::settings s;
  s.calibration_db = {94.0, 94.0};
  s.prefilter[0] = s.prefilter[1] = diffuse_field();
  const kadmire::analysis whole = kadmire::analyse(samples, s);
  const std::int64_t left = whole.clipped[0].overflows + whole.clipped[0].underflows;
  ASSERT_GT(left, 1000);

  const run_result r = run_command(live_exe, {"--calibration", "94,94", "tone.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  CLIPPING: left 0 in the conversion to 16 bits, " + std::to_string(left) +
                       " by the prefilter; right 0 in the conversion to 16 bits, 0 by the prefilter\n"),
            std::string::npos)
      << r.out;
  const run_result j = run_command(live_exe, {"--json", "--calibration", "94,94", "tone.wav"}, dir);
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("\"clipped_prefilter\":[" + std::to_string(left) + ",0]"), std::string::npos);
  EXPECT_NE(j.out.find(",null]"), std::string::npos) << "the silent right channel's levels";
  EXPECT_EQ(j.out.find("inf"), std::string::npos);

  // The terminal's lines for a window without signal in either channel.
  live::display_context ctx;
  ctx.source = "test";
  ctx.rate_hz = rate;
  live::meter_view quiet;
  for (const std::string& line : live::display_lines(ctx, quiet)) {
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    if (line.find(" peak ") != std::string::npos) {
      EXPECT_NE(line.find("peak silent"), std::string::npos) << line;
      EXPECT_NE(line.find("RMS silent"), std::string::npos) << line;
    }
  }
}

// Every width from 60 to 140 columns, with everything the display can show at once (a long
// source name, clipping in both ears, lost audio, a reset, the broadcast loudness, a port not
// connected): no line as long as the terminal, and the counts and warnings still there.
TEST(live_display, every_line_fits_every_width_from_60_columns)
{
  live::display_context ctx;
  ctx.source = "/srv/recordings/" + std::string(90, 'x') + "/take_12.wav";
  ctx.rate_hz = 48000;
  ctx.calibration_db = {93.75, 94.25};
  ctx.default_calibration = false;
  ctx.bar_range_phon = {20, 110};
  live::meter_view v;
  v.any_frame = true;
  v.frames = 4000000;
  v.seconds = 4000.25;
  v.latest.instantaneous_sone = 123.45;
  v.latest.instantaneous_phon = 109.5;
  v.latest.short_term_sone = v.latest.long_term_sone = 98.7;
  v.latest.short_term_phon = v.latest.long_term_phon = 106.2;
  v.max_short_sone = v.max_long_sone = {234.56, 3999000};
  v.max_short_phon = v.max_long_phon = {118.8, 3999000};
  v.n5_sone = v.n10_sone = "123.45";
  v.n5_phon = v.n10_phon = "109.52";
  v.reset = live::statistics_reset{3600000, "2027-01-03T23:05:01.123Z", 2};
  v.peak_db = {-0.01, -12.3};
  v.rms_db = {-3.2, -25.4};
  v.clipped_conversion = {123456789, 12};
  v.clipped_prefilter = {987654321, 0};
  v.clipped = {123456789 + 987654321, 12};
  v.clipped_since_reset = {4567, 0};
  v.lufs = true;
  v.momentary_lufs = -10.5;
  v.short_term_lufs = -11.25;
  v.integrated_lufs = -12.74;
  v.lost_frames = 123456789;
  v.lost_seconds = 2572.016;
  v.inputs_connected = std::array<bool, 2>{true, false};
  for (int width = live::narrowest_display; width <= 140; ++width) {
    const std::vector<std::string> lines = live::display_lines(ctx, v, width, true);
    std::string all;
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << width << ": " << line;
      all += line + "\n";
    }
    for (const std::string part : {"right input not connected", "maxima since 1:00:00.0", "1111111110", "4567", "123456789",
                                   "987654321", "CLIPPING", "lost audio: 123456789 ", "take_12.wav", "48000 Hz", "93.75", "94.25",
                                   "-12.7", "20 phon", "prefilter", "4567, 0)", "110 phon", "at 1:06:39.0"})
      EXPECT_NE(all.find(part), std::string::npos) << width << ": " << part << "\n" << all;
  }
  // The plain line (standard output no terminal) says it too.
  EXPECT_NE(live::plain_line(ctx, v).find("  right input not connected"), std::string::npos) << live::plain_line(ctx, v);
}

// No server to answer: a message that says so, status 1, at once.
TEST(live_outputs, no_jack_server_is_a_failure_with_a_message)
{
  const std::string dir = scratch_dir("live_no_server");
  const run_result r = shell(dir, "JACK_DEFAULT_SERVER=kadmire_no_such_server_" + std::to_string(getpid()) + " timeout 20 " +
                                      quoted(live_exe) + " --jack --log log.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kadmire-live: no JACK server answers (is one running? jackd, or PipeWire's JACK layer)\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/log.csv"));
}

}  // namespace

namespace {

// The broadcast loudness on the display's JSON lines: each line's short-term and momentary
// loudness is the library's series of the whole file (as kadmire-batch and Python read it) at
// the millisecond the line names, and the summary's integrated loudness its integrated
// loudness; the log closes with the measures and the summary row carries them. A mono stream is measured as one channel.
TEST(live_stream, broadcast_loudness_follows_the_series_of_the_file)
{
  if (!kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build without libebur128";
  struct stream_case {
    const char* name;
    int rate, channels;
  };
  for (const stream_case& c : {stream_case{"stereo_48k", 48000, 2}, stream_case{"mono_44k1", 44100, 1}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch_dir(std::string("live_lufs_") + c.name);
    write_file(dir + "/in.wav", wav_bytes(c.channels, c.rate, test_signal(c.rate, c.channels, 4.0, 21)));
    kadmire::recording_options o;
    o.broadcast.emplace();
    o.broadcast->series = true;
    kadmire::recording_reader reader(dir + "/in.wav", o);
    std::vector<std::int16_t> piece;
    std::vector<kadmire::broadcast_point> series;
    while (reader.read(piece, 8192) > 0) {
      const auto more = reader.broadcast()->take_series();
      series.insert(series.end(), more.begin(), more.end());
    }
    const auto more = reader.broadcast()->take_series();
    series.insert(series.end(), more.begin(), more.end());
    const kadmire::broadcast_loudness whole = reader.broadcast()->result();
    ASSERT_EQ(series.size(), 4000u);

    const run_result r = shell(dir, "cat in.wav | KADMIRE_LIVE_TEST_SLOWDOWN=4 " + quoted(live_exe) +
                                        " --json --calibration 80,80 --log log.csv -");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto number_after = [](const std::string& line, const std::string& key) -> std::optional<double> {
      const std::size_t at = line.find("\"" + key + "\":");
      if (at == std::string::npos) return std::nullopt;
      const std::string rest = line.substr(at + key.size() + 3);
      if (rest.rfind("null", 0) == 0) return std::nullopt;
      return std::stod(rest);
    };
    std::istringstream lines(r.out);
    std::size_t compared = 0;
    std::string line, last;
    while (std::getline(lines, line)) {
      last = line;
      const auto at_s = number_after(line, "lufs_at_s");
      if (!at_s) continue;
      const auto ms = static_cast<std::size_t>(std::llround(*at_s * 1000));
      ASSERT_LT(ms, series.size()) << line;
      const auto short_term = number_after(line, "short_term_lufs"), momentary = number_after(line, "momentary_lufs");
      ASSERT_EQ(short_term.has_value(), series[ms].short_term_lufs.has_value()) << line;
      if (short_term) {
        EXPECT_NEAR(*short_term, *series[ms].short_term_lufs, 0.0005 + 1e-9) << line;
        ++compared;
      }
      if (momentary) {
        EXPECT_NEAR(*momentary, series[ms].momentary_lufs.value_or(0), 0.0005 + 1e-9) << line;
      }
    }
    EXPECT_GT(compared, 3u) << r.out;
    ASSERT_EQ(last.rfind("{\"summary\":true", 0), 0u);
    EXPECT_NEAR(number_after(last, "integrated_lufs").value_or(0), *whole.integrated_lufs, 0.0005 + 1e-9) << last;
    const log_file log = read_log(dir + "/log.csv");
    EXPECT_NEAR(std::stod(log.note("integrated_lufs")), *whole.integrated_lufs, 1e-6);
    EXPECT_EQ(log.has("true_peak_dbtp"), true);

    // --no-lufs: no broadcast loudness on the lines nor in the log.
    const run_result plain = shell(dir, "cat in.wav | " + quoted(live_exe) + " --json --no-lufs --log plain.csv -");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("lufs"), std::string::npos);
    EXPECT_FALSE(read_log(dir + "/plain.csv").has("integrated_lufs"));
  }
}


// ---- the reset of the statistics --------------------------------------------------------------


TEST(live_meter, wall_clock_times_are_iso_8601_utc_to_the_millisecond)
{
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // 2027-01-03 23:05:01.123 UTC is 1799017501.123 s after 1970; 1 ms before 1970 is the last
  // millisecond of 1969.
  EXPECT_EQ(live::utc_text(system_clock::time_point(milliseconds(1799017501123))), "2027-01-03T23:05:01.123Z");
  EXPECT_EQ(live::utc_text(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(live::utc_text(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(live::utc_text(system_clock::time_point(milliseconds(951782400000))), "2000-02-29T00:00:00.000Z");
}

// A loud second, with samples beyond full scale, half a quiet second, then a reset, then two
// quiet seconds:
// the maxima, N5 and N10 of the view and of the log's summary row are those of the log's own
// rows from the reset on (computed here from the rows), the log says where the reset fell, and
// the clipped counts of the summary row and of the view stay the whole run's, but for the
// count since the reset.
TEST(live_meter, a_reset_starts_the_statistics_afresh_and_the_log_says_where)
{
  const std::string dir = scratch_dir("live_reset");
  constexpr int rate = 32000;
  live::options o;
  o.input = "test";
  o.filters = {"none", "none"};
  o.log = dir + "/log.csv";
  live::input_info in;
  in.name = "test";
  in.format = "test";
  in.rate_hz = rate;
  in.channels = 2;
  in.ends = true;
  live::input_link link(1 << 18);
  live::meter m(live::make_setup(o, in), link);
  m.start();
  const auto play = [&](const std::vector<int16_t>& s, double gain) {
    std::vector<live::stereo_frame> f(s.size() / 2);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = {gain * s[2 * i] / 32768.0, gain * s[2 * i + 1] / 32768.0};
    ASSERT_EQ(link.samples.write(f.data(), f.size()), f.size());
  };
  play(test_signal(rate, 2, 1.0, 7), 4.0);  // beyond full scale now and then: clipped by the conversion
  const std::vector<int16_t> quiet = test_signal(rate, 2, 2.5, 8);
  const std::size_t first_quiet = 2 * rate / 2;  // half a second, before the reset
  play(std::vector<int16_t>(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(first_quiet)), 0.1);
  const auto wait_for = [&](auto ready) {
    for (int k = 0; k < 500 && !ready(m.view(false)); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready(m.view(false));
  };
  ASSERT_TRUE(wait_for([](const live::meter_view& v) { return v.frames >= 1300; }));
  const double before = now_seconds();
  m.reset_statistics();
  ASSERT_TRUE(wait_for([](const live::meter_view& v) { return v.reset.has_value(); }));
  play(std::vector<int16_t>(quiet.begin() + static_cast<std::ptrdiff_t>(first_quiet), quiet.end()), 0.1);
  link.ended = true;
  m.join();
  const live::meter_view v = m.view(false);

  ASSERT_TRUE(v.reset);
  EXPECT_EQ(v.reset->count, 1);
  const std::int64_t from = v.reset->from_ms;
  EXPECT_GE(from, 1300);
  EXPECT_LT(from, 1500);
  EXPECT_TRUE(is_utc_text(v.reset->wall_clock)) << v.reset->wall_clock;
  EXPECT_NEAR(utc_seconds(v.reset->wall_clock), before, 2.0);

  const log_file log = read_log(dir + "/log.csv");
  ASSERT_EQ(log.rows.size(), 3500u);
  // The rows from the reset on, as printed; the statistics of those.
  std::vector<double> short_sone, short_phon;
  double max_long_sone = 0, max_long_phon = 0, max_short_sone = -1;
  std::int64_t max_short_at = -1;
  for (const std::string& row : log.rows) {
    const std::vector<double> f = row_values(row);
    if (f[0] < static_cast<double>(from)) continue;
    if (f[3] > max_short_sone) {
      max_short_sone = f[3];
      max_short_at = static_cast<std::int64_t>(f[0]);
    }
    short_sone.push_back(f[3]);
    short_phon.push_back(f[4]);
    max_long_sone = std::max(max_long_sone, f[5]);
    max_long_phon = std::max(max_long_phon, f[6]);
  }
  ASSERT_EQ(short_sone.size(), 3500u - static_cast<std::size_t>(from));
  const auto row = records::summary_from_comment("# summary: " + log.note("summary"), "test", 0);
  ASSERT_TRUE(row) << log.note("summary");
  const auto g = [](double x) { return formatted("%.9g", x); };
  EXPECT_EQ(row->fields.max_short_term_sone, g(max_short_sone));
  EXPECT_EQ(row->fields.max_short_term_phon, g(*std::max_element(short_phon.begin(), short_phon.end())));
  EXPECT_EQ(row->fields.max_long_term_sone, g(max_long_sone));
  EXPECT_EQ(row->fields.max_long_term_phon, g(max_long_phon));
  EXPECT_EQ(row->fields.n5_sone, g(kadmire::exceeded_percentile(short_sone, 5)));
  EXPECT_EQ(row->fields.n10_phon, g(kadmire::exceeded_percentile(short_phon, 10)));
  EXPECT_EQ(log.note("max_short_term_at_ms"), std::to_string(max_short_at));
  // The loud second before the reset was louder: the whole run's maximum is not the summary's.
  double whole_max = 0;
  for (const std::string& r : log.rows) whole_max = std::max(whole_max, row_values(r)[3]);
  EXPECT_GT(whole_max, 2 * max_short_sone);
  // The view: the same maxima at the report's decimals, found since the reset.
  EXPECT_NEAR(v.max_short_sone.value, max_short_sone, 1e-6 * max_short_sone);
  EXPECT_EQ(v.max_short_sone.ms, max_short_at);

  // Clipping: the whole run's in the summary row and the view, none since the reset.
  ASSERT_GT(v.clipped[0] + v.clipped[1], 0);
  EXPECT_EQ(v.clipped_since_reset, (std::array<std::int64_t, 2>{0, 0}));
  EXPECT_EQ(row->fields.clipped_conversion[0], std::to_string(v.clipped_conversion[0]));
  EXPECT_EQ(row->fields.clipped_conversion[1], std::to_string(v.clipped_conversion[1]));

  // The log: the reset's line between the rows of from - 1 ms and from ms, and in its close.
  const std::string text = read_file(dir + "/log.csv");
  const std::string said = "# statistics_reset: at " + formatted("%.3f", static_cast<double>(from) / 1000.0) +
                           " s of the analysed sound (" + v.reset->wall_clock +
                           "): the maxima, N5 and N10 count the frames from " + std::to_string(from) + " ms on\n";
  const std::size_t at = text.find(said);
  ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.rfind('\n', at - 2) + 1, text.rfind("\n" + std::to_string(from - 1) + ",", at) + 1);
  EXPECT_EQ(text.compare(at + said.size(), std::to_string(from).size() + 1, std::to_string(from) + ","), 0);
  EXPECT_EQ(log.note("statistics_since"), std::to_string(from) + " ms (reset at " + v.reset->wall_clock +
                                              "; the maxima, N5 and N10 of the summary count the frames from there on)");
  for (const char* key : {"started_utc", "ended_utc"}) {
    EXPECT_TRUE(is_utc_text(log.note(key))) << key << ": " << log.note(key);
    EXPECT_NEAR(utc_seconds(log.note(key)), now_seconds(), 60.0) << key;
  }
}

}  // namespace
