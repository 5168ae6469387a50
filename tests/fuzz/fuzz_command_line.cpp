// Fuzz target: the command line (arguments separated by NUL bytes; the last piece is what
// the console answers) through the option parser, the coefficient-name split and the
// calibration step with its file-name tag and console prompt.
#include "apps/kadmire/calibration.h"
#include "apps/kadmire/options.h"
#include "tests/fuzz/fuzz_harness.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
  fuzzed_command command = split_command({data, size});
  write_input("answers", reinterpret_cast<const uint8_t*>(command.answers.data()), command.answers.size());
  if (!std::freopen("answers", "r", stdin)) std::abort();

  try {
    run_settings s = parse_as_program(command.args);
    if (!s.fir_given) s.firnames = "(df.32k,df.32k)";
    if (s.do_fir[0]) fir_filenames(s.firnames, s.fir_name, s.do_fir);
    int sig_calib[2] = {0, 0};
    settle_calibration(s.sig_file, s.calib_text, s.calib_given, sig_calib);
  } catch (const kadmire::error&) {
  } catch (const run_end&) {
  }
  return 0;
}
