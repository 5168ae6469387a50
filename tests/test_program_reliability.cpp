// The run under unlucky conditions: two runs in one folder, working files that are links, a
// report that cannot be written, layouts and numbers that would give a wrong result as valid.
#include "tests/run_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr double pi = 3.14159265358979323846;

// Interleaved stereo: tones of the given frequency and amplitude, with noise in the right ear.
std::vector<int16_t> stereo_signal(std::size_t frames, double hz, double amplitude, unsigned seed)
{
  // Samples alternate left, right, so the result holds 2 * frames values; at the 32000 Hz these
  // tests use, 48000 frames last 1.5 s.
  std::vector<int16_t> s;
  unsigned state = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps around by definition, so a seed gives the same noise each time and
    // a failure can be repeated.
    state = state * 1664525u + 1013904223u;
    // With a 32-bit unsigned, the shift keeps the upper 24 bits; dividing by 2^24 and subtracting
    // 0.5 gives a value from -0.5 up to, but not including, 0.5. For an amplitude of 8000 the
    // noise stays within 1200 either way.
    const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 0.3 * amplitude;
    // The cast needs a value within the int16_t range, so amplitude may not exceed 32767; the
    // largest used here is 30000.
    s.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * pi * hz * i / 32000.0))));
    // The right ear gets another pitch and a lower level, so that exchanged channels show: 1000 Hz
    // at 8000 on the left becomes 2300 Hz at 2400 on the right, and with the noise at most 3600.
    s.push_back(static_cast<int16_t>(std::lround(0.3 * amplitude * std::sin(2 * pi * 2.3 * hz * i / 32000.0) + noise)));
  }
  return s;
}

// Runs a shell command line in dir; its exit status.
int shell(const std::string& dir, const std::string& command)
{
  // The && stops the command from running in the wrong folder when cd fails. The quotes allow
  // spaces in dir, but dir itself may hold no single quote.
  const std::string line = "cd '" + dir + "' && " + command;
  const int raw = std::system(line.c_str());
  // std::system returns a wait status, not an exit status. A shell that could not be started or
  // was ended by a signal gives -1, which matches no status expected here.
  return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
}

// The quotes are for the shell command lines, where a path with spaces must stay one word; execl
// further down takes the bare path.
std::string exe() { return std::string("'").append(KADMIRE_EXE).append("'"); }

bool has_non_number(const std::string& text)
{
  // A plain search for the lower-case spellings that printf gives with %f. It would also match
  // inside longer words, so the text searched must hold no word with these letters in it.
  return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

}  // namespace

TEST(program_reliability, concurrent_runs_in_one_folder_each_report_their_own_input)
{
  const std::string dir = scratch_dir("concurrent_runs");
  // The two inputs differ in pitch, level and noise, so a report made from the other run's samples
  // cannot pass for the right one.
  write_file(dir + "/a.wav", wav_bytes(2, 32000, stereo_signal(32000 * 3 / 2, 1000.0, 8000.0, 1)));
  write_file(dir + "/b.wav", wav_bytes(2, 32000, stereo_signal(32000 * 3 / 2, 300.0, 2000.0, 2)));
  // Each alone, in a folder of its own.
  for (const char* name : {"a", "b"}) {
    const std::string alone = dir + "/alone_" + name;
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(dir + "/" + name + ".wav", alone + "/" + name + ".wav");
    // The input keeps its relative name in the folder of its own, because the report quotes that
    // name and is compared byte for byte. The working files left here serve as references too.
    ASSERT_EQ(shell(alone, exe() + " -i " + name + ".wav -c '(100,100)' > out.txt 2> err.txt"), 0);
  }
  // How far the two runs overlap depends on the scheduler, so one attempt could miss a clash.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string both = "(";
    both.append(exe()).append(" -i a.wav -c '(100,100)' > a.out 2> a.err & ");
    both.append(exe()).append(" -i b.wav -c '(100,100)' > b.out 2> b.err & wait)");
    // A wait without operands returns 0 whatever the two programs returned. This checks only that
    // the shell line ran; a failed program shows in the comparisons of its output below.
    ASSERT_EQ(shell(dir, both), 0);
    for (const char* name : {"a", "b"}) {
      const std::string alone = dir + "/alone_" + name;
      // Comparing inside EXPECT_TRUE keeps a failure short: the name and the attempt are printed,
      // not two whole reports.
      EXPECT_TRUE(read_file(dir + "/" + name + ".out") == read_file(alone + "/out.txt")) << name << " try " << attempt;
      EXPECT_TRUE(read_file(dir + "/" + name + ".err") == read_file(alone + "/err.txt")) << name;
    }
    // Every working file left is whole, and all four come from one and the same run.
    int from_a = 0;
    int from_b = 0;
    for (const char* file : {"mono_left.wav", "mono_right.wav", "mono_left_fir.wav", "mono_right_fir.wav"}) {
      const std::string got = read_file(dir + "/" + file);
      if (got == read_file(dir + "/alone_a/" + file)) ++from_a;
      else if (got == read_file(dir + "/alone_b/" + file)) ++from_b;
      else ADD_FAILURE() << file << " is a mix of both runs or cut short";
    }
    EXPECT_EQ(from_a + from_b, 4);
  }
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".mono_", 0), 0u) << entry.path();
}

TEST(program_reliability, working_files_that_are_links_are_replaced_and_their_targets_kept)
{
  const std::string dir = scratch_dir("linked_working_files");
  const std::string input = wav_bytes(2, 32000, stereo_signal(32000, 1000.0, 8000.0, 3));
  write_file(dir + "/in.wav", input);
  write_file(dir + "/notes.txt", "precious notes\n");
  // The added tail makes the link's target differ from the input, so a target overwritten with
  // either input or output is noticed.
  write_file(dir + "/other.wav", input + "tail");
  // A relative target is resolved from the folder of the link, so this points at dir/notes.txt.
  // One link stands in for a split channel, the other for a filtered one.
  std::filesystem::create_symlink("notes.txt", dir + "/mono_left.wav");
  std::filesystem::create_symlink("other.wav", dir + "/mono_right_fir.wav");
  const std::string alone = dir + "/alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(dir + "/in.wav", alone + "/in.wav");
  ASSERT_EQ(shell(alone, exe() + " -i in.wav -c '(90,90)' > out.txt 2> err.txt"), 0);

  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(90,90)"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == read_file(alone + "/out.txt"));
  // Opening a link for writing would truncate the file it points to; unchanged contents show that
  // the output did not go through the link.
  EXPECT_EQ(read_file(dir + "/notes.txt"), "precious notes\n");
  EXPECT_EQ(read_file(dir + "/other.wav"), input + "tail");
  for (const char* file : {"mono_left.wav", "mono_right_fir.wav"}) {
    // is_symlink looks at the entry itself. The comparison of contents after it follows links, so
    // alone it could not tell a new file from a link to an equal one.
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/" + file)) << file;
    EXPECT_TRUE(read_file(dir + "/" + file) == read_file(alone + "/" + file)) << file;
  }
}

// A process that may start no thread at all (its user at the limit of processes) runs the whole
// analysis on the one it has, and reports what a run with every processor reports. (Root is not
// held by the limit: the run is then made as an unprivileged user.)
TEST(program_reliability, a_process_that_may_start_no_threads_reports_the_same)
{
  // A non-empty string is the reason why the limit cannot be tested here, and it becomes the skip
  // message.
  if (const std::string why = process_limit_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = scratch_dir("no_threads");
  // Several pieces of the reading, so that the analysis takes more than one.
  write_file(dir + "/in.wav", wav_bytes(2, 32000, stereo_signal(32000 * 9 / 2, 700.0, 6000.0, 5)));
  const std::string alone = dir + "/alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(dir + "/in.wav", alone + "/in.wav");
  ASSERT_EQ(shell(alone, exe() + " -i in.wav -c '(90,90)' > out.txt 2> err.txt"), 0);
  const std::string limited = dir + "/limited";
  std::filesystem::create_directories(limited);
  std::filesystem::copy_file(dir + "/in.wav", limited + "/in.wav");
  // When the test runs as root, the program runs as another user and must still be able to create
  // its working files in this folder.
  std::filesystem::permissions(limited, std::filesystem::perms::all);
  // Changing the user needs root, so for an ordinary user the prefix stays empty and the limit
  // applies to that user directly.
  const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups -- " : "";
  // The order matters: the user is changed first, then the limit is set, then the program replaces
  // prlimit without a new process. Linux counts threads against this limit, so the one process
  // uses up the allowance and each further thread is refused. The shell opens out.txt and err.txt
  // before the user changes.
  EXPECT_EQ(shell(limited, as_user + "prlimit --nproc=1 " + exe() + " -i in.wav -c '(90,90)' > out.txt 2> err.txt"), 0)
      << read_file(limited + "/err.txt");
  // Falling back to one thread must be silent: even a warning would fail here.
  EXPECT_EQ(read_file(limited + "/err.txt"), "");
  EXPECT_TRUE(read_file(limited + "/out.txt") == read_file(alone + "/out.txt"));
  for (const char* file : {"mono_left.wav", "mono_right.wav", "mono_left_fir.wav", "mono_right_fir.wav"})
    EXPECT_TRUE(read_file(limited + "/" + file) == read_file(alone + "/" + file)) << file;
}

TEST(program_reliability, a_report_that_cannot_be_written_ends_with_status_1)
{
  const std::string dir = scratch_dir("report_not_written");
  write_file(dir + "/in.wav", wav_bytes(2, 32000, stereo_signal(32000, 1000.0, 8000.0, 4)));
  for (const std::string& options : {std::string("-c '(100,100)'"), std::string("-c '(100,100)' -4"),
                                     std::string("-I")}) {
    // /dev/full opens normally and fails each write with ENOSPC. As stdout is buffered, the error
    // may come up only at a flush, so the program has to check there as well.
    const int status = shell(dir, exe() + " -i in.wav " + options + " > /dev/full 2> err.txt");
    EXPECT_EQ(status, 1) << options;
    EXPECT_EQ(read_file(dir + "/err.txt"), "kadmire: cannot write the report: No space left on device\n") << options;
  }
}

TEST(program_reliability, a_block_align_other_than_4_is_refused)
{
  // Two channels of 2 bytes make 4. The cases are zero, half, double and the largest value the
  // 16-bit field can hold.
  for (const uint16_t align : {0, 2, 8, 65535}) {
    std::string bytes = wav_bytes(2, 32000, stereo_signal(3200, 1000.0, 8000.0, 5));
    // Bytes 32 and 33 of the canonical WAV header hold the block align, low byte first: 8 is
    // stored as 08 00 and 65535 as ff ff.
    bytes[32] = static_cast<char>(align & 0xff);
    bytes[33] = static_cast<char>(align >> 8);
    // A folder for each value, so that a mono_left.wav from one case cannot affect the check for
    // its absence in another.
    const std::string dir = scratch_dir("block_align_" + std::to_string(align));
    write_file(dir + "/in.wav", bytes);
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)"}, dir);
    // A refused file is reported on stderr, yet the run still ends with status 0; the text, not
    // the status, tells the refusal.
    EXPECT_EQ(r.status, 0) << align;
    EXPECT_EQ(r.err, "in.wav: block align " + std::to_string(align) + " does not match 2 channels of 16 bits\n\n");
    EXPECT_EQ(r.out.find("SIG RMS"), std::string::npos) << "nothing is analysed";
    EXPECT_FALSE(std::filesystem::exists(dir + "/mono_left.wav"));
  }
}

TEST(program_reliability, calibration_levels_beyond_the_model_and_non_finite_ranges_are_refused)
{
  const std::string dir = scratch_dir("non_numbers");
  const std::string bytes = wav_bytes(2, 32000, stereo_signal(3200, 1000.0, 8000.0, 6));
  write_file(dir + "/in.wav", bytes);
  // This name carries its calibration levels in the brackets, which lets one case below give a
  // level without -c or answers.
  write_file(dir + "/in_CdB(3100,90).wav", bytes);
  const auto refusal = [](int level, const char* ear) {
    return "Calibration level " + std::to_string(level) + " dB of the " + ear +
           " channel is beyond what the model can compute: at most 200 dB (the loudest sinusoid air can carry is "
           "about 194 dB SPL)\n\n";
  };
  struct level_case {
    std::vector<std::string> args;
    std::string answers;
    // The level as the message states it, after any limiting to int: the answer 1e12 is expected
    // as 2147483647.
    int level;
    const char* ear;
  } cases[] = {
      {{"-i", "in.wav", "-c", "(201,100)"}, "", 201, "left"},
      {{"-i", "in.wav", "-c", "(100,3100)"}, "", 3100, "right"},
      {{"-i", "in.wav", "-c", "(2147483647,100)"}, "", 2147483647, "left"},
      {{"-i", "in_CdB(3100,90).wav"}, "", 3100, "left"},
      {{"-i", "in.wav"}, "100\n3100\n", 3100, "right"},
      // Answers beyond the int range: the nearest int, refused as -c refuses it.
      {{"-i", "in.wav"}, "1e12\n90\n", 2147483647, "left"},
      {{"-i", "in.wav"}, "90\ninf\n", 2147483647, "right"},
  };
  for (const level_case& c : cases) {
    const run_result r = run_kadmire(c.args, dir, c.answers);
    // Picks a telling argument for the message: with four arguments 3 % 4 is 3, the -c value; with
    // two, 3 % 2 is 1, the file name.
    EXPECT_EQ(r.status, 0) << c.args[3 % c.args.size()];
    EXPECT_NE(r.out.find(refusal(c.level, c.ear)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SIG RMS"), std::string::npos);
    EXPECT_FALSE(has_non_number(r.out + r.err));
  }
  // strtod reads these spellings as numbers, so a check for unparsable text would let them pass;
  // only a test for finiteness refuses them.
  for (const char* range : {"nan", "inf", "-inf", "NAN"}) {
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-x", range}, dir);
    EXPECT_EQ(r.status, 0) << range;
    // The whole output is compared, so nothing may follow the refusal, and the range is echoed as
    // it was typed.
    EXPECT_EQ(r.out, "\nINPUT SIGNAL FILE: in.wav\n-x " + std::string(range) +
                         ": the range below the maximum must be a finite number of dB, e.g. -x 60\n\n");
  }
}

TEST(program_reliability, the_largest_calibration_level_gives_finite_numbers)
{
  // A full-scale noise burst at 200 dB, filtered and not: every printed number is finite.
  const std::string dir = scratch_dir("largest_level");
  std::vector<int16_t> s = stereo_signal(32000 / 2, 3000.0, 30000.0, 7);
  // Indices 0, 7, 14 are taken in turn as 32767, -32768, 32767. Since 7 is odd, the even multiples
  // fall on the left ear and the odd ones on the right, so the left gets the positive peaks and
  // the right the negative ones, one in seven frames.
  for (std::size_t i = 0; i < s.size(); i += 7) s[i] = (i / 7) % 2 == 0 ? 32767 : -32768;
  write_file(dir + "/in.wav", wav_bytes(2, 32000, s));
  for (const char* filters : {"(df.32k,ff.32k)", "(none,none)"}) {
    const run_result r = run_kadmire({"-i", "in.wav", "-c", "(200,200)", "-F", filters}, dir);
    EXPECT_EQ(r.status, 0) << filters;
    // The maxima close the table, so finding them shows that the run got to its end and did not
    // merely print nothing wrong.
    EXPECT_NE(r.out.find("maximum:"), std::string::npos);
    EXPECT_FALSE(has_non_number(r.out + r.err)) << r.out.substr(0, 2000);
  }
}

namespace {

// The hidden temporary files of working files (".mono_left_fir.wav.XXXXXX") in dir.
std::vector<std::string> working_temporaries(const std::string& dir)
{
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // test for a prefix.
    if (name.rfind(".mono_", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace

TEST(program_reliability, a_run_ended_by_a_signal_removes_its_temporary_files)
{
  const std::string dir = scratch_dir("signals");
  // 40 s of sound keep the program busy long enough to be caught while it still writes.
  write_file(dir + "/long.wav", wav_bytes(2, 32000, stereo_signal(32000 * 40, 700.0, 6000.0, 8)));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Started without a shell in between, so that pid is the program's own: the signal reaches it
    // directly and waitpid gives its own end.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
      // the test process.
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout)) ::_exit(127);
      ::execl(KADMIRE_EXE, KADMIRE_EXE, "-i", "long.wav", "-c", "(90,90)", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Signal it once the prefilter is writing its working files.
    bool seen = false;
    // At most 20000 pauses of 500 microseconds, so about 10 s or a little more before the test
    // gives up.
    for (int tries = 0; tries < 20000 && !seen; ++tries) {
      for (const std::string& name : working_temporaries(dir)) seen = seen || name.find("_fir.wav.") != std::string::npos;
      if (!seen) ::usleep(500);
    }
    ASSERT_TRUE(seen) << "the prefilter's working files never appeared";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program must really die of the signal, so that its parent can see the cause; cleaning up
    // and then calling exit, even with 128 + sig, would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(working_temporaries(dir), std::vector<std::string>{});
  }
}
