// Entry point: one complete loudness analysis of one stereo input file, front to back, over
// the library's public face. The only place that prints the library's failures and ends the
// process.
#include "apps/kadmire/calibration.h"
#include "apps/kadmire/error_output.h"
#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "apps/kadmire/report.h"
#include "apps/kadmire/single_pass.h"
#include "apps/kadmire/verbose_run.h"
#include "kadmire/kadmire.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The fixed listing prints short-term levels of frames 400 to 599; the series are filled
// up to frame nframes - 2.
constexpr int fixed_listing_min_frames = 601;
// The layout the analysis takes: two channels of 16 bits at its rate.
constexpr int input_channels = 2;
constexpr int input_block_align = 4;

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A report that cannot be written (a full disk, a closed pipe) is a failure, never a silent
// truncation. It is said once.
bool report_failure_said = false;

void check_report_written()
{
  if (report_failure_said) throw run_end{1};
  if (const int error_number = flush_stdout()) {
    std::fprintf(stderr, "kadmire: cannot write the report: %s\n", std::strerror(error_number));
    report_failure_said = true;
    throw run_end{1};
  }
}

// Refuses, in the command line's words, an input that is not two channels of 16 bits at 32000 Hz.
void refuse_unless_analysable(const std::string& sig_file, const kadmire::wav_info& info)
{
  flush_stdout();
  if (info.channels != input_channels) {
    std::fprintf(stderr, "%s is not a STEREO WAV FILE", sig_file.c_str());
    if (info.channels == 1) std::fprintf(stderr, ", it is MONO");
    std::fprintf(stderr, "\n\n");
  } else if (info.sample_rate != kadmire::sample_rate_hz) {
    std::fprintf(stderr, "%s is sampled at %d Hz, not %d Hz\n\n", sig_file.c_str(), info.sample_rate,
                 kadmire::sample_rate_hz);
  } else if (info.block_align != input_block_align) {
    // The duration comes from the block align, the samples from 4 bytes per frame: any other
    // block align would analyse a part of the file as if it were the whole.
    std::fprintf(stderr, "%s: block align %d does not match 2 channels of 16 bits\n\n", sig_file.c_str(),
                 info.block_align);
  } else {
    return;
  }
  end_run(0);
}

// The refusals of the settings that need no input; false when the run ends here.
bool settings_accepted(const run_settings& s)
{
  if (s.end_given && static_cast<uint32_t>(s.end_time) < static_cast<uint32_t>(s.begin_time)) {
    flush_stdout();
    std::fprintf(stderr, "\nTime to start from (-b  begin_time) must be before the time to finish (-e  end_time)\n");
    return false;
  }
  // A negative end time would pass the unsigned comparison above and the analysis would
  // stop before its first frame, leaving every reported value uncomputed.
  if (s.end_given && s.end_time < 0) {
    flush_stdout();
    std::fprintf(stderr, "\nTime to finish (-e  end_time) must not be negative\n");
    return false;
  }
  // A range that is not a number would select no component (or every one) without a word.
  if (!std::isfinite(s.discard_db)) {
    std::printf("-x %s: the range below the maximum must be a finite number of dB, e.g. -x 60\n\n",
                s.discard_text.c_str());
    return false;
  }
  return true;
}

// The coefficient file of each channel filtered; false when one is not found.
bool locate_filters(run_settings& s, std::string fir_path[2])
{
  if (!s.do_fir[0]) return true;
  fir_filenames(s.firnames, s.fir_name, s.do_fir);
  for (int ch = 0; ch < 2; ++ch) {
    if (!s.do_fir[ch]) continue;
    // A bare name not in the current directory is taken from the program's data folder, so
    // that the default filters work wherever the program is run.
    fir_path[ch] = kadmire::locate_coefficient_file(s.fir_name[ch]);
    if (fir_path[ch].empty()) {
      std::printf(ch == 0 ? "Left channel FIR coefft file %s not found\n" : "right channel FIR coefft file %s not found\n",
                  s.fir_name[ch].c_str());
      return false;
    }
  }
  std::printf("\n\n");
  return true;
}

// A level the model cannot compute would print every loudness as NaN.
bool calibrations_computable(const int sig_calib[2])
{
  for (int ch = 0; ch < 2; ++ch) {
    if (!kadmire::calibration_computable(sig_calib[ch])) {
      std::printf("Calibration level %d dB of the %s channel is beyond what the model can compute: at most %d dB "
                  "(the loudest sinusoid air can carry is about 194 dB SPL)\n\n",
                  sig_calib[ch], ch == 0 ? "left" : "right", static_cast<int>(kadmire::max_calibration_db));
      return false;
    }
  }
  return true;
}

int run(int argc, char* argv[])
{
  verbose = 0;
  run_settings s = parse_command_line(argc, argv);
  if (!s.fir_given) {
    const std::string name(kadmire::default_prefilter_name);
    s.firnames = "(" + name + "," + name + ")";
    s.do_fir[0] = s.do_fir[1] = 1;
    if (verbose) std::printf("%s\n", s.firnames.c_str());
  }
  if (!s.sig_file_given) {
    std::fprintf(stderr, "------------------------------------------------------------\n");
    std::fprintf(stderr, "\n!!! minimum requirement is -i input_sig  (stereo WAV file)\n");
    std::fprintf(stderr, "\n------------------------------------------------------------\n");
    std::fflush(stderr);
    print_usage();
    return 0;
  }
  if (!s.fixed_listing) std::printf("\n%s %s\n", input_prefix.data(), s.sig_file.c_str());
  if (!settings_accepted(s)) return 0;
  if (verbose) print_time_constants();

  kadmire::wav_open_hooks hooks;
  hooks.notices = to_stdout;
  if (verbose) hooks.diagnostics = to_stdout;
  hooks.check_layout = [&s](const kadmire::wav_info& info) { refuse_unless_analysable(s.sig_file, info); };
  kadmire::wav_reader input(s.sig_file, hooks);
  const kadmire::wav_info& info = input.info();

  run_plan plan;
  if (!locate_filters(s, plan.fir_path)) return 0;
  settle_calibration(s.sig_file, s.calib_text, s.calib_given, plan.sig_calib);
  if (!calibrations_computable(plan.sig_calib)) return 0;

  if (verbose) std::printf("total_ms = %.1f\n", info.data_bytes / (info.block_align * 32.0));
  const std::optional<std::int32_t> end_ms = s.end_given ? std::optional<std::int32_t>(s.end_time) : std::nullopt;
  const kadmire::run_extent extent = kadmire::frames_asked(info.frames, end_ms);
  if (s.fixed_listing && extent.frames < fixed_listing_min_frames) {
    flush_stdout();
    std::fprintf(stderr, "\n-4 lists frames 400 to 599 and needs %d frames; %s gives %d "
                         "(at least 600 ms of input, and -e 600 or later)\n\n",
                 fixed_listing_min_frames, s.sig_file.c_str(), static_cast<int>(extent.frames));
    return 0;
  }
  plan.samples_needed = extent.samples;
  plan.channel_samples = info.frames;

  if (!s.fixed_listing) {
    std::printf("%s\n%s\n", levels_intro[0].data(), levels_intro[1].data());
  }
  if (verbose) {
    verbose_inputs v{{plan.fir_path[0], plan.fir_path[1]}, {plan.sig_calib[0], plan.sig_calib[1]},
                     extent.frames, extent.samples, info.frames, extent.samples <= info.frames};
    return run_verbose(s, v);
  }
  // The level pass walks the header again, and says its warnings again.
  for (const std::string& warning : input.warnings()) to_stdout(warning);
  return run_single_pass(s, input, plan);
}

}  // namespace

int main(int argc, char* argv[])
{
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (const run_end& end) {
    status = end.status;
  } catch (const kadmire::error& e) {
    flush_stdout();
    const error_output out = output_of(e.kind());
    std::fputs(e.what(), out.stream);
    status = out.status;
  }
  try {
    check_report_written();
  } catch (const run_end& end) {
    status = end.status;
  }
  return status;
}
