// The command line: option parser, usage text and the two bracketed arguments.
#include "apps/kadmire/options.h"

#include "apps/kadmire/globals.h"
#include "kadmire/kadmire.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the command line into a run_settings and checks the bracketed -c and -F texts.
// parse_command_line calls get_option until it returns -1, and get_option keeps its place between
// calls in the opt_ globals, so one pass consumes them and a second would continue from where the
// first stopped. The bracketed texts are only stored by the loop; check_calib_syntax and
// fir_filenames work on them separately.
int opt_index = 1;
const char* opt_next = nullptr;
// Points into argv, not at a copy, and is overwritten or cleared by the next get_option call.
const char* opt_arg = nullptr;
int opt_err = 1;
char opt_switch = '-';

namespace {

int end_of_options()
{
  opt_next = nullptr;
  opt_arg = nullptr;
  return -1;
}

// Clearing opt_err silences only the printed line; errno and the '?' result stay the same.
int bad_option()
{
  opt_arg = nullptr;
  errno = EINVAL;
  if (opt_err) std::fprintf(stderr, "get command line option: %s\n", std::strerror(EINVAL));
  return '?';
}

}  // namespace

// Walks one letter per call. In "-4vb 10" the first two calls return '4' and 'v' with opt_index
// still on the group; the third returns 'b' with opt_arg "10" and moves opt_index past both
// arguments.
int get_option(int argc, char* const argv[], const char* option_string)
{
  if (opt_index >= argc) return end_of_options();
  if (opt_next == nullptr) {
    const char* arg = argv[opt_index];
    // opt_index stays on this argument, so the first one without the switch character ends the
    // options unread.
    if (arg == nullptr || arg[0] != opt_switch) return end_of_options();
    // Only the first two characters are tested, so "--" and any longer text starting with it are
    // skipped and end the options.
    if (arg[1] == opt_switch) {
      ++opt_index;
      return end_of_options();
    }
    opt_next = arg + 1;
  }
  const char letter = *opt_next;
  if (letter == '\0') {  // the switch character alone
    ++opt_index;
    return end_of_options();
  }
  ++opt_next;
  // A ':' is the argument marker in option_string, so strchr would wrongly find it as a letter.
  const char* entry = (letter == ':') ? nullptr : std::strchr(option_string, letter);
  if (entry == nullptr) return bad_option();
  // The argument is the rest of the group if there is any, else the whole next element: "-x80" and
  // "-x 80" both give "80". The next element is taken even when it begins with the switch
  // character, so "-b -5" gives "-5".
  if (entry[1] == ':') {
    ++opt_index;
    if (*opt_next != '\0') {
      opt_arg = opt_next;
    } else if (opt_index < argc) {
      opt_arg = argv[opt_index];
      ++opt_index;
    } else {
      opt_next = nullptr;
      return bad_option();
    }
    opt_next = nullptr;
    return letter;
  }
  if (*opt_next == '\0') {
    opt_next = nullptr;
    ++opt_index;
  }
  opt_arg = nullptr;
  return letter;
}

void print_usage()
{
  std::printf("KADMIRE -i sig_file  ..... \n\n");
  std::printf("-i sig_file: A 16-bit WAV stereo signal file sampled at 32k is expected\n");
  std::printf("-x dB: by default all spectral components more than 60-dB below the maximum are\n");
  std::printf("       discarded before calc. the excitation pattern. Change with e.g.  -x 80.0\n\n");
  std::printf("-c (xx,yy)   set left channel signal calibration to xx dB, right channel yy dB\n\n");
  std::printf("-F (xxx,yyy) fir coefft files xxx for left channel, yyy for right channel\n");
  std::printf("             eg. -F (ff.32k,ff.32k)\n");
  std::printf("             NOTE: the default is diffuse field filtering for both channels\n");
  std::printf("-b: beginning time in ms from which the loudness is to be estimated\n");
  std::printf("-e: end time in ms to which the loudness is to be estimated\n");
  std::printf("-v: turns on verbose mode\n");
  std::printf("-I: gives this information\n");
  std::printf("\n");
  std::printf("to set the left channel calibration to 100 dB and the right channel to 90 dB, use:\n");
  std::printf("KADMIRE -i 1k2.wav -c (100,90) > 1k2.out\n\n");
  std::printf("to prefilter both channels using different coefficient files :\n");
  std::printf("df.32k for the left channel and ff.32k for the right channel\n");
  std::printf("with the left channel calibration at 100 dB and the right channel at 90 dB,\n");
  std::printf("sending the output to file 1k2.out, use:\n\n");
  std::printf("KADMIRE -i 1k2.wav -F (df.32k,ff.32k) -c (100,90) > 1k2.out\n\n");
}

void check_calib_syntax(const std::string& text)
{
  if (text.find('(') == std::string::npos || text.find(',') == std::string::npos ||
      text.find(')') == std::string::npos) {
    std::printf("use -c (xx,yy)    e.g.    -c (85,90)    N.B. no spaces in (xx,yy)\n\n");
    end_run(0);
  }
}

// Any c other than '(' and ',' gets the "must end with" wording.
void fir_names_syntax_message(char c)
{
  if (c == '(') std::printf("Command line FIR file names must start with '%c'\n\n", c);
  else if (c == ',') std::printf("Command line FIR file names must be comma separated '%c'\n\n", c);
  else std::printf("Command line FIR file names must end with '%c'\n\n", c);
  std::printf("eg   -F (xxx,yyy)\n\n");
}

void fir_filenames(const std::string& firnames, std::string fir_name[2], int do_fir[2])
{
  if (verbose) std::printf("in fir_filenames:  firnames is %s\n", firnames.c_str());
  // Each delimiter is looked for after the one before it, so that the two names are always
  // the texts between them, even when a stray ',' or ')' stands before the '('.
  const std::size_t open = firnames.find('(');
  if (open == std::string::npos) {
    fir_names_syntax_message('(');
    end_run(0);
  }
  const std::size_t comma = firnames.find(',', open + 1);
  if (comma == std::string::npos) {
    fir_names_syntax_message(',');
    end_run(0);
  }
  const std::size_t close = firnames.find(')', comma + 1);
  if (close == std::string::npos) {
    fir_names_syntax_message(')');
    end_run(0);
  }
  // For "(df.32k,ff.32k)" the delimiters are at 0, 7 and 14, so both names are 6 characters long,
  // starting at 1 and 8. Spaces are kept.
  fir_name[0] = firnames.substr(open + 1, comma - open - 1);
  fir_name[1] = firnames.substr(comma + 1, close - comma - 1);
  if (verbose) std::printf("in fir_filenames:  firnames is %s\n", firnames.c_str());
  for (int ch = 0; ch < 2; ++ch) {
    // Needs an exact match; for other names the flag is left as the caller set it.
    if (fir_name[ch] == "none") do_fir[ch] = 0;
  }
}

run_settings parse_command_line(int argc, char* const argv[])
{
  run_settings s;
  int letter;
  while ((letter = get_option(argc, argv, "i:Ivb:e:N:c:x:F:4")) != -1) {
    switch (letter) {
      case 'i':
        s.sig_file = opt_arg;
        s.sig_file_given = 1;
        break;
      case 'I':
        print_usage();
        // No break follows: if end_run came back, control would fall into the -v case.
        end_run(0);
      case 'v':
        verbose = 1;
        break;
      case 'b':
        s.begin_time = kadmire::parse_leading_int(opt_arg);
        break;
      case 'e':
        s.end_time = kadmire::parse_leading_int(opt_arg);
        s.end_given = 1;
        break;
      // Accepted with its argument, which is dropped; without this case -N would reach the default
      // and end the run.
      case 'N':
        break;
      case 'c':
        s.calib_text = opt_arg;
        s.calib_given = 1;
        break;
      case 'x':
        // strtod gives 0.0 for text that does not start with a number, while discard_text keeps
        // the text as typed.
        s.discard_db = std::strtod(opt_arg, nullptr);
        s.discard_text = opt_arg;
        break;
      case 'F':
        s.firnames = opt_arg;
        s.fir_given = 1;
        s.do_fir[0] = s.do_fir[1] = 1;
        break;
      case '4':
        s.fixed_listing = 1;
        break;
      // For an unknown letter opt_index has not moved, so the whole group is named: "-vq" prints
      // "-vq", not just 'q'.
      default:
        // After a missing argument at the end of the line there is no argument at
        // opt_index: name the option that lacks it instead.
        std::printf("unknown file option %s\n", opt_index < argc ? argv[opt_index] : argv[argc - 1]);
        end_run(1);
    }
  }
  return s;
}
