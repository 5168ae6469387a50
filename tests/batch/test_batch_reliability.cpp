// kadmire-batch in a hostile environment: outputs that cannot be written whole (a write limit
// that stands for a full disk, and a real small file system where the machine lets the test
// mount one), folders it cannot read, link cycles, files whose headers lie, absurd rates, and
// more threads than processors. Every failure must be a `failed` row with its reason and exit
// status 1, never `ok` with a result cut short.
#include "tests/batch/summary_csv.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string batch_exe = KADMIRE_BATCH_EXE;
const std::string table_exe = KADMIRE_TABLE_EXE;

// ---- fixtures ---------------------------------------------------------------------------

// A stereo recording of `frames` frames at `rate`: two soft tones, 16-bit PCM WAV.
void write_tones(const std::string& path, int rate, int frames, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  std::vector<double> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    x[2 * static_cast<std::size_t>(i)] = 0.1 * std::sin(2 * M_PI * 500.0 * i / rate);
    x[2 * static_cast<std::size_t>(i) + 1] = 0.05 * std::sin(2 * M_PI * 1500.0 * i / rate) + 0.02 * std::sin(0.37 * i * i);
  }
  EXPECT_EQ(sf_writef_double(f, x.data(), frames), frames);
  sf_close(f);
}

void put_u16_be(std::string& b, std::uint16_t v)
{
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xff);
}
void put_u32_be(std::string& b, std::uint32_t v)
{
  for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A WAV file made byte by byte: format tag, channels, rate, bits, the data size the header
// states and the data bytes that follow.
std::string wav_file(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::uint32_t stated_bytes, const std::string& data)
{
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  std::string fmt;
  put_u16(fmt, tag);
  put_u16(fmt, channels);
  put_u32(fmt, rate);
  put_u32(fmt, rate * align);
  put_u16(fmt, align);
  put_u16(fmt, bits);
  std::string body = "WAVEfmt ";
  put_u32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt + "data";
  put_u32(body, stated_bytes);
  body += data;
  std::string file = "RIFF";
  put_u32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

// Samples of some sound, as 16-bit little-endian bytes.
std::string pcm16_bytes(std::size_t samples)
{
  std::string b;
  for (std::size_t i = 0; i < samples; ++i) put_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(0.05 * i))));
  return b;
}

// A 16-bit stereo AIFF file whose sample rate field is 0 (an 80-bit float of all zero bits).
std::string aiff_rate_zero(std::uint32_t frames)
{
  std::string comm;
  put_u16_be(comm, 2);
  put_u32_be(comm, frames);
  put_u16_be(comm, 16);
  comm += std::string(10, '\0');
  std::string ssnd(8, '\0');
  ssnd += std::string(4 * frames, '\x01');
  std::string body = "AIFFCOMM";
  put_u32_be(body, static_cast<std::uint32_t>(comm.size()));
  body += comm + "SSND";
  put_u32_be(body, static_cast<std::uint32_t>(ssnd.size()));
  body += ssnd;
  std::string file = "FORM";
  put_u32_be(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

std::string float_bytes(const std::vector<float>& v)
{
  std::string b(v.size() * 4, '\0');
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

using batch_test::record;
using batch_test::read_summary;

std::vector<std::string> temporaries_below(const std::string& dir)
{
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".kadmire-batch-tmp.") != std::string::npos) found.push_back(e.path().string());
  return found;
}

// True when the per-file CSV is whole: as many rows after the column names as its "# rows:"
// line states.
bool csv_is_whole(const std::string& path)
{
  std::istringstream in(read_file(path));
  std::string line;
  long stated = -1, rows = 0;
  bool in_rows = false;
  while (std::getline(in, line)) {
    if (line.rfind("# rows: ", 0) == 0) stated = std::stol(line.substr(8));
    else if (in_rows) ++rows;
    else if (line.rfind("#", 0) != 0) in_rows = true;  // the column names
  }
  return stated > 0 && rows == stated;
}

// Sets an environment variable for the programs the test runs, and removes it again.
struct scoped_env {
  scoped_env(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~scoped_env() { ::unsetenv(name_); }
  const char* name_;
};

// ---- outputs that cannot be written whole ------------------------------------------------

TEST(BatchOutputs, AFileThatCannotBeWrittenWholeIsAFailedRowAndARerunRedoesIt)
{
  const std::string dir = scratch_dir("batch_write_limit");
  fs::create_directories(dir + "/in");
  write_tones(dir + "/in/a.wav", 32000, 16000);
  write_tones(dir + "/in/b.wav", 44100, 22050);
  const std::vector<std::string> args = {"-q", "--out", "out", "--calibration", "90,90", "--json", "in"};
  {
    // Each file may take 4 KB: the per-file CSVs (about 20 KB) cannot be written, the summary can.
    scoped_env limit("KADMIRE_TEST_WRITE_LIMIT", "4096");
    const run_result r = run_command(batch_exe, args, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto rows = read_summary(dir + "/out/summary.csv");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [file, row] : rows) {
      EXPECT_EQ(row.at("status"), "failed") << file;
      EXPECT_EQ(row.at("error"), "cannot write \"out/" + file + ".csv\": No space left on device");
      EXPECT_FALSE(fs::exists(dir + "/out/" + file + ".csv")) << file;
    }
    EXPECT_TRUE(temporaries_below(dir + "/out").empty());
  }
  const run_result again = run_command(batch_exe, args, dir);
  EXPECT_EQ(again.status, 0) << again.err;
  for (const auto& [file, row] : read_summary(dir + "/out/summary.csv")) {
    EXPECT_EQ(row.at("status"), "ok") << file << ": " << row.at("error");
    EXPECT_TRUE(csv_is_whole(dir + "/out/" + file + ".csv")) << file;
  }

  // The summary itself, the merge and kadmire-table's outputs: status 1, a message, no file.
  scoped_env limit("KADMIRE_TEST_WRITE_LIMIT", "100");
  fs::remove(dir + "/out/summary.csv");
  const run_result summary = run_command(batch_exe, {"-q", "--out", "out", "--calibration", "90,90", "--force", "in"}, dir);
  EXPECT_EQ(summary.status, 1);
  EXPECT_NE(summary.err.find("cannot write \"out/summary.csv\": No space left on device"), std::string::npos) << summary.err;
  EXPECT_FALSE(fs::exists(dir + "/out/summary.csv"));
  EXPECT_TRUE(temporaries_below(dir + "/out").empty());
  ::unsetenv("KADMIRE_TEST_WRITE_LIMIT");
  ASSERT_EQ(run_command(batch_exe, args, dir).status, 0);
  ::setenv("KADMIRE_TEST_WRITE_LIMIT", "100", 1);
  const run_result merged = run_command(batch_exe, {"--merge", "joined.csv", "out/summary.csv"}, dir);
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.err.find("cannot write \"joined.csv\": No space left on device"), std::string::npos) << merged.err;
  EXPECT_FALSE(fs::exists(dir + "/joined.csv"));

  const run_result report = run_kadmire({"-i", "in/a.wav", "-c", "(90,90)"}, dir);
  ::unsetenv("KADMIRE_TEST_WRITE_LIMIT");
  ASSERT_EQ(report.status, 0) << report.err;
  write_file(dir + "/report.txt", report.out);
  ::setenv("KADMIRE_TEST_WRITE_LIMIT", "100", 1);
  for (const char* option : {"--csv", "--svg"}) {
    const run_result t = run_command(table_exe, {option, "table.out", "report.txt"}, dir);
    EXPECT_EQ(t.status, 1) << option;
    EXPECT_NE(t.err.find("cannot write table.out: No space left on device (the file was removed)"), std::string::npos)
        << t.err;
    EXPECT_FALSE(fs::exists(dir + "/table.out")) << option;
  }
}

// A real file system too small for the results, where the machine lets the test mount one (as
// root): never a row `ok` whose CSV is cut short, status 1, and with room a rerun completes.
TEST(BatchOutputs, ASmallFileSystemNeverGivesACutShortResultAsOk)
{
  const std::string dir = scratch_dir("batch_tmpfs");
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  if (::geteuid() != 0 || ::mount("kadmire-test", mnt.c_str(), "tmpfs", 0, "size=192k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (not root, or mounts not permitted): the write-limit test stands "
                    "for it";
  struct unmount_at_end {
    std::string path;
    ~unmount_at_end() { ::umount2(path.c_str(), MNT_DETACH); }
  } guard{mnt};
  fs::create_directories(dir + "/in");
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) write_tones(dir + "/in/" + name, 32000, 32000);
  // Leave about 40 KB: one per-file CSV (about 40 KB with its working file) may fit, not three.
  write_file(mnt + "/filler", std::string(150 * 1024, 'x'));
  const std::vector<std::string> args = {"-q", "--digits", "report", "--out", "mnt/out", "--calibration", "90,90", "--threads", "1", "in"};
  const run_result r = run_command(batch_exe, args, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  if (fs::exists(mnt + "/out/summary.csv")) {
    int failed = 0;
    for (const auto& [file, row] : read_summary(mnt + "/out/summary.csv")) {
      if (row.at("status") == "ok") {
        EXPECT_TRUE(csv_is_whole(mnt + "/out/" + file + ".csv")) << file;
      } else {
        ++failed;
        EXPECT_NE(row.at("error").find("No space left on device"), std::string::npos) << row.at("error");
        EXPECT_FALSE(fs::exists(mnt + "/out/" + file + ".csv"));
      }
    }
    EXPECT_GT(failed, 0);
  } else {
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(temporaries_below(mnt).empty());
  fs::remove(mnt + "/filler");
  const run_result again = run_command(batch_exe, args, dir);
  EXPECT_EQ(again.status, 0) << again.err;
  const auto rows = read_summary(mnt + "/out/summary.csv");
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& [file, row] : rows) {
    EXPECT_EQ(row.at("status"), "ok") << file;
    EXPECT_TRUE(csv_is_whole(mnt + "/out/" + file + ".csv")) << file;
  }
}

// A run that may start no thread (its user at the limit of processes) analyses every file on
// the one it has, without the progress display's thread or the signal thread, and writes what
// an ordinary run writes. (Root is not held by the limit: the run is made as an unprivileged user.)
TEST(BatchOutputs, ARunThatMayStartNoThreadsWritesTheSameSummary)
{
  if (const std::string why = process_limit_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = scratch_dir("batch_no_threads");
  fs::create_directories(dir + "/in");
  for (const char* name : {"a.wav", "b.wav"}) write_tones(dir + "/in/" + name, 44100, 22050);
  fs::permissions(dir, fs::perms::all);
  const std::vector<std::string> args = {"--calibration", "90,90", "in"};
  std::vector<std::string> ordinary = {"--out", "ordinary"};
  ordinary.insert(ordinary.end(), args.begin(), args.end());
  ASSERT_EQ(run_command(batch_exe, ordinary, dir).status, 0);
  std::vector<std::string> limited = {"--nproc=1", batch_exe, "--out", "limited"};
  if (::geteuid() == 0)
    limited.insert(limited.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "prlimit"});
  limited.insert(limited.end(), args.begin(), args.end());
  const run_result r = run_command(::geteuid() == 0 ? "setpriv" : "prlimit", limited, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  const auto want = read_summary(dir + "/ordinary/summary.csv");
  const auto got = read_summary(dir + "/limited/summary.csv");
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [file, row] : want) {
    ASSERT_TRUE(got.count(file)) << file;
    EXPECT_EQ(got.at(file).at("status"), "ok") << file;
    EXPECT_EQ(got.at(file).at("max_short_term_sone"), row.at("max_short_term_sone")) << file;
    EXPECT_EQ(got.at(file).at("n5_sone"), row.at("n5_sone")) << file;
  }
}

// ---- the folder walk --------------------------------------------------------------------

TEST(BatchWalk, AnUnreadableFolderIsAFailedRowAndLinksAddNothing)
{
  const std::string dir = scratch_dir("batch_walk_errors");
  const std::string t = dir + "/t";
  for (const char* sub : {"a", "locked", "b/sub"}) fs::create_directories(t + "/" + sub);
  for (const char* f : {"a/x.wav", "locked/x.wav", "b/x.wav", "b/sub/x.wav"}) write_tones(t + "/" + f, 32000, 3200);
  fs::create_directory_symlink("..", t + "/b/sub/up");        // a cycle
  fs::create_directory_symlink("../b", t + "/a/to_b");        // a folder walked under its own name
  fs::create_symlink("../a/x.wav", t + "/b/link.wav");        // a file: taken under the name given
  fs::create_directories(dir + "/out");
  fs::permissions(dir + "/out", fs::perms::all);

  run_result r;
  const std::vector<std::string> args = {"-q", "--out", "out", "--calibration", "90,90", "t"};
  if (::geteuid() == 0) {
    // Root reads every folder: the walk runs as an unprivileged user.
    fs::permissions(t + "/locked", fs::perms::none);
    std::vector<std::string> as_nobody = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", batch_exe};
    as_nobody.insert(as_nobody.end(), args.begin(), args.end());
    r = run_command("setpriv", as_nobody, dir);
  } else {
    fs::permissions(t + "/locked", fs::perms::none);
    r = run_command(batch_exe, args, dir);
  }
  fs::permissions(t + "/locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = read_summary(dir + "/out/summary.csv");
  std::map<std::string, std::string> got;
  for (const auto& [file, row] : rows) got[file] = row.at("status") == "ok" ? "ok" : row.at("error");
  const std::map<std::string, std::string> want = {
      {"t/a/x.wav", "ok"},
      {"t/b/link.wav", "ok"},
      {"t/b/sub/x.wav", "ok"},
      {"t/b/x.wav", "ok"},
      {"t/locked", "cannot read the folder: Permission denied"},
  };
  EXPECT_EQ(got, want);
  for (const char* link : {"t/a/to_b", "t/b/sub/up"})
    EXPECT_NE(r.err.find(std::string("skipped \"") + link + "\": a folder already walked under another name"),
              std::string::npos)
        << r.err;
}

// ---- files that lie, and absurd rates ---------------------------------------------------

struct lying_case {
  std::string name;
  std::string bytes;       // the file, or empty: written by write_tones and then damaged
  std::string reason;      // a part of the row's error
};

TEST(BatchInputs, FilesThatLieAreRefusedWithTheirReason)
{
  const std::string dir = scratch_dir("batch_lying_files");
  fs::create_directories(dir + "/in");
  const std::string second = pcm16_bytes(2 * 32000);
  std::vector<float> nan_left, inf_right;
  for (int i = 0; i < 3200; ++i) {
    nan_left.insert(nan_left.end(), {NAN, 0.1f});
    inf_right.insert(inf_right.end(), {0.1f, i == 1000 ? -INFINITY : 0.2f});
  }
  const std::vector<lying_case> cases = {
      {"half_the_data.wav", wav_file(1, 2, 32000, 16, 4 * 32000, second.substr(0, 2 * 32000)),
       "its header states 32000 sample frames, the file holds 16000"},
      {"seven_bits.wav", wav_file(1, 2, 32000, 7, 2 * 32000, std::string(2 * 32000, '\x40')), "a sample width of 7 bits"},
      {"twelve_bits.wav", wav_file(1, 2, 32000, 12, 4 * 32000, second), "a sample width of 12 bits"},
      {"nan_left.wav", wav_file(3, 2, 32000, 32, 8 * 3200, float_bytes(nan_left)),
       "3200 samples are not finite numbers (NaN or infinite), the first in sample frame 0"},
      {"infinity_right.wav", wav_file(3, 2, 32000, 32, 8 * 3200, float_bytes(inf_right)),
       "1 sample is not a finite number (NaN or infinite), the first in sample frame 1000"},
      {"rate_2_hz.wav", wav_file(1, 2, 2, 16, 4 * 4, pcm16_bytes(8)), "a sample rate of 2 Hz is below 1000 Hz"},
      {"rate_zero.aiff", aiff_rate_zero(32000), "is below 1000 Hz"},
      {"garbage_inside.flac", "", "cannot read"},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) {
      write_file(dir + "/in/" + c.name, c.bytes);
      continue;
    }
    // A FLAC stream with 4 KB of garbage in its middle.
    const std::string path = dir + "/in/" + c.name;
    write_tones(path, 32000, 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string b = read_file(path);
    for (std::size_t i = 0; i < 4096; ++i) b[b.size() / 2 + i] = static_cast<char>((i * 7919u) >> 3);
    write_file(path, b);
  }
  write_tones(dir + "/in/honest.wav", 32000, 3200);
  const run_result r = run_command(batch_exe, {"-q", "--out", "out", "--calibration", "90,90", "--threads", "2", "in"}, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto rows = read_summary(dir + "/out/summary.csv");
  ASSERT_EQ(rows.size(), cases.size() + 1);
  EXPECT_EQ(rows.at("in/honest.wav").at("status"), "ok");
  for (const auto& c : cases) {
    const record& row = rows.at("in/" + c.name);
    EXPECT_EQ(row.at("status"), "failed") << c.name;
    EXPECT_NE(row.at("error").find(c.reason), std::string::npos) << c.name << ": " << row.at("error");
  }

  // The absurd rates cost no memory: the largest resident size of the runs stays small. (The
  // resampler's buffer once grew as 1/rate: gigabytes for these files.)
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
#if defined(__SANITIZE_ADDRESS__)
  const long limit_kb = 400 * 1024;  // the sanitizers' shadow memory
#else
  const long limit_kb = 100 * 1024;
#endif
  EXPECT_LT(usage.ru_maxrss, limit_kb);
}

// A damaged recording (a WAV header stating 1 s over 0.5 s of data; a FLAC stream with garbage
// in its middle) fails with what can be read; with --accept-damaged that much is analysed, the
// row is "damaged" with the same reason, the exit status 0, and a rerun keeps it.
TEST(BatchInputs, DamagedFilesFailUnlessAcceptedThenTheirRowsSaySo)
{
  const std::string dir = scratch_dir("batch_damaged_files");
  fs::create_directories(dir + "/in");
  write_file(dir + "/in/half.wav", wav_file(1, 2, 32000, 16, 4 * 32000, pcm16_bytes(2 * 16000)));
  const std::string flac = dir + "/in/garbage_inside.flac";
  write_tones(flac, 32000, 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string b = read_file(flac);
  for (std::size_t i = 0; i < 4096; ++i) b[b.size() / 2 + i] = static_cast<char>((i * 7919u) >> 3);
  write_file(flac, b);
  const std::string half_reason =
      "cannot read \"in/half.wav\": its header states 32000 sample frames, the file holds 16000: it is cut short "
      "(0.500 of 1.000 s can be read)";

  const run_result refused = run_command(batch_exe, {"-q", "--out", "refused", "--calibration", "90,90", "in"}, dir);
  EXPECT_EQ(refused.status, 1);
  auto rows = read_summary(dir + "/refused/summary.csv");
  EXPECT_EQ(rows.at("in/half.wav").at("status"), "failed");
  EXPECT_EQ(rows.at("in/half.wav").at("error"), half_reason);
  EXPECT_EQ(rows.at("in/garbage_inside.flac").at("status"), "failed");
  const std::string flac_reason = rows.at("in/garbage_inside.flac").at("error");
  EXPECT_NE(flac_reason.find(" of 1.000 s can be read)"), std::string::npos) << flac_reason;

  for (int run = 0; run < 2; ++run) {
    const run_result accepted =
        run_command(batch_exe, {"-q", "--accept-damaged", "--out", "accepted", "--calibration", "90,90", "in"}, dir);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    rows = read_summary(dir + "/accepted/summary.csv");
    const record& half = rows.at("in/half.wav");
    EXPECT_EQ(half.at("status"), "damaged");
    EXPECT_EQ("cannot read \"in/half.wav\": " + half.at("error"), half_reason);
    EXPECT_EQ(half.at("duration_s"), "0.500");
    const record& garbage = rows.at("in/garbage_inside.flac");
    EXPECT_EQ(garbage.at("status"), "damaged");
    EXPECT_EQ("cannot read \"in/garbage_inside.flac\": " + garbage.at("error"), flac_reason);
    EXPECT_LT(std::stod(garbage.at("duration_s")), 1.0);
  }

  // An MP3 file with bytes over its middle that are no frames, which the decoder would skip
  // and go on: failed, then analysed up to the damage, as long as the reason says.
  SF_INFO mp3{};
  mp3.samplerate = 44100;
  mp3.channels = 2;
  mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (sf_format_check(&mp3) != SF_TRUE) return;
  fs::create_directories(dir + "/mp3");
  write_tones(dir + "/mp3/spoiled.mp3", 44100, 88200, mp3.format);
  b = read_file(dir + "/mp3/spoiled.mp3");
  b.replace(b.size() / 2, 3000, 3000, '\xff');
  write_file(dir + "/mp3/spoiled.mp3", b);
  EXPECT_EQ(run_command(batch_exe, {"-q", "--out", "mp3_refused", "--calibration", "90,90", "mp3"}, dir).status, 1);
  const std::string reason = read_summary(dir + "/mp3_refused/summary.csv").at("mp3/spoiled.mp3").at("error");
  const std::string words = "cannot read \"mp3/spoiled.mp3\": its MPEG stream holds 1 stretch of bytes that are no frame, the first at ";
  ASSERT_EQ(reason.rfind(words, 0), 0u) << reason;
  const double first_s = std::stod(reason.substr(words.size()));
  EXPECT_GT(first_s, 0.5);
  EXPECT_LT(first_s, 1.5);
  const run_result accepted = run_command(batch_exe, {"-q", "--accept-damaged", "--out", "mp3_accepted", "--calibration", "90,90", "mp3"}, dir);
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  const record row = read_summary(dir + "/mp3_accepted/summary.csv").at("mp3/spoiled.mp3");
  EXPECT_EQ(row.at("status"), "damaged");
  EXPECT_EQ("cannot read \"mp3/spoiled.mp3\": " + row.at("error"), reason);
  // "(R of 2.000 s can be read)": R is what was analysed.
  const std::string readable = reason.substr(reason.rfind(" (") + 2, 5);
  EXPECT_EQ(row.at("duration_s"), readable);
  EXPECT_NE(reason.find("(" + readable + " of 2.000 s can be read)"), std::string::npos) << reason;
}

// ---- threads ----------------------------------------------------------------------------

TEST(BatchThreads, MoreThreadsThanProcessorsAreHeldToTheProcessorsWithANotice)
{
  const std::string dir = scratch_dir("batch_threads");
  fs::create_directories(dir + "/in");
  write_tones(dir + "/in/a.wav", 32000, 3200);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int processors = CPU_COUNT(&set);
  const run_result r = run_command(batch_exe, {"-q", "--out", "out", "--calibration", "90,90", "--threads", "100000", "in"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kadmire-batch: --threads 100000: this process may use " + std::to_string(processors) +
                       (processors == 1 ? " processor" : " processors") + "; using " + std::to_string(processors) + "\n");
  EXPECT_EQ(read_summary(dir + "/out/summary.csv").at("in/a.wav").at("status"), "ok");
}

}  // namespace

namespace {

// ---- exact names in the JSON lines ------------------------------------------------------

TEST(BatchJson, NamesAreExactWithControlBytesEscapedAndOtherBytesReversibly)
{
  const std::string dir = scratch_dir("batch_json_names");
  fs::create_directories(dir + "/in");
  // Each name, and its JSON literal written out by hand: control characters as JSON escapes, a
  // byte that is not UTF-8 (0xe9, Latin-1 e acute) as the lone surrogate U+DCE9, UTF-8 as it is.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ctl\x01.wav", "\"in/ctl\\u0001.wav\""},
      {"tab\there.wav", "\"in/tab\\there.wav\""},
      {"latin1_\xe9.wav", "\"in/latin1_\\udce9.wav\""},
      {"utf8_\xc3\xa9.wav", "\"in/utf8_\xc3\xa9.wav\""},
      {"quote\"back\\slash.wav", "\"in/quote\\\"back\\\\slash.wav\""},
  };
  for (const auto& [name, literal] : names) write_tones(dir + "/in/" + name, 32000, 3200);
  const run_result r = run_command(batch_exe, {"-q", "--json", "--out", "out", "--calibration", "90,90", "in"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lines = read_file(dir + "/out/summary.jsonl");
  for (const auto& [name, literal] : names)
    EXPECT_NE(lines.find("{\"file\": " + literal + ", "), std::string::npos) << literal << "\n" << lines;
}

}  // namespace

namespace {

// ---- temporaries a killed batch left -----------------------------------------------------

TEST(BatchTemporaries, ThoseOfAnEndedBatchOnThisHostAreRemovedAtTheStart)
{
  const std::string dir = scratch_dir("batch_stale_temporaries");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out/in");
  write_tones(dir + "/in/a.wav", 32000, 3200);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // A process id that has ended: a child that has been waited for.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string marker = ".kadmire-batch-tmp.";
  const std::string ended = "out/in/.a.wav.csv" + marker + host + "." + std::to_string(child) + ".0";
  const std::string ended_old_name = "out/.summary.csv" + marker + std::to_string(child) + ".3";
  const std::string running = "out/in/.b.wav.csv" + marker + host + "." + std::to_string(::getpid()) + ".0";
  const std::string elsewhere = "out/in/.c.wav.csv" + marker + "another-host.example." + std::to_string(child) + ".1";
  for (const std::string& f : {ended, ended_old_name, running, elsewhere}) write_file(dir + "/" + f, "partial");
  const run_result r = run_command(batch_exe, {"-q", "--out", "out", "--calibration", "90,90", "in"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/" + ended));
  EXPECT_FALSE(fs::exists(dir + "/" + ended_old_name));
  EXPECT_TRUE(fs::exists(dir + "/" + running));
  EXPECT_TRUE(fs::exists(dir + "/" + elsewhere));
}

}  // namespace

// ---- no output over an input -------------------------------------------------------------

// Each way an output can name an input (its own name, a second hard link, a symbolic link, the
// summary of a run, a merge's OUT) is refused with status 2 before anything is written: the
// input keeps its bytes and the output folder gets nothing.
TEST(BatchOutputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
  const std::string dir = scratch_dir("batch_output_over_input");
  write_tones(dir + "/a.wav", 32000, 8000);
  const std::string tones = read_file(dir + "/a.wav");
  // Inputs a run would write over, by kind: each case makes its input and names the run.
  struct over_case {
    const char* what;
    std::vector<std::string> args;  // after --calibration 100,100 -q
    std::string input;              // the file that must keep its bytes
    std::string message;            // the refusal's text after "kadmire-batch: "
  };
  fs::create_directories(dir + "/out");
  write_file(dir + "/a.wav.csv", tones);
  fs::create_hard_link(dir + "/a.wav", dir + "/out/a.wav.html");
  fs::create_directories(dir + "/links");
  fs::create_symlink(fs::absolute(dir + "/a.wav"), dir + "/links/a.wav.csv");
  write_file(dir + "/out/summary.csv", tones);
  const over_case cases[] = {
      {"its own CSV", {"--out", ".", "a.wav", "a.wav.csv"}, "a.wav.csv",
       "--out .: \"a.wav.csv\" (the CSV of \"a.wav\") is the input \"a.wav.csv\" itself: choose another output "
       "folder; nothing written\n"},
      {"a hard link as its page", {"--out", "out", "--html", "a.wav"}, "a.wav",
       "--out out: \"out/a.wav.html\" (the page of \"a.wav\") is the input \"a.wav\" itself: choose another output "
       "folder; nothing written\n"},
      {"a symbolic link as its CSV", {"--out", "links", "a.wav"}, "a.wav",
       "--out links: \"links/a.wav.csv\" (the CSV of \"a.wav\") is the input \"a.wav\" itself: choose another "
       "output folder; nothing written\n"},
      {"the summary", {"--out", "out", "a.wav", "out/summary.csv"}, "out/summary.csv",
       "--out out: \"out/summary.csv\" (the summary) is the input \"out/summary.csv\" itself: choose another "
       "output folder; nothing written\n"},
  };
  for (const over_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--calibration", "100,100", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_command(batch_exe, args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kadmire-batch: " + c.message);
    EXPECT_EQ(read_file(dir + "/" + c.input), tones);
  }
  EXPECT_FALSE(fs::exists(dir + "/summary.csv"));
  EXPECT_FALSE(fs::exists(dir + "/out/a.wav.csv"));
  EXPECT_FALSE(fs::exists(dir + "/links/summary.csv"));

  // A merge whose OUT is one of its summaries (through another name) keeps that summary.
  const run_result whole = run_command(batch_exe, {"--calibration", "100,100", "-q", "--out", "run", "a.wav"}, dir);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string summary = read_file(dir + "/run/summary.csv");
  const run_result merged = run_command(batch_exe, {"--merge", "./run/summary.csv", "run/summary.csv"}, dir);
  EXPECT_EQ(merged.status, 2);
  EXPECT_EQ(merged.err, "kadmire-batch: --merge: \"./run/summary.csv\" is the summary \"run/summary.csv\" itself: "
                        "choose another output file; no summary written\n");
  EXPECT_EQ(read_file(dir + "/run/summary.csv"), summary);
}
