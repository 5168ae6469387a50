// kadmire-batch as a user runs it, on recordings generated here: its loudness against the
// program's report of the same signal made directly in the program's format, the calibration
// it sets, failures, an interrupted run, shards and their merge, and its command line.
#include "kadmire/broadcast.h"
#include "report/report.h"
#include "tests/batch/summary_csv.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string batch_exe = KADMIRE_BATCH_EXE;

// ---- Signals and files ---------------------------------------------------------------------

// A signal in units of full scale, as a function of time in seconds: tones under an envelope
// that switches them on at 0.1 s and off at 0.7 s with 20 ms raised-cosine ramps, so that the
// loudness rises, holds and falls. Everything lies far below 14 kHz, where resampling from
// 44.1 or 48 kHz keeps a signal as it is.
struct tone {
  double amplitude, hz, phase;
};
using signal_fn = std::function<double(double)>;

signal_fn tones(std::vector<tone> parts)
{
  return [parts](double t) {
    const auto ramp = [](double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x); };
    const double env = ramp((t - 0.1) / 0.02) * ramp((0.7 - t) / 0.02);
    double v = 0;
    for (const tone& p : parts) v += p.amplitude * std::sin(2 * std::numbers::pi * p.hz * t + p.phase);
    return env * v;
  };
}

const signal_fn left_signal = tones({{0.08, 250, 0}, {0.05, 1000, 0.3}, {0.03, 4000, 1.0}});
const signal_fn right_signal = tones({{0.06, 500, 0.5}, {0.04, 2000, 0}, {0.02, 6300, 2.0}});

enum class encoding { pcm16, pcm24, floating };

// Writes the two signals (or the left one alone) sampled at `rate` for `seconds`, in the
// given container and encoding. Integer encodings hold the signal rounded to their steps.
void write_recording(const std::string& path, int major, encoding enc, int rate, int channels, double seconds,
                     const signal_fn& left = left_signal, const signal_fn& right = right_signal)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = major | (enc == encoding::pcm16 ? SF_FORMAT_PCM_16 : enc == encoding::pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
  if (major == SF_FORMAT_MPEG) info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;  // lossy: no sample width
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(std::lround(rate * seconds));
  std::vector<int> ints;
  std::vector<float> floats;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double x = (c == 0 ? left : right)(t);
      if (enc == encoding::floating) floats.push_back(static_cast<float>(x));
      // The int writer's full scale is 2^31: a value that is a whole number of steps of the
      // encoding is stored exactly.
      else ints.push_back(static_cast<int>(std::round(x * (enc == encoding::pcm16 ? 32768.0 : 8388608.0)) *
                                           (enc == encoding::pcm16 ? 65536.0 : 256.0)));
    }
  }
  const auto n = static_cast<sf_count_t>(frames);
  if (enc == encoding::floating) EXPECT_EQ(sf_writef_float(f, floats.data(), n), n);
  else EXPECT_EQ(sf_writef_int(f, ints.data(), n), n);
  sf_close(f);
}

// The same two signals made directly in the program's format (16-bit stereo at 32000 Hz):
// each sample rounded to 16 bits (halves away from zero); for a 24-bit source, the 24-bit
// value first, then that rounded to 16 bits, as the conversion is defined.
std::string reference_wav(bool mono, encoding source, double seconds)
{
  std::vector<int16_t> samples;
  const auto frames = static_cast<std::size_t>(std::lround(32000 * seconds));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 32000;
    for (int c = 0; c < 2; ++c) {
      double x = (c == 0 || mono ? left_signal : right_signal)(t);
      if (source == encoding::pcm24) x = std::round(x * 8388608.0) / 8388608.0;
      samples.push_back(static_cast<int16_t>(std::round(x * 32768.0)));
    }
  }
  return wav_bytes(2, 32000, samples);
}

// ---- Reading what the commands write -------------------------------------------------------

using batch_test::record;
using batch_test::read_summary;
using batch_test::split_csv;

// The summary's loudness columns worked out from the program's report: maxima over the rows,
// and N5 / N10 as the value at 0-based rank floor(p n / 100) of the rows sorted from the
// largest down, each printed with the decimals of its report column.
record loudness_of_report(const std::string& report_text)
{
  kadmire_report report;
  std::istringstream in(report_text);
  const auto fault = read_report(in, report);
  EXPECT_FALSE(fault) << (fault ? fault->message : "");
  const auto text = [](double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::string(buf);
  };
  const auto maximum = [&](int col) {
    const auto& v = report.series(col);
    return text(*std::max_element(v.begin(), v.end()), column_of(col).decimals);
  };
  const auto exceeded = [&](int col, int percent) {
    std::vector<double> v = report.series(col);
    std::sort(v.begin(), v.end(), std::greater<>());
    return text(v[std::min(v.size() - 1, static_cast<std::size_t>(percent) * v.size() / 100)], column_of(col).decimals);
  };
  return {{"max_short_term_sone", maximum(short_sone_col)}, {"max_short_term_phon", maximum(short_phon_col)},
          {"n5_sone", exceeded(short_sone_col, 5)},          {"n5_phon", exceeded(short_phon_col, 5)},
          {"n10_sone", exceeded(short_sone_col, 10)},        {"n10_phon", exceeded(short_phon_col, 10)},
          {"max_long_term_sone", maximum(long_sone_col)},    {"max_long_term_phon", maximum(long_phon_col)}};
}

const std::vector<std::string> loudness_columns = {"max_short_term_sone", "max_short_term_phon", "n5_sone",
                                                   "n5_phon",             "n10_sone",            "n10_phon",
                                                   "max_long_term_sone",  "max_long_term_phon"};

double number(const std::string& text)
{
  EXPECT_FALSE(text.empty());
  return text.empty() ? NAN : std::stod(text);
}

// Temporary files of the batch tool (hidden, with its marker) left anywhere below dir.
std::vector<std::string> temporaries_below(const std::string& dir)
{
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".kadmire-batch-tmp.") != std::string::npos) found.push_back(e.path().string());
  return found;
}

// ---- Loudness of ordinary recordings against the program ------------------------------------

struct recording_case {
  const char* name;   // file name in the corpus
  int major;
  encoding enc;
  int rate;
  int channels;
  bool exact;         // already 16 bits at 32000 Hz after a conversion that is exact
};

TEST(BatchLoudness, AgreesWithTheProgramOnTheSameSignalInItsFormat)
{
  const double seconds = 0.9;
  const std::vector<recording_case> cases = {
      {"mono_48k.wav", SF_FORMAT_WAV, encoding::pcm16, 48000, 1, false},
      {"stereo_44k1.wav", SF_FORMAT_WAV, encoding::pcm16, 44100, 2, false},
      {"stereo_32k_24bit.wav", SF_FORMAT_WAV, encoding::pcm24, 32000, 2, true},
      {"stereo_48k_float.wav", SF_FORMAT_WAV, encoding::floating, 48000, 2, false},
      {"stereo_44k1_24bit.flac", SF_FORMAT_FLAC, encoding::pcm24, 44100, 2, false},
      {"stereo_32k.flac", SF_FORMAT_FLAC, encoding::pcm16, 32000, 2, true},
      {"stereo_32k.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, true},
  };
  const std::string dir = scratch_dir("batch_loudness");
  fs::create_directories(dir + "/corpus");
  for (const auto& c : cases) write_recording(dir + "/corpus/" + c.name, c.major, c.enc, c.rate, c.channels, seconds);

  const run_result r = run_command(batch_exe, {"--out", "results", "--digits", "report", "--calibration", "90,90", "--quiet", "corpus"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto summary = read_summary(dir + "/results/summary.csv");
  ASSERT_EQ(summary.size(), cases.size());

  std::map<std::string, std::string> reports;  // the program's report of each reference signal
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const record& row = summary.at(std::string("corpus/") + c.name);
    EXPECT_EQ(row.at("status"), "ok") << row.at("error");
    EXPECT_EQ(row.at("input_rate_hz"), std::to_string(c.rate));
    EXPECT_EQ(row.at("input_channels"), std::to_string(c.channels));
    EXPECT_EQ(row.at("calibration_left_db"), "90.00");
    EXPECT_EQ(row.at("calibration_source"), "option");
    EXPECT_NEAR(number(row.at("duration_s")), seconds, 0.0005);
    EXPECT_EQ(row.at("clipped_conversion_left"), "0");
    EXPECT_EQ(row.at("clipped_prefilter_left"), "0");

    const std::string key = std::string(c.channels == 1 ? "mono" : "stereo") + (c.enc == encoding::pcm24 ? "24" : "");
    if (!reports.count(key)) {
      const std::string ref = dir + "/ref_" + key + ".wav";
      write_file(ref, reference_wav(c.channels == 1, c.enc, seconds));
      const run_result k = run_kadmire({"-i", ref, "-c", "(90,90)"}, dir + "/work_" + key);
      ASSERT_EQ(k.status, 0) << k.out << k.err;
      reports[key] = k.out;
    }
    const record expected = loudness_of_report(reports[key]);
    for (const std::string& col : loudness_columns) {
      if (c.exact) {
        EXPECT_EQ(row.at(col), expected.at(col)) << col;
      } else {
        const double tolerance = col.find("sone") != std::string::npos ? 0.05 : 0.1;
        EXPECT_NEAR(number(row.at(col)), number(expected.at(col)), tolerance) << col;
      }
    }
    // The per-file CSV: the companion's columns and a row per millisecond of the report.
    const std::string csv = read_file(dir + "/results/corpus/" + c.name + ".csv");
    EXPECT_NE(csv.find("\ntime_ms,instantaneous_sone,instantaneous_phon,short_term_sone,short_term_phon,"
                       "long_term_sone,long_term_phon\n"),
              std::string::npos);
    EXPECT_NE(csv.find("# calibration_left_db: 90.00\n"), std::string::npos);
    EXPECT_NE(csv.find("# filter_left: df.32k\n"), std::string::npos);
    if (c.channels == 1) {
      EXPECT_NE(csv.find("# input_channels: 1 (mono: heard by both ears)\n"), std::string::npos);
    }
  }
  // The file already in the program's format gives the companion's CSV of the program's
  // report, line for line, but for the lines that name the file, the version and the
  // calibration (in decimals here) and the lines the batch adds.
  write_file(dir + "/report_stereo.txt", reports["stereo"]);
  const run_result table = run_command(KADMIRE_TABLE_EXE, {"--csv", "companion.csv", "report_stereo.txt"}, dir);
  ASSERT_EQ(table.status, 0) << table.err;
  const auto comparable = [](const std::string& text) {
    static const char* const skipped[] = {"# KADMIRE loudness time series of ", "# version: ", "# input_file: ",
                                          "# calibration_", "# input_", "# clipped_conversion_", "# clipped_prefilter_", "# batch_settings: ",
                                          "# summary: ", "# integrated_lufs: ", "# loudness_range_lu: ",
                                          "# max_momentary_lufs: ", "# max_short_term_lufs: ", "# true_peak_dbtp: ",
                                          "# sample_peak_dbfs: "};
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line)) {
      bool skip = false;
      for (const char* prefix : skipped) skip = skip || line.rfind(prefix, 0) == 0;
      if (!skip) kept += line + "\n";
    }
    return kept;
  };
  const std::string csv = read_file(dir + "/results/corpus/stereo_32k.wav.csv");
  EXPECT_EQ(comparable(csv), comparable(read_file(dir + "/companion.csv")));
  EXPECT_NE(csv.find("# rows: 900, 0 ms to 899 ms\n"), std::string::npos);
  // And the program's own rows, digit for digit.
  kadmire_report program;
  std::istringstream in(reports["stereo"]);
  ASSERT_FALSE(read_report(in, program));
  std::ostringstream rows;
  for (std::size_t i = 0; i < program.row_count(); ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%zu,%.2f,%.1f,%.2f,%.2f,%.2f,%.1f\n", i, program.series(inst_sone_col)[i],
                  program.series(inst_phon_col)[i], program.series(short_sone_col)[i], program.series(short_phon_col)[i],
                  program.series(long_sone_col)[i], program.series(long_phon_col)[i]);
    rows << buf;
  }
  EXPECT_EQ(csv.substr(csv.find("\n0,") + 1), rows.str());
}

// ---- Calibration -------------------------------------------------------------------------------

// In the left channel a 1 kHz sinusoid 20 dB below a full-scale one that sounds for 1 s of
// every 2 s: RMS level 3 dB lower, P.56 active level above its RMS level (by less than 3 dB:
// the activity detector's hangover counts a little of each pause as active). In the right
// channel the sinusoid 22 dB below full scale, steady. So the right channel is louder by RMS,
// the left one by active level.
std::string write_calibration_tone(const std::string& path)
{
  const auto gated = [](double t) {
    return std::fmod(t, 2.0) < 1.0 ? std::pow(10.0, -20.0 / 20) * std::sin(2 * std::numbers::pi * 1000 * t) : 0.0;
  };
  const auto steady = [](double t) { return std::pow(10.0, -22.0 / 20) * std::sin(2 * std::numbers::pi * 1000 * t); };
  write_recording(path, SF_FORMAT_WAV, encoding::floating, 32000, 2, 4.0, gated, steady);
  return path;
}

TEST(BatchCalibration, PresentAtSetsTheLevelItStatesAndTheStatedCalibrationGivesTheSameLoudness)
{
  const std::string dir = scratch_dir("batch_present_at");
  write_calibration_tone(dir + "/tone.wav");
  const std::vector<std::string> cheap = {"--quiet", "--digits", "report", "--filters", "none,none", "tone.wav"};
  const auto run = [&](const std::string& out, std::vector<std::string> args) {
    args.insert(args.begin(), {"--out", out});
    args.insert(args.end(), cheap.begin(), cheap.end());
    const run_result r = run_command(batch_exe, args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_summary(dir + "/" + out + "/summary.csv").at("tone.wav");
  };
  const auto sum = [](const record& r, const std::string& level, const char* ch) {
    return number(r.at(std::string("calibration_") + ch + "_db")) + number(r.at(level + "_" + ch + "_db"));
  };

  // One calibration for both channels, set by the louder one: by RMS the steady right channel
  // (22 dB below full scale, so 92 dB for 70 dB SPL); the left one stays 1.01 dB below it.
  const record rms = run("rms", {"--present-at", "70"});
  EXPECT_EQ(rms.at("calibration_source"), "present_at_rms");
  EXPECT_EQ(rms.at("calibration_left_db"), rms.at("calibration_right_db"));
  EXPECT_NEAR(number(rms.at("calibration_right_db")), 92.0, 0.01);
  EXPECT_NEAR(sum(rms, "rms", "right"), 70.0, 0.011);
  EXPECT_NEAR(sum(rms, "rms", "left"), 70.0 - (20.0 + 10 * std::log10(2.0) - 22.0), 0.011);

  // By active level the gated left channel is the louder one.
  const record p56 = run("p56", {"--present-at", "70", "--by", "p56"});
  EXPECT_EQ(p56.at("calibration_source"), "present_at_p56");
  EXPECT_EQ(p56.at("calibration_left_db"), p56.at("calibration_right_db"));
  EXPECT_NEAR(sum(p56, "active", "left"), 70.0, 0.011);
  const double above_rms = number(p56.at("active_left_db")) - number(p56.at("rms_left_db"));
  EXPECT_GT(above_rms, 1.5);
  EXPECT_LT(above_rms, 3.02);
  // A steady sinusoid is active all the time: its active level is its RMS level.
  EXPECT_NEAR(number(p56.at("active_right_db")), number(p56.at("rms_right_db")), 0.1);

  // The calibration a run states, given back to it, gives that run's loudness.
  const record again = run("again", {"--calibration", rms.at("calibration_left_db") + "," + rms.at("calibration_right_db")});
  EXPECT_EQ(again.at("calibration_source"), "option");
  for (const std::string& col : loudness_columns) EXPECT_EQ(again.at(col), rms.at(col)) << col;
}

TEST(BatchCalibration, NameTagsCalibrateAndAFileWithoutAnySourceFails)
{
  const std::string dir = scratch_dir("batch_name_tag");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/tagged_CdB(95,85).wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  write_recording(dir + "/in/untagged.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  const run_result r = run_command(batch_exe, {"--out", "out", "--digits", "report", "--filters", "none,none", "in"}, dir);
  EXPECT_EQ(r.status, 1);
  const auto summary = read_summary(dir + "/out/summary.csv");
  const record& tagged = summary.at("in/tagged_CdB(95,85).wav");
  EXPECT_EQ(tagged.at("status"), "ok");
  EXPECT_EQ(tagged.at("calibration_left_db"), "95.00");
  EXPECT_EQ(tagged.at("calibration_right_db"), "85.00");
  EXPECT_EQ(tagged.at("calibration_source"), "name");
  const record& untagged = summary.at("in/untagged.wav");
  EXPECT_EQ(untagged.at("status"), "failed");
  EXPECT_EQ(untagged.at("error"),
            "no calibration level: give --calibration L,R or --present-at DB, or a CdB(xx,yy) tag in the file's name");
  EXPECT_EQ(untagged.at("max_short_term_sone"), "");
  EXPECT_FALSE(fs::exists(dir + "/out/in/untagged.wav.csv"));
  EXPECT_NE(r.err.find("in/untagged.wav: no calibration level"), std::string::npos) << r.err;
}

// ---- Failures, interruptions, shards -------------------------------------------------------

TEST(BatchFailures, ACorruptFileIsItsOwnErrorRowAndTheOthersGoOn)
{
  const std::string dir = scratch_dir("batch_corrupt");
  fs::create_directories(dir + "/in/sub");
  write_recording(dir + "/in/a.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  write_file(dir + "/in/sub/b.wav", "RIFF\x24\x00\x00\x00WAVEfmt this is not a recording at all");
  write_recording(dir + "/in/sub/c.flac", SF_FORMAT_FLAC, encoding::pcm16, 48000, 1, 0.2);
  write_file(dir + "/in/notes.txt", "not audio, not walked into");
  const run_result r =
      run_command(batch_exe, {"--out", "out", "--quiet", "--calibration", "80,80", "--filters", "none,none", "in"}, dir);
  EXPECT_EQ(r.status, 1);
  const auto summary = read_summary(dir + "/out/summary.csv");
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary.at("in/a.wav").at("status"), "ok");
  EXPECT_EQ(summary.at("in/sub/c.flac").at("status"), "ok");
  const record& bad = summary.at("in/sub/b.wav");
  EXPECT_EQ(bad.at("status"), "failed");
  EXPECT_EQ(bad.at("error").rfind("cannot read \"in/sub/b.wav\": ", 0), 0u) << bad.at("error");
  // In the walk's sorted order.
  const std::string text = read_file(dir + "/out/summary.csv");
  EXPECT_LT(text.find("in/a.wav,"), text.find("in/sub/b.wav,"));
  EXPECT_LT(text.find("in/sub/b.wav,"), text.find("in/sub/c.flac,"));
}

// Starts the batch tool with the given arguments in dir; returns its process id.
pid_t start_batch(const std::vector<std::string>& args, const std::string& dir)
{
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> all = {batch_exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(batch_exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

TEST(BatchInterrupted, ARerunAfterAKillGivesTheSummaryOfOneRun)
{
  const std::string dir = scratch_dir("batch_interrupted");
  fs::create_directories(dir + "/in");
  for (int i = 0; i < 8; ++i)
    write_recording(dir + "/in/f" + std::to_string(i) + ".wav", SF_FORMAT_WAV, encoding::pcm16, 44100, 2, 0.5);
  const std::vector<std::string> args = {"--calibration", "85,85", "--filters", "none,none", "--threads", "1", "--quiet", "in"};
  const auto with_out = [&](const std::string& out) {
    std::vector<std::string> a = {"--out", out};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  };

  const run_result whole = run_command(batch_exe, with_out("whole"), dir);
  ASSERT_EQ(whole.status, 0) << whole.err;

  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    const std::string out = sig == SIGTERM ? "term" : "kill";
    const pid_t pid = start_batch(with_out(out), dir);
    ASSERT_GT(pid, 0);
    // Stop it once it has written a file's output (or has ended: then the rerun does nothing).
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 20000 && !ended; ++tries) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (fs::exists(dir + "/" + out + "/in/f0.wav.csv") || fs::exists(dir + "/" + out + "/in/f1.wav.csv")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, sig);
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
      // Stopped in the middle: the summary comes at the end only.
      EXPECT_FALSE(fs::exists(dir + "/" + out + "/summary.csv"));
    }
    if (sig == SIGTERM) {
      EXPECT_EQ(temporaries_below(dir + "/" + out), std::vector<std::string>{});
    }
    // Every per-file CSV present is whole: its rows reach the file's last millisecond.
    for (const auto& e : fs::recursive_directory_iterator(dir + "/" + out)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 8 && name.substr(name.size() - 8) == ".wav.csv") {
        EXPECT_NE(read_file(e.path().string()).find("\n499,"), std::string::npos) << name;
      }
    }
    const run_result rerun = run_command(batch_exe, with_out(out), dir);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(read_file(dir + "/" + out + "/summary.csv"), read_file(dir + "/whole/summary.csv"));
  }
}

TEST(BatchShards, ThreeShardsMergedEqualTheWholeSummary)
{
  const std::string dir = scratch_dir("batch_shards");
  fs::create_directories(dir + "/in/b");
  const char* names[] = {"in/z.wav", "in/a.flac", "in/b/m.wav", "in/b/a.wav", "in/k.aiff"};
  for (const char* n : names) {
    const std::string path = dir + "/" + n;
    const bool aiff = std::string(n).find(".aiff") != std::string::npos, flac = std::string(n).find(".flac") != std::string::npos;
    write_recording(path, aiff ? SF_FORMAT_AIFF : flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.15);
  }
  write_file(dir + "/in/b/broken.wav", "not a recording");
  const std::vector<std::string> common = {"--out", "out", "--quiet", "--calibration", "75,75", "--filters", "none,none", "in"};
  const run_result whole = run_command(batch_exe, common, dir);
  EXPECT_EQ(whole.status, 1);  // the broken file

  std::vector<std::string> summaries;
  int rows = 0;
  for (int part = 1; part <= 3; ++part) {
    std::vector<std::string> args = common;
    args.insert(args.begin(), {"--shard", std::to_string(part) + "/3", "--force"});
    run_command(batch_exe, args, dir);
    const std::string name = "out/summary-" + std::to_string(part) + "-of-3.csv";
    rows += static_cast<int>(read_summary(dir + "/" + name).size());
    summaries.push_back(name);
  }
  EXPECT_EQ(rows, 6);
  std::vector<std::string> merge_args = {"--merge", "merged.csv", "--json"};
  merge_args.insert(merge_args.end(), summaries.rbegin(), summaries.rend());
  const run_result merged = run_command(batch_exe, merge_args, dir);
  EXPECT_EQ(merged.status, 1) << merged.err;  // one file of the corpus failed
  EXPECT_EQ(read_file(dir + "/merged.csv"), read_file(dir + "/out/summary.csv"));
  const std::string json = read_file(dir + "/merged.jsonl");
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 6);
  EXPECT_EQ(json.rfind("{\"file\": \"in/a.flac\", ", 0), 0u) << json;

  // Each shard records its part and the whole list; a merge refuses, naming it, a shard given
  // twice, a shard missing and a shard of another run, and writes nothing then.
  const std::string shard_two = read_file(dir + "/" + summaries[1]);
  EXPECT_EQ(shard_two.rfind("# kadmire-batch summary\n# list: 6 files, digest ", 0), 0u) << shard_two;
  EXPECT_NE(shard_two.find("\n# shard: 2/3, 2 files\n"), std::string::npos) << shard_two;
  const struct {
    std::vector<std::string> inputs;
    std::string message;
  } refused[] = {
      {{summaries[0], summaries[1], summaries[0], summaries[2]},
       "kadmire-batch: --merge: \"out/summary-1-of-3.csv\" and \"out/summary-1-of-3.csv\" are both shard 1/3; no "
       "summary written\n"},
      {{summaries[0], summaries[2]},
       "kadmire-batch: --merge: shard 2/3 (summary-2-of-3.csv) is missing: the run of \"out/summary-1-of-3.csv\" has 3 "
       "parts; no summary written\n"},
      {{summaries[0], "out/summary.csv"},
       "kadmire-batch: --merge: \"out/summary.csv\" is not a shard summary, \"out/summary-1-of-3.csv\" is (shard 1/3 of "
       "a list of 6 files, digest " +
           shard_two.substr(shard_two.find("digest ") + 7, 16) + "): give the shards of one run; no summary written\n"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> args = {"--merge", "refused.csv"};
    args.insert(args.end(), r.inputs.begin(), r.inputs.end());
    const run_result result = run_command(batch_exe, args, dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, r.message);
    EXPECT_FALSE(fs::exists(dir + "/refused.csv"));
  }
  // A shard of a run over another list (one file fewer) is foreign.
  fs::remove(dir + "/in/z.wav");
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--shard", "3/3", "--out", "other"});
  run_command(batch_exe, args, dir);
  const run_result foreign = run_command(batch_exe, {"--merge", "refused.csv", summaries[0], summaries[1], "other/summary-3-of-3.csv"}, dir);
  EXPECT_EQ(foreign.status, 2);
  EXPECT_NE(foreign.err.find("\"other/summary-3-of-3.csv\" is a shard of another run (shard 3/3 of a list of 5 files"),
            std::string::npos)
      << foreign.err;
  EXPECT_FALSE(fs::exists(dir + "/refused.csv"));
}

// Shards of one list analysed with other settings are refused, naming the shard and the
// setting (status 2, nothing written); a summary of an earlier version, which records none,
// is not joined with one that does.
TEST(BatchShards, AMergeRefusesShardsAnalysedWithOtherSettings)
{
  const std::string dir = scratch_dir("batch_merge_settings");
  fs::create_directories(dir + "/in");
  for (const char* n : {"in/a.wav", "in/b.wav"})
    write_recording(dir + "/" + n, SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.1);
  const auto shard = [&](const std::string& out, std::vector<std::string> settings, const std::string& part = "1/2") {
    std::vector<std::string> args = {"--quiet", "--shard", part, "--out", out};
    args.insert(args.end(), settings.begin(), settings.end());
    args.push_back("in");
    const run_result r = run_command(batch_exe, args, dir);
    EXPECT_LE(r.status, 1) << r.err;  // a summary written (a file may fail, at --present-at)
    return out + "/summary-" + part.substr(0, 1) + "-of-2.csv";
  };
  const std::vector<std::string> base = {"--calibration", "80,80"};
  const std::string second = shard("base", base, "2/2");
  const struct {
    const char* out;
    std::vector<std::string> settings;
    std::string named;  // "SETTING THIS, ... with THAT"
  } cases[] = {
      {"calibration", {"--calibration", "90,80"}, "calibration 90.00,80.00 dB SPL, \"base/summary-2-of-2.csv\" with 80.00,80.00 dB SPL"},
      {"present", {"--present-at", "65", "--by", "p56"},
       "calibration present at 65.00 dB SPL by p56, \"base/summary-2-of-2.csv\" with 80.00,80.00 dB SPL"},
      {"filters", {"--calibration", "80,80", "--filters", "ff.32k,df.32k"},
       "prefilters ff.32k,df.32k, \"base/summary-2-of-2.csv\" with df.32k,df.32k"},
      {"discard", {"--calibration", "80,80", "--discard-db", "40"}, "discard 40.00 dB, \"base/summary-2-of-2.csv\" with 60.00 dB"},
      {"channels", {"--calibration", "80,80", "--channels", "2,1"},
       "channels 2,1, \"base/summary-2-of-2.csv\" with those of each file"},
      {"digits", {"--calibration", "80,80", "--digits", "report"}, "digits report, \"base/summary-2-of-2.csv\" with full"},
      {"percentiles", {"--calibration", "80,80", "--percentiles", "50"},
       "percentiles 50, \"base/summary-2-of-2.csv\" with none"},
      {"lufs", {"--calibration", "80,80", "--no-lufs"},
       "broadcast loudness left out, \"base/summary-2-of-2.csv\" with measured"},
      {"damaged", {"--calibration", "80,80", "--accept-damaged"},
       "damaged recordings analysed as far as they can be read, \"base/summary-2-of-2.csv\" with refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string first = shard(c.out, c.settings);
    const run_result r = run_command(batch_exe, {"--merge", "merged.csv", second, first}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kadmire-batch: --merge: \"" + first + "\" was analysed with " + c.named + "; no summary written\n");
    EXPECT_FALSE(fs::exists(dir + "/merged.csv"));
  }
  // The same settings join, and the joined summary records them.
  const std::string first = shard("same", base);
  const run_result joined = run_command(batch_exe, {"--merge", "merged.csv", second, first}, dir);
  ASSERT_EQ(joined.status, 0) << joined.err;
  const std::string merged = read_file(dir + "/merged.csv");
  EXPECT_NE(merged.find("\n# setting: calibration: 80.00,80.00 dB SPL\n"), std::string::npos) << merged;
  EXPECT_NE(merged.find("\n# setting: version: kadmire " + std::string(kadmire::version()) + "\n"), std::string::npos);
  // Another version (as an earlier summary of another release would record it), and a summary
  // that records no settings.
  std::string other = read_file(dir + "/" + first);
  other.replace(other.find("# setting: version: kadmire "), 28, "# setting: version: kadmire 0.0.0-");
  write_file(dir + "/other_version.csv", other);
  std::string none;
  std::istringstream lines(read_file(dir + "/" + first));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("# setting: ", 0) != 0) none += line + "\n";
  write_file(dir + "/no_settings.csv", none);
  const run_result version = run_command(batch_exe, {"--merge", "merged2.csv", second, "other_version.csv"}, dir);
  EXPECT_EQ(version.status, 2);
  EXPECT_EQ(version.err, "kadmire-batch: --merge: \"other_version.csv\" was analysed with version kadmire 0.0.0-" +
                             std::string(kadmire::version()) + ", \"" + second + "\" with kadmire " + kadmire::version() +
                             "; no summary written\n");
  const run_result unrecorded = run_command(batch_exe, {"--merge", "merged2.csv", second, "no_settings.csv"}, dir);
  EXPECT_EQ(unrecorded.status, 2);
  EXPECT_EQ(unrecorded.err, "kadmire-batch: --merge: \"no_settings.csv\" records no settings (a summary of an earlier "
                            "version), \"" + second + "\" does; no summary written\n");
  EXPECT_FALSE(fs::exists(dir + "/merged2.csv"));
}

// A folder walk takes every container format libsndfile reads (MP3 too when this libsndfile
// writes it, and so reads it) and names each file it leaves out, on standard error and in the
// summary's '#' lines.
TEST(BatchWalk, TakesEveryFormatTheLibraryReadsAndListsTheFilesItLeavesOut)
{
  const std::string dir = scratch_dir("batch_walk");
  fs::create_directories(dir + "/in/sub");
  write_recording(dir + "/in/a.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.15);
  write_recording(dir + "/in/sub/c.caf", SF_FORMAT_CAF, encoding::pcm16, 32000, 2, 0.15);
  write_recording(dir + "/in/sub/d.w64", SF_FORMAT_W64, encoding::pcm24, 44100, 2, 0.15);
  SF_INFO mp3{};
  mp3.samplerate = 44100;
  mp3.channels = 2;
  mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  const bool mp3_written = sf_format_check(&mp3) != 0;
  if (mp3_written) write_recording(dir + "/in/sub/e.mp3", SF_FORMAT_MPEG, encoding::pcm16, 44100, 2, 0.3);
  write_file(dir + "/in/notes.txt", "not audio");
  write_file(dir + "/in/sub/take 1.raw", "header-less samples: no layout to read");
  const run_result r =
      run_command(batch_exe, {"--out", "out", "--quiet", "--calibration", "80,80", "--filters", "none,none", "in"}, dir);
  const auto summary = read_summary(dir + "/out/summary.csv");
  std::vector<std::string> taken;
  for (const auto& [file, row] : summary) {
    taken.push_back(file);
    EXPECT_EQ(row.at("status"), "ok") << file << ": " << row.at("error");
  }
  std::vector<std::string> expected = {"in/a.wav", "in/sub/c.caf", "in/sub/d.w64"};
  if (mp3_written) expected.push_back("in/sub/e.mp3");
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string reason = "not a recording format this build reads (by its extension)";
  EXPECT_EQ(r.err, "kadmire-batch: skipped \"in/notes.txt\": " + reason + "\nkadmire-batch: skipped \"in/sub/take 1.raw\": " +
                       reason + "\n");
  const std::string text = read_file(dir + "/out/summary.csv");
  EXPECT_NE(text.find("\n# skipped: in/notes.txt: " + reason + "\n# skipped: in/sub/take 1.raw: " + reason + "\nfile,"),
            std::string::npos)
      << text;
}

// ---- Skipping, channels, JSON ------------------------------------------------------------------

TEST(BatchReruns, CompleteOutputsAreSkippedUntilTheInputChangesOrForceIsGiven)
{
  const std::string dir = scratch_dir("batch_reruns");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/a.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  write_recording(dir + "/in/b.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  const std::vector<std::string> args = {"--out", "out", "--calibration", "80,80", "--filters", "none,none", "in"};
  const run_result first = run_command(batch_exe, args, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("2 files, 2 to analyse (0 done before)"), std::string::npos) << first.err;
  const std::string summary = read_file(dir + "/out/summary.csv");

  const run_result second = run_command(batch_exe, args, dir);
  EXPECT_NE(second.err.find("2 files, 0 to analyse (2 done before)"), std::string::npos) << second.err;
  EXPECT_EQ(read_file(dir + "/out/summary.csv"), summary);

  // A newer input, other settings, or --force: analysed again.
  fs::last_write_time(dir + "/in/b.wav", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_NE(run_command(batch_exe, args, dir).err.find("2 files, 1 to analyse (1 done before)"), std::string::npos);
  std::vector<std::string> other = args;
  other[3] = "81,80";
  EXPECT_NE(run_command(batch_exe, other, dir).err.find("2 files, 2 to analyse"), std::string::npos);
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  EXPECT_NE(run_command(batch_exe, forced, dir).err.find("2 files, 2 to analyse"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/out/summary.csv"), summary);
}

// The pages: one beside each analysed file's CSV, the index linking only to those; a CSV
// without its page is analysed again when pages are asked for. (What the pages show is tested
// in a browser.)
TEST(BatchPages, APageBesideEachCsvAndAnIndexLinkingToThem)
{
  const std::string dir = scratch_dir("batch_pages");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/a_CdB(90,90).wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.3);
  write_recording(dir + "/in/b.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.3);
  const std::vector<std::string> plain = {"--out", "out", "--filters", "none,none", "in"};
  run_command(batch_exe, plain, dir);
  EXPECT_FALSE(fs::exists(dir + "/out/index.html"));
  std::vector<std::string> pages = plain;
  pages.insert(pages.begin(), "--html");
  const run_result r = run_command(batch_exe, pages, dir);
  EXPECT_EQ(r.status, 1) << r.err;  // b.wav has no calibration
  EXPECT_NE(r.err.find("2 files, 2 to analyse"), std::string::npos) << r.err;
  const std::string page = read_file(dir + "/out/in/a_CdB(90,90).wav.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* text : {"\"kind\":\"recording\"", "\"who\":\"left ear\"", "\"who\":\"right ear\"",
                           "after the inhibition by the other ear", "kadmire-batch "})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir + "/out/in/b.wav.html"));
  const std::string index = read_file(dir + "/out/index.html");
  EXPECT_NE(index.find("\"kind\":\"corpus\""), std::string::npos);
  // The link percent-encodes every byte but letters, digits and -._~ ('(' is %28, ',' %2C).
  EXPECT_NE(index.find("\"links\":[\"in/a_CdB%2890%2C90%29.wav.html\",\"\"]"), std::string::npos);
  // Without --percentiles the table's columns are the summary's, ending with "error" (with it,
  // the browser test sees the columns it adds).
  EXPECT_NE(index.find(",\"status\",\"error\"],\"rows\":["), std::string::npos);
  // With every page in place a rerun analyses nothing.
  EXPECT_NE(run_command(batch_exe, pages, dir).err.find("2 files, 1 to analyse (1 done before)"), std::string::npos);
}

TEST(BatchChannels, ManyChannelsNeedAChoiceAndJsonLinesCarryTheSameRows)
{
  const std::string dir = scratch_dir("batch_channels");
  // Four channels: the left signal in channel 3, the right one in channel 1.
  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 4;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  {
    SNDFILE* f = sf_open((dir + "/four.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> v;
    for (int i = 0; i < 6400; ++i) {
      const double t = i / 32000.0;
      const double ch[4] = {right_signal(t), 0.0, left_signal(t), 0.0};
      for (double x : ch) v.push_back(static_cast<short>(std::round(x * 32768)));
    }
    sf_writef_short(f, v.data(), 6400);
    sf_close(f);
  }
  write_recording(dir + "/two.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.2);
  const std::vector<std::string> common = {"--quiet", "--calibration", "80,80", "--filters", "none,none", "--json"};

  std::vector<std::string> refused = common;
  refused.insert(refused.end(), {"--out", "refused", "four.wav"});
  EXPECT_EQ(run_command(batch_exe, refused, dir).status, 1);
  EXPECT_EQ(read_summary(dir + "/refused/summary.csv").at("four.wav").at("error"),
            "\"four.wav\" has 4 channels: choose the two that the left and the right ear hear");

  std::vector<std::string> picked = common;
  picked.insert(picked.end(), {"--out", "picked", "--channels", "3,1", "four.wav", "two.wav"});
  ASSERT_EQ(run_command(batch_exe, picked, dir).status, 1);  // two.wav has no channel 3
  const auto summary = read_summary(dir + "/picked/summary.csv");
  EXPECT_EQ(summary.at("four.wav").at("status"), "ok");
  EXPECT_EQ(summary.at("four.wav").at("input_channels"), "4");
  EXPECT_EQ(summary.at("two.wav").at("error"), "\"two.wav\" has 2 channels: it has no channel 3");
  // The same signals as a stereo file give the same loudness.
  std::vector<std::string> stereo = common;
  stereo.insert(stereo.end(), {"--out", "stereo", "two.wav"});
  ASSERT_EQ(run_command(batch_exe, stereo, dir).status, 0);
  const record two = read_summary(dir + "/stereo/summary.csv").at("two.wav");
  for (const std::string& col : loudness_columns) EXPECT_EQ(summary.at("four.wav").at(col), two.at(col)) << col;

  // JSON lines: one object per row with the same values.
  const std::string json = read_file(dir + "/stereo/summary.jsonl");
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
  EXPECT_EQ(json.rfind("{\"file\": \"two.wav\", \"duration_s\": 0.200, \"input_rate_hz\": 32000, ", 0), 0u) << json;
  EXPECT_NE(json.find("\"max_short_term_sone\": " + two.at("max_short_term_sone") + ", "), std::string::npos) << json;
  EXPECT_NE(json.find("\"status\": \"ok\", \"error\": \"\"}"), std::string::npos) << json;
}

// ---- Command line --------------------------------------------------------------------------------

// --percentiles adds, after "error", nP_sone and nP_phon for each P beyond 5 and 10 and the mean
// short-term loudness: worked out here from the per-file CSV's short-term columns (sorted from
// the largest down, the value at 0-based rank floor(P n / 100), as the texts the CSV holds), in
// full and in report digits. A rerun with other percents redoes the file, a merge keeps the
// columns and refuses summaries with other ones, and without the option nothing changes.
TEST(BatchPercentiles, ColumnsAreTheShortTermValuesAtTheirRanksAndTheMean)
{
  const std::string dir = scratch_dir("batch_percentiles");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/a.wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.6);
  const std::vector<int> percents = {5, 10, 50, 90, 0, 100, 37};
  const std::vector<std::string> added = {"n50_sone", "n50_phon", "n90_sone", "n90_phon", "n0_sone", "n0_phon",
                                          "n100_sone", "n100_phon", "n37_sone", "n37_phon", "mean_short_term_sone"};
  for (const bool report : {false, true}) {
    SCOPED_TRACE(report ? "--digits report" : "full digits");
    const std::string out = report ? "report" : "full";
    std::vector<std::string> args = {"--quiet", "--json", "--calibration", "80,85", "--percentiles", "5,10,50,90,0,100,37",
                                     "--out", out, "in"};
    if (report) args.insert(args.begin(), {"--digits", "report"});
    const run_result r = run_command(batch_exe, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The header: the summary's columns, then the added ones in the order asked.
    const std::string summary = read_file(dir + "/" + out + "/summary.csv");
    EXPECT_NE(summary.find(",status,error,n50_sone,n50_phon,n90_sone,n90_phon,n0_sone,n0_phon,n100_sone,n100_phon,"
                           "n37_sone,n37_phon,mean_short_term_sone\n"),
              std::string::npos)
        << summary;
    const record row = read_summary(dir + "/" + out + "/summary.csv").at("in/a.wav");
    // The short-term columns of the per-file CSV, as texts and as numbers.
    std::vector<std::pair<double, std::string>> sone, phon;
    std::istringstream csv(read_file(dir + "/" + out + "/in/a.wav.csv"));
    for (std::string line; std::getline(csv, line);) {
      if (line.empty() || line[0] == '#' || line.rfind("time", 0) == 0) continue;
      const std::vector<std::string> f = split_csv(line);
      ASSERT_EQ(f.size(), 7u) << line;
      sone.emplace_back(std::stod(f[3]), f[3]);
      phon.emplace_back(std::stod(f[4]), f[4]);
    }
    ASSERT_EQ(sone.size(), 600u);
    const auto by_largest = [](const auto& a, const auto& b) { return a.first > b.first; };
    std::stable_sort(sone.begin(), sone.end(), by_largest);
    std::stable_sort(phon.begin(), phon.end(), by_largest);
    const auto at_rank = [](const std::vector<std::pair<double, std::string>>& v, int p) {
      return v[std::min(v.size() - 1, static_cast<std::size_t>(p) * v.size() / 100)].second;
    };
    for (int p : percents) {
      const std::string n = "n" + std::to_string(p);
      ASSERT_TRUE(row.count(n + "_sone")) << n;
      EXPECT_EQ(row.at(n + "_sone"), at_rank(sone, p)) << n;
      EXPECT_EQ(row.at(n + "_phon"), at_rank(phon, p)) << n;
    }
    double sum = 0;
    for (const auto& v : sone) sum += v.first;
    const double mean = sum / static_cast<double>(sone.size());
    EXPECT_NEAR(number(row.at("mean_short_term_sone")), mean, report ? 0.0051 : 1e-8 * mean);
    EXPECT_GT(mean, number(at_rank(sone, 100)));
    EXPECT_LT(mean, number(at_rank(sone, 0)));
    // The JSON line carries the same fields as numbers.
    const std::string json = read_file(dir + "/" + out + "/summary.jsonl");
    for (const std::string& col : added)
      EXPECT_NE(json.find(", \"" + col + "\": " + row.at(col)), std::string::npos) << col << "\n" << json;
    EXPECT_EQ(json.find("\"n5_sone\"", json.find("\"error\"")), std::string::npos) << "n5 twice: " << json;
  }

  // A rerun with the same percents skips the file (same summary); with others it redoes it.
  const std::string first = read_file(dir + "/full/summary.csv");
  const record first_row = read_summary(dir + "/full/summary.csv").at("in/a.wav");
  const std::vector<std::string> base = {"--quiet", "--calibration", "80,85", "--out", "full"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("in");
    return run_command(batch_exe, a, dir);
  };
  ASSERT_EQ(with({"--percentiles", "5,10,50,90,0,100,37"}).status, 0);
  EXPECT_EQ(read_file(dir + "/full/summary.csv"), first);
  ASSERT_EQ(with({"--percentiles", "50"}).status, 0);
  const record redone = read_summary(dir + "/full/summary.csv").at("in/a.wav");
  EXPECT_EQ(redone.at("n50_sone"), first_row.at("n50_sone"));
  EXPECT_FALSE(redone.count("n90_sone"));
  // Without the option: the summary's own columns only, the file redone.
  ASSERT_EQ(with({}).status, 0);
  const std::string plain = read_file(dir + "/full/summary.csv");
  EXPECT_EQ(plain.find("n50_sone"), std::string::npos);
  EXPECT_NE(plain.find(",status,error\n"), std::string::npos) << plain;
  EXPECT_EQ(read_file(dir + "/full/in/a.wav.csv").find("percentiles"), std::string::npos);

  // Shards merged keep the columns; a summary of other settings (here the digits, then the
  // percentiles: the first setting that differs is named) is not joined.
  for (int part = 1; part <= 2; ++part)
    ASSERT_EQ(with({"--percentiles", "50", "--shard", std::to_string(part) + "/2"}).status, 0);
  const run_result merged = run_command(batch_exe, {"--merge", "merged.csv", "full/summary-1-of-2.csv", "full/summary-2-of-2.csv"}, dir);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(read_summary(dir + "/merged.csv").at("in/a.wav").at("n50_sone"), redone.at("n50_sone"));
  const run_result mixed = run_command(batch_exe, {"--merge", "mixed.csv", "full/summary-1-of-2.csv", "report/summary.csv"}, dir);
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.err, "kadmire-batch: --merge: \"report/summary.csv\" was analysed with digits report, "
                       "\"full/summary-1-of-2.csv\" with full; no summary written\n");
  EXPECT_FALSE(fs::exists(dir + "/mixed.csv"));
}

TEST(BatchCommandLine, HelpVersionAndWrongUsage)
{
  const std::string dir = scratch_dir("batch_usage");
  const run_result help = run_command(batch_exe, {"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 when every file was analysed, 1 when any file failed"), std::string::npos);
  const run_result version = run_command(batch_exe, {"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kadmire-batch ", 0), 0u);

  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--bogus", "x"},
      {"--calibration", "100", "x"},
      {"--calibration", "1,2", "--present-at", "70", "x"},
      {"--by", "p56", "x"},
      {"--present-at", "70", "--by", "loud", "x"},
      {"--shard", "4/3", "x"},
      {"--channels", "0,1", "x"},
      {"--percentiles", "5,5", "x"},
      {"--percentiles", "101", "x"},
      {"--percentiles", "50,", "x"},
      {"--percentiles", "", "x"},
      {"--merge", "out.csv"},
      {"--out"},
  };
  for (const auto& args : wrong) {
    const run_result r = run_command(batch_exe, args, dir);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined;
    EXPECT_EQ(r.err.rfind("kadmire-batch: ", 0), 0u) << joined << r.err;
    EXPECT_NE(r.err.find("Try 'kadmire-batch --help' for more.\n"), std::string::npos) << joined;
    EXPECT_EQ(r.out, "") << joined;
  }
}

// The rows of a page's table ("rows":[[...],...]) as texts; the names here need no escapes.
std::vector<std::vector<std::string>> page_rows(const std::string& page)
{
  const std::size_t start = page.find("\"rows\":[");
  EXPECT_NE(start, std::string::npos);
  std::vector<std::vector<std::string>> rows;
  if (start == std::string::npos) return rows;
  int depth = 0;
  for (std::size_t i = start + 7; i < page.size(); ++i) {
    const char c = page[i];
    if (c == '[') {
      if (++depth == 2) rows.emplace_back();
    } else if (c == ']') {
      if (--depth == 0) break;
    } else if (c == '"') {
      const std::size_t end = page.find('"', i + 1);
      rows.back().push_back(page.substr(i + 1, end - i - 1));
      i = end;
    }
  }
  return rows;
}

// Two runs side by side: files matched by their names below the folder each run's files
// share (before/ and after/), unmatched ones listed as such, a pair with a failed file not
// compared (exit status 1), and the index's A minus B the difference of the two summaries'
// figures; every pair compared gives status 0.
TEST(BatchCompare, AnIndexOfTheDifferencesOfFilesMatchedByName)
{
  const std::string dir = scratch_dir("batch_compare");
  for (const char* side : {"before", "after"}) fs::create_directories(dir + "/" + side + "/sub");
  const auto tone = [](double amplitude) { return tones({{amplitude, 1000, 0}}); };
  const auto write = [&](const std::string& name, double amplitude) {
    write_recording(dir + "/" + name, SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.8, tone(amplitude), tone(amplitude));
  };
  write("before/a_CdB(90,90).wav", 0.05);
  write("after/a_CdB(90,90).wav", 0.02);
  write("before/sub/b_CdB(90,90).wav", 0.03);
  write("after/sub/b_CdB(90,90).wav", 0.03);
  write("before/lonely_CdB(90,90).wav", 0.05);
  write("after/new_CdB(90,90).wav", 0.05);
  write("before/uncalibrated.wav", 0.05);
  write("after/uncalibrated.wav", 0.05);
  EXPECT_EQ(run_command(batch_exe, {"-q", "--out", "A", "before"}, dir).status, 1);  // uncalibrated.wav fails
  EXPECT_EQ(run_command(batch_exe, {"-q", "--out", "B", "after"}, dir).status, 1);
  const run_result r = run_command(batch_exe, {"--compare", "A", "B", "--html", "C"}, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "kadmire-batch: --compare: uncalibrated.wav: not compared: A was not analysed: " +
                       batch_test::read_summary(dir + "/A/summary.csv")["before/uncalibrated.wav"]["error"] + "\n");
  EXPECT_TRUE(fs::exists(dir + "/C/a_CdB(90,90).wav.html"));
  EXPECT_TRUE(fs::exists(dir + "/C/sub/b_CdB(90,90).wav.html"));
  const std::string index = read_file(dir + "/C/index.html");
  EXPECT_NE(index.find("\"links\":[\"a_CdB%2890%2C90%29.wav.html\",\"\",\"\",\"sub/b_CdB%2890%2C90%29.wav.html\",\"\"]"),
            std::string::npos);
  const auto rows = page_rows(index);
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a_CdB(90,90).wav", "ok"}, {"lonely_CdB(90,90).wav", "only in A"}, {"new_CdB(90,90).wav", "only in B"},
      {"sub/b_CdB(90,90).wav", "ok"}, {"uncalibrated.wav", "not compared"}};
  const auto a = batch_test::read_summary(dir + "/A/summary.csv"), b = batch_test::read_summary(dir + "/B/summary.csv");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], expected[i].first);
    EXPECT_EQ(rows[i][1], expected[i].second) << rows[i][0];
    if (expected[i].second != "ok") continue;
    // Columns 3.. are A, B and A minus B of each figure, in the index's order.
    const auto& ra = a.at("before/" + rows[i][0]);
    const auto& rb = b.at("after/" + rows[i][0]);
    std::size_t column = 3;
    for (const char* figure : {"max_short_term_sone", "n5_sone", "n10_sone", "max_long_term_sone", "max_short_term_phon",
                               "n5_phon", "n10_phon", "max_long_term_phon"}) {
      EXPECT_EQ(rows[i][column], ra.at(figure)) << figure;
      EXPECT_EQ(rows[i][column + 1], rb.at(figure)) << figure;
      const double difference = number(ra.at(figure)) - number(rb.at(figure));
      EXPECT_NEAR(number(rows[i][column + 2]), difference, 1e-8 * (1 + std::abs(difference))) << rows[i][0] << " " << figure;
      column += 3;
    }
  }
  // Runs without pages hold no specific loudness: the pair's page says so.
  EXPECT_NE(read_file(dir + "/C/a_CdB(90,90).wav.html")
                .find("\"patterns\":null,\"patterns_note\":\"The difference of the specific loudness cannot be drawn: A (the "
                      "CSV A/before/a_CdB(90,90).wav.csv) holds no specific loudness: its run wrote no pages (--html), and a "
                      "run's CSVs hold the loudness series only.\""),
            std::string::npos);
  // The louder tone before is louder by A minus B; the same tone gives no difference.
  EXPECT_GT(number(rows[0][5]), 1.0);
  EXPECT_EQ(number(rows[3][5]), 0.0);

  // Without the failed file, every pair is compared.
  fs::remove(dir + "/before/uncalibrated.wav");
  fs::remove(dir + "/after/uncalibrated.wav");
  EXPECT_EQ(run_command(batch_exe, {"-q", "--out", "A", "before"}, dir).status, 0);
  EXPECT_EQ(run_command(batch_exe, {"-q", "--out", "B", "after"}, dir).status, 0);
  const run_result all = run_command(batch_exe, {"--compare", "A", "B", "--html", "C"}, dir);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(page_rows(read_file(dir + "/C/index.html")).size(), 4u);
}

// Runs with pages (--html) give each pair the heat maps of A minus B from the two pages; pages of
// more than 6000 frames hold columns of frames, compared column by column, which the page says.
TEST(BatchCompare, TheHeatMapsOfTwoRunsPagesAreComparedColumnByColumn)
{
  const std::string dir = scratch_dir("batch_compare_pages");
  for (const char* side : {"before", "after"}) fs::create_directories(dir + "/" + side);
  const auto steady = [](double amplitude) { return [amplitude](double t) { return amplitude * std::sin(2 * std::numbers::pi * 1000 * t); }; };
  write_recording(dir + "/before/long_CdB(90,90).wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 7.0, steady(0.05), steady(0.05));
  write_recording(dir + "/after/long_CdB(90,90).wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 7.0, steady(0.02), steady(0.02));
  ASSERT_EQ(run_command(batch_exe, {"-q", "--html", "--out", "A", "before"}, dir).status, 0);
  ASSERT_EQ(run_command(batch_exe, {"-q", "--html", "--out", "B", "after"}, dir).status, 0);
  const run_result r = run_command(batch_exe, {"--compare", "A", "B", "--html", "C"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(dir + "/C/long_CdB(90,90).wav.html");
  for (const char* text : {"\"frames_per_column\":2,", "\"who\":\"A minus B, left ear\",\"difference\":true",
                           "\"who\":\"A, right ear\"", "\"who\":\"B, right ear\"",
                           "\"patterns_note\":\"Each column of A minus B is the difference of A's and B's largest values over "
                           "its 2 ms, as their pages hold them.\""})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

// What --compare refuses, in the program's words, with nothing written: a folder that is not
// there or holds no summary (status 1), pages over either run's outputs and wrong usage (2).
TEST(BatchCompare, RefusesWhatItCannotCompare)
{
  const std::string dir = scratch_dir("batch_compare_refusals");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/a_CdB(90,90).wav", SF_FORMAT_WAV, encoding::pcm16, 32000, 2, 0.3);
  ASSERT_EQ(run_command(batch_exe, {"-q", "--out", "A", "in"}, dir).status, 0);
  fs::create_directories(dir + "/empty");
  fs::create_symlink("A", dir + "/link_to_A");
  const std::string usage = "Usage: kadmire-batch [options] FILE|FOLDER...\n"
                            "       kadmire-batch --merge OUT SUMMARY...\n"
                            "       kadmire-batch --compare DIR_A DIR_B --html OUT\n"
                            "Try 'kadmire-batch --help' for more.\n";
  struct refusal {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<refusal> cases = {
      {{"--compare", "A", "missing", "--html", "C"}, 1, "kadmire-batch: --compare: \"missing\" does not exist\n"},
      {{"--compare", "A", "in/a_CdB(90,90).wav", "--html", "C"}, 1,
       "kadmire-batch: --compare: \"in/a_CdB(90,90).wav\" is not a folder (the --out folder of a run)\n"},
      {{"--compare", "empty", "A", "--html", "C"}, 1,
       "kadmire-batch: --compare: \"empty\" holds no summary.csv: it is not the --out folder of a kadmire-batch run "
       "(shards are joined with --merge first)\n"},
      {{"--compare", "A", "A", "--html", "A"}, 2,
       "kadmire-batch: --compare: \"A\" is the run \"A\" itself: choose another folder for the pages; nothing written\n"},
      {{"--compare", "A", "empty", "--html", "link_to_A"}, 2,
       "kadmire-batch: --compare: \"link_to_A\" is the run \"A\" itself: choose another folder for the pages; nothing "
       "written\n"},
      {{"--compare", "A", "A"}, 2, "kadmire-batch: --compare DIR_A DIR_B needs --html OUT, the folder of its pages\n" + usage},
      {{"--compare", "A", "--html", "C"}, 2, "kadmire-batch: --compare DIR_A DIR_B takes --html OUT alone, not 'C'\n" + usage},
      {{"--compare", "A", "A", "--html", "C", "--json"}, 2,
       "kadmire-batch: --compare DIR_A DIR_B takes --html OUT alone, not '--json'\n" + usage},
      {{"--compare", "A"}, 2, "kadmire-batch: option --compare needs two folders, DIR_A and DIR_B\n" + usage},
  };
  for (const refusal& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    const run_result r = run_command(batch_exe, c.args, dir);
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_FALSE(fs::exists(dir + "/C")) << joined;
  }
  EXPECT_EQ(read_file(dir + "/A/summary.csv").find("<!DOCTYPE"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir + "/A/index.html"));
}

}  // namespace

// Full digits (the default) carry the values as computed; rounded to the report's decimals they
// are, row by row and in the summary, what --digits report writes.
TEST(BatchDigits, FullValuesRoundToTheReportsValues)
{
  const std::string dir = scratch_dir("batch_digits");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/a.wav", SF_FORMAT_WAV, encoding::pcm16, 44100, 2, 0.5);
  const std::vector<std::string> common = {"--quiet", "--calibration", "70,75", "in"};
  std::vector<std::string> full = {"--out", "full"}, report = {"--out", "report", "--digits", "report"};
  full.insert(full.end(), common.begin(), common.end());
  report.insert(report.end(), common.begin(), common.end());
  ASSERT_EQ(run_command(batch_exe, full, dir).status, 0);
  ASSERT_EQ(run_command(batch_exe, report, dir).status, 0);
  const auto rows_of = [&](const std::string& path) {
    std::istringstream in(read_file(path));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#' && line.rfind("time", 0) != 0) rows.push_back(split_csv(line));
    return rows;
  };
  const auto full_rows = rows_of(dir + "/full/in/a.wav.csv"), report_rows = rows_of(dir + "/report/in/a.wav.csv");
  ASSERT_EQ(full_rows.size(), report_rows.size());
  ASSERT_GT(full_rows.size(), 400u);
  const auto rounded = [](const std::string& text, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::stod(text));
    return std::string(buf);
  };
  std::size_t quiet_but_not_zero = 0;
  for (std::size_t i = 0; i < full_rows.size(); ++i) {
    ASSERT_EQ(full_rows[i].size(), 7u);
    EXPECT_EQ(full_rows[i][0], report_rows[i][0]);
    for (int col = 1; col < 7; ++col) {
      EXPECT_EQ(rounded(full_rows[i][col], column_of(col).decimals), report_rows[i][col]) << "row " << i << " col " << col;
      if (col == 1 && report_rows[i][col] == "0.00" && std::stod(full_rows[i][col]) > 0) ++quiet_but_not_zero;
    }
  }
  EXPECT_GT(quiet_but_not_zero, 0u) << "no quiet frame kept its value";
  const record f = read_summary(dir + "/full/summary.csv").at("in/a.wav");
  const record r = read_summary(dir + "/report/summary.csv").at("in/a.wav");
  for (const std::string& col : loudness_columns)
    EXPECT_EQ(rounded(f.at(col), col.ends_with("long_term_phon") ? 1 : 2), r.at(col)) << col;
  for (const char* col : {"peak_left_db", "rms_left_db", "active_right_db", "calibration_right_db"})
    EXPECT_EQ(rounded(f.at(col), 2), r.at(col)) << col;
}

namespace {

// ---- Broadcast loudness ----------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool batch_sanitized = true;
#else
constexpr bool batch_sanitized = false;
#endif

// The EBU Tech 3341 and 3342 signals through kadmire-batch: a 1 kHz sine in both channels of a
// 48 kHz file, steady or in two 20-s halves at two levels, and the 12 kHz sine whose samples
// fall 3.01 dB below its crest. The summary's and the per-file CSV's measures are the
// published ones; --no-lufs leaves them out.
TEST(BatchBroadcastLoudness, Tech3341And3342SignalsGiveThePublishedMeasures)
{
  if (!kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build without libebur128";
  struct broadcast_case {
    const char* name;
    double first_dbfs, second_dbfs, seconds_each, hz, phase;
    double integrated, range, true_peak;  // NaN: not checked
  };
  std::vector<broadcast_case> cases = {
      {"tone_23", -23, -23, 4, 1000, 0, -23.0, NAN, NAN},
      {"tone_33", -33, -33, 4, 1000, 0, -33.0, NAN, NAN},
      {"range_20_30", -20, -30, 20, 1000, 0, NAN, 10, NAN},
      {"true_peak", -6.02, -6.02, 2, 12000, std::numbers::pi / 4, NAN, NAN, -6.02},
  };
  if (!batch_sanitized) {
    cases.push_back({"range_20_15", -20, -15, 20, 1000, 0, NAN, 5, NAN});
    cases.push_back({"range_40_20", -40, -20, 20, 1000, 0, NAN, 20, NAN});
  }
  const std::string dir = scratch_dir("batch_broadcast");
  fs::create_directories(dir + "/in");
  for (const broadcast_case& c : cases) {
    const auto half = [c](double level) {
      return [c, level](double t) { return std::pow(10.0, level / 20) * std::sin(2 * std::numbers::pi * c.hz * t + c.phase); };
    };
    const signal_fn first = half(c.first_dbfs), second = half(c.second_dbfs);
    const auto signal = [c, first, second](double t) { return t < c.seconds_each ? first(t) : second(t); };
    write_recording(dir + "/in/" + c.name + ".wav", SF_FORMAT_WAV, encoding::floating, 48000, 2, 2 * c.seconds_each,
                    signal, signal);
  }
  ASSERT_EQ(run_command(batch_exe, {"--quiet", "--json", "--calibration", "80,80", "--out", "out", "in"}, dir).status, 0);
  const auto rows = read_summary(dir + "/out/summary.csv");
  for (const broadcast_case& c : cases) {
    SCOPED_TRACE(c.name);
    const record& r = rows.at(std::string("in/") + c.name + ".wav");
    ASSERT_EQ(r.at("status"), "ok");
    if (!std::isnan(c.integrated)) {
      EXPECT_NEAR(number(r.at("integrated_lufs")), c.integrated, 0.1);
      EXPECT_NEAR(number(r.at("max_momentary_lufs")), c.integrated, 0.1);
      EXPECT_NEAR(number(r.at("max_short_term_lufs")), c.integrated, 0.1);
    }
    if (!std::isnan(c.range)) {
      EXPECT_NEAR(number(r.at("loudness_range_lu")), c.range, 1.0);
    }
    if (!std::isnan(c.true_peak)) {
      EXPECT_LE(number(r.at("true_peak_dbtp")), c.true_peak + 0.2);
      EXPECT_GE(number(r.at("true_peak_dbtp")), c.true_peak - 0.4);
      EXPECT_NEAR(number(r.at("sample_peak_dbfs")), c.true_peak - 3.01, 0.01);
    }
    // The per-file CSV says the same, the peaks channel by channel.
    const std::string csv = read_file(dir + "/out/in/" + c.name + ".wav.csv");
    EXPECT_NE(csv.find("\n# integrated_lufs: " + r.at("integrated_lufs") + "\n"), std::string::npos);
    EXPECT_NE(csv.find("\n# loudness_range_lu: " + r.at("loudness_range_lu") + "\n"), std::string::npos);
    EXPECT_NE(csv.find("\n# true_peak_dbtp: " + r.at("true_peak_dbtp") + ", " + r.at("true_peak_dbtp") + "\n"),
              std::string::npos);
  }
  EXPECT_NE(read_file(dir + "/out/summary.jsonl").find("\"integrated_lufs\": " + rows.at("in/tone_23.wav").at("integrated_lufs")),
            std::string::npos);

  // --no-lufs: empty fields, null in the JSON lines, no lines in the per-file CSV, and the same
  // binaural loudness.
  ASSERT_EQ(run_command(batch_exe, {"--quiet", "--json", "--no-lufs", "--calibration", "80,80", "--out", "plain",
                                    "in/tone_23.wav"},
                        dir)
                .status,
            0);
  const record plain = read_summary(dir + "/plain/summary.csv").at("in/tone_23.wav");
  for (const char* col : {"integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "max_short_term_lufs",
                          "true_peak_dbtp", "sample_peak_dbfs"})
    EXPECT_EQ(plain.at(col), "") << col;
  for (const std::string& col : loudness_columns) EXPECT_EQ(plain.at(col), rows.at("in/tone_23.wav").at(col)) << col;
  EXPECT_NE(read_file(dir + "/plain/summary.jsonl").find("\"integrated_lufs\": null"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/plain/in/tone_23.wav.csv").find("# integrated_lufs"), std::string::npos);
}

// kadmire-batch's integrated loudness beside ffmpeg's ebur128 filter (its last frame's
// lavfi.r128.I, at full precision) on recordings of several rates, widths and channel counts:
// within 0.1 LU. Skipped where ffmpeg is not installed (CI installs it).
TEST(BatchBroadcastLoudness, IntegratedLoudnessAgreesWithFfmpeg)
{
  if (!kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build without libebur128";
  if (std::system("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ebur128") != 0)
    GTEST_SKIP() << "ffmpeg with its ebur128 filter is not installed";
  struct recording {
    std::string name;
    encoding enc;
    int rate, channels;
  };
  const std::vector<recording> files = {{"stereo_44k1_24bit.wav", encoding::pcm24, 44100, 2},
                                        {"stereo_32k_16bit.wav", encoding::pcm16, 32000, 2},
                                        {"mono_48k_float.wav", encoding::floating, 48000, 1},
                                        {"six_96k_24bit.wav", encoding::pcm24, 96000, 6}};
  const std::string dir = scratch_dir("batch_broadcast_ffmpeg");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/many");
  // Tones under a slow swell, with a quiet middle that the relative gate leaves out.
  const auto level = [](double t) { return (t > 2.0 && t < 3.5 ? 0.05 : 1.0) * (1.0 + 0.5 * std::sin(2 * std::numbers::pi * 0.7 * t)); };
  const signal_fn left = [level](double t) {
    return level(t) * (0.1 * std::sin(2 * std::numbers::pi * 440 * t) + 0.04 * std::sin(2 * std::numbers::pi * 3100 * t));
  };
  const signal_fn right = [level](double t) { return level(t) * 0.07 * std::sin(2 * std::numbers::pi * 1250 * t + 1.0); };
  for (const recording& f : files)
    write_recording(dir + (f.channels > 2 ? "/many/" : "/in/") + f.name, SF_FORMAT_WAV, f.enc, f.rate, f.channels, 6.0,
                    left, right);
  ASSERT_EQ(run_command(batch_exe, {"--quiet", "--calibration", "80,80", "--out", "out", "in"}, dir).status, 0);
  ASSERT_EQ(run_command(batch_exe, {"--quiet", "--calibration", "80,80", "--channels", "1,2", "--out", "out_many", "many"}, dir)
                .status,
            0);
  auto rows = read_summary(dir + "/out/summary.csv");
  rows.merge(read_summary(dir + "/out_many/summary.csv"));
  for (const recording& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = (f.channels > 2 ? "many/" : "in/") + f.name;
    const std::string log = dir + "/" + f.name + ".ffmpeg.txt";
    const std::string command = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -loglevel error -i '" + path +
                                "' -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file='" + log +
                                "' -f null - 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream in(read_file(log));
    std::optional<double> theirs;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("lavfi.r128.I=", 0) == 0) theirs = std::stod(line.substr(13));
    ASSERT_TRUE(theirs);
    const record& r = rows.at(path);
    ASSERT_EQ(r.at("status"), "ok") << r.at("error");
    EXPECT_NEAR(number(r.at("integrated_lufs")), *theirs, 0.1);
  }
}

// Silence has no broadcast loudness: empty fields, not -inf.
TEST(BatchBroadcastLoudness, SilenceHasEmptyMeasures)
{
  if (!kadmire::broadcast_loudness_available()) GTEST_SKIP() << "a build without libebur128";
  const std::string dir = scratch_dir("batch_broadcast_silence");
  fs::create_directories(dir + "/in");
  write_recording(dir + "/in/quiet.wav", SF_FORMAT_WAV, encoding::pcm16, 48000, 2, 1.0, [](double) { return 0.0; },
                  [](double) { return 0.0; });
  ASSERT_EQ(run_command(batch_exe, {"--quiet", "--calibration", "80,80", "--out", "out", "in"}, dir).status, 0);
  const record r = read_summary(dir + "/out/summary.csv").at("in/quiet.wav");
  EXPECT_EQ(r.at("status"), "ok");
  for (const char* col : {"integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "true_peak_dbtp", "sample_peak_dbfs"})
    EXPECT_EQ(r.at(col), "") << col;
  const std::string csv = read_file(dir + "/out/in/quiet.wav.csv");
  EXPECT_NE(csv.find("\n# integrated_lufs: \n"), std::string::npos);
  EXPECT_NE(csv.find("\n# true_peak_dbtp: , \n"), std::string::npos);
  EXPECT_EQ(csv.find("inf"), std::string::npos);
}

}  // namespace
