// The option parser, the usage text and the bracketed -c and -F arguments.
#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "kadmire/kadmire.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const char* const option_string = "i:Ivb:e:N:c:x:F:4";

// Runs get_option from a fresh state over args (argv[0] added) and returns the letters
// and arguments it gave, as "i=a.wav", "v", "?", ...
std::vector<std::string> parse(std::vector<std::string> args, int* final_index = nullptr)
{
  // Must happen before the pointers are taken, because inserting moves the strings and would leave
  // argv pointing at old storage. args is this function's own copy, so the caller's list is
  // untouched.
  args.insert(args.begin(), "kadmire");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // argv ends with a null pointer as in main, and the count passed below leaves it out.
  argv.push_back(nullptr);
  // The parser keeps its position in globals, so without this reset a second parse would go on
  // from where the last one stopped. Index 1 steps over the program name.
  opt_index = 1;
  opt_next = nullptr;
  opt_arg = nullptr;
  opt_err = 0;
  std::vector<std::string> seen;
  int c;
  while ((c = get_option(static_cast<int>(args.size()), argv.data(), option_string)) != -1) {
    std::string item(1, static_cast<char>(c));
    // A letter without an argument must come back bare. After "-e 200" the list expects "v", not
    // "v=200", so get_option has to clear opt_arg between options.
    if (opt_arg) item.append("=").append(opt_arg);
    seen.push_back(item);
    // Stops at the first error, so "?" can only be the last item of a list.
    if (c == '?') break;
  }
  // Gives the caller the index of the first argument not taken as an option.
  if (final_index) *final_index = opt_index;
  opt_err = 1;
  return seen;
}

using list = std::vector<std::string>;

}  // namespace

TEST(get_option, grouping_and_attached_arguments)
{
  EXPECT_EQ(parse({"-4v", "-i", "a.wav"}), (list{"4", "v", "i=a.wav"}));
  EXPECT_EQ(parse({"-ia.wav"}), (list{"i=a.wav"}));
  EXPECT_EQ(parse({"-b100", "-e", "200", "-v4"}), (list{"b=100", "e=200", "v", "4"}));
  // An option that takes an argument ends its group.
  EXPECT_EQ(parse({"-vb", "5", "-4"}), (list{"v", "b=5", "4"}));
}

TEST(get_option, end_of_options)
{
  int index = 0;
  // The first argument that is not an option ends the parse, so the -i after x.wav is not read and
  // the index stays at 1.
  EXPECT_EQ(parse({"x.wav", "-i", "y.wav"}, &index), list{});
  EXPECT_EQ(index, 1);
  // "--" is stepped over as well as ending the options: with the program name at 0 and -v at 1, it
  // is at 2 and the index ends at 3.
  EXPECT_EQ(parse({"-v", "--", "-4"}, &index), list{"v"});
  EXPECT_EQ(index, 3);
  // A lone "-" is treated the same way, unlike POSIX getopt, which leaves the index on it.
  EXPECT_EQ(parse({"-v", "-", "-4"}, &index), list{"v"});
  EXPECT_EQ(index, 3);
}

TEST(get_option, errors)
{
  EXPECT_EQ(parse({"-z"}), list{"?"});
  // ':' occurs in the option string as a marker, so a plain search for the letter would accept it
  // as an option.
  EXPECT_EQ(parse({"-:"}), list{"?"});
  EXPECT_EQ(parse({"-v", "-i"}), (list{"v", "?"}));
}

TEST(parse_leading_int, decimal_prefix_rules)
{
  // Leading blanks are skipped, a sign is accepted and reading stops at the first character that
  // is not a digit.
  EXPECT_EQ(kadmire::parse_leading_int("  -12abc", 0), -12);
  EXPECT_EQ(kadmire::parse_leading_int("+7", 0), 7);
  EXPECT_EQ(kadmire::parse_leading_int("abc", 0), 0);
  // Values beyond the range of int are held at its limits instead of wrapping.
  EXPECT_EQ(kadmire::parse_leading_int("99999999999", 0), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
  // direct int literal.
  EXPECT_EQ(kadmire::parse_leading_int("-99999999999", 0), -2147483647 - 1);
}

TEST(fir_filenames, splits_names_and_clears_none)
{
  std::string names[2];
  int do_fir[2] = {1, 1};
  fir_filenames("(df.32k,ff.32k)", names, do_fir);
  EXPECT_EQ(names[0], "df.32k");
  EXPECT_EQ(names[1], "ff.32k");
  EXPECT_EQ(do_fir[0], 1);
  EXPECT_EQ(do_fir[1], 1);
  // The name "none" clears the flag of its own channel; the other one keeps the 1 it came in with.
  fir_filenames("(none,ff.32k)", names, do_fir);
  EXPECT_EQ(do_fir[0], 0);
  EXPECT_EQ(do_fir[1], 1);
  // A stray ',' before the '(' does not make a negative-length name.
  int flags[2] = {1, 1};
  fir_filenames(",x(a,b)", names, flags);
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[1], "b");
}

// The program's command-line refusals, run as a user would.
struct cli_case {
  // Becomes part of the scratch directory name and of the test name, so it must be unique and made
  // of letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string out;  // exact standard output, or a part of it when partial
  std::string err;  // exact standard error
  int status;
  bool partial_out;
};

KADMIRE_PRINT_CASE_NAME(cli_case)

class command_line : public ::testing::TestWithParam<cli_case> {};

TEST_P(command_line, message_stream_and_status)
{
  const cli_case& c = GetParam();
  const run_result r = run_kadmire(c.args, scratch_dir(std::string("cli_") + c.name));
  EXPECT_EQ(r.status, c.status);
  // Only standard output may be matched in part; standard error is compared whole.
  if (c.partial_out) EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  else EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Goes to standard output both when asked for with -I and when -i is missing, and is compared to
// the byte.
const std::string usage_text =
    "KADMIRE -i sig_file  ..... \n\n"
    "-i sig_file: A 16-bit WAV stereo signal file sampled at 32k is expected\n"
    "-x dB: by default all spectral components more than 60-dB below the maximum are\n"
    "       discarded before calc. the excitation pattern. Change with e.g.  -x 80.0\n\n"
    "-c (xx,yy)   set left channel signal calibration to xx dB, right channel yy dB\n\n"
    "-F (xxx,yyy) fir coefft files xxx for left channel, yyy for right channel\n"
    "             eg. -F (ff.32k,ff.32k)\n"
    "             NOTE: the default is diffuse field filtering for both channels\n"
    "-b: beginning time in ms from which the loudness is to be estimated\n"
    "-e: end time in ms to which the loudness is to be estimated\n"
    "-v: turns on verbose mode\n"
    "-I: gives this information\n"
    "\n"
    "to set the left channel calibration to 100 dB and the right channel to 90 dB, use:\n"
    "KADMIRE -i 1k2.wav -c (100,90) > 1k2.out\n\n"
    "to prefilter both channels using different coefficient files :\n"
    "df.32k for the left channel and ff.32k for the right channel\n"
    "with the left channel calibration at 100 dB and the right channel at 90 dB,\n"
    "sending the output to file 1k2.out, use:\n\n"
    "KADMIRE -i 1k2.wav -F (df.32k,ff.32k) -c (100,90) > 1k2.out\n\n";

// Goes to standard error, next to the usage text on standard output.
const std::string missing_i =
    "------------------------------------------------------------\n"
    "\n!!! minimum requirement is -i input_sig  (stereo WAV file)\n"
    "\n------------------------------------------------------------\n";

// This is the form perror gives for EINVAL, here after the option letter has been named on
// standard output.
const std::string invalid = "get command line option: Invalid argument\n";

// Only errors in the options themselves end with status 1; usage and refused time ranges end with
// 0. No a.wav is written by the test, so the time checks must come before the signal file is
// opened. A begin of -5 is refused together with an end of 100, although it is the earlier of the
// two. -I stops the parse at once, so the bad -z after it is not reported.
INSTANTIATE_TEST_SUITE_P(
    table, command_line,
    ::testing::Values(
        cli_case{"usage_on_I", {"-I"}, usage_text, "", 0, false},
        cli_case{"I_ends_at_once", {"-I", "-z"}, usage_text, "", 0, false},
        cli_case{"no_i", {"-4"}, usage_text, missing_i, 0, false},
        cli_case{"no_i_verbose_names_default_filters", {"-v"}, "(df.32k,df.32k)\n" + usage_text, missing_i, 0, false},
        cli_case{"no_options", {}, usage_text, missing_i, 0, false},
        cli_case{"file_before_options", {"x.wav", "-i", "y.wav"}, usage_text, missing_i, 0, false},
        cli_case{"unknown_letter", {"-z"}, "unknown file option -z\n", invalid, 1, false},
        cli_case{"colon_letter", {"-v:"}, "unknown file option -v:\n", invalid, 1, false},
        cli_case{"missing_argument", {"-i"}, "unknown file option -i\n", invalid, 1, false},
        cli_case{"missing_argument_of_e", {"-ia.wav", "-e"}, "unknown file option -e\n", invalid, 1, false},
        cli_case{"end_before_begin", {"-i", "a.wav", "-b", "10", "-e", "5"}, "\nINPUT SIGNAL FILE: a.wav\n",
                 "\nTime to start from (-b  begin_time) must be before the time to finish (-e  end_time)\n", 0, false},
        cli_case{"negative_begin_with_end", {"-i", "a.wav", "-b", "-5", "-e", "100"}, "\nINPUT SIGNAL FILE: a.wav\n",
                 "\nTime to start from (-b  begin_time) must be before the time to finish (-e  end_time)\n", 0, false},
        cli_case{"negative_end", {"-i", "a.wav", "-e", "-5"}, "\nINPUT SIGNAL FILE: a.wav\n",
                 "\nTime to finish (-e  end_time) must not be negative\n", 0, false}),
    [](const ::testing::TestParamInfo<cli_case>& info) { return std::string(info.param.name); });
