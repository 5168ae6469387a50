// Entry point: one complete loudness analysis of one stereo input file, front to back. The
// only place that prints the library's failures and ends the process.
#include "apps/kadmire/calibration.h"
#include "apps/kadmire/channel_split.h"
#include "apps/kadmire/error_output.h"
#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "apps/kadmire/report.h"
#include "apps/kadmire/working_file.h"
#include "prefilter/fir.h"
#include "kadmire/kadmire.h"
#include "levels/level_meter.h"
#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/block_schedule.h"
#include "model/temporal.h"
#include "support/parallel.h"
#include "dsp/vectors.h"
#include "wav/wav.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The fixed listing prints short-term levels of frames 400 to 599; the series are filled
// up to frame nframes - 2.
constexpr int fixed_listing_min_frames = 601;
// Sample frames read from a file per piece.
constexpr std::size_t piece_frames = 131072;

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Text for standard output as it comes: notices always, diagnostics in verbose mode.
message_sinks stdout_sinks()
{
  message_sinks sinks;
  sinks.notices = to_stdout;
  if (verbose) sinks.diagnostics = to_stdout;
  return sinks;
}

// A report that cannot be written (a full disk, a closed pipe) is a failure, never a silent
// truncation. It is said once.
bool report_failure_said = false;

[[noreturn]] void report_not_written(int error_number)
{
  std::fprintf(stderr, "kadmire: cannot write the report: %s\n", std::strerror(error_number));
  report_failure_said = true;
  throw run_end{1};
}

void check_report_written()
{
  if (report_failure_said) throw run_end{1};
  if (const int error_number = flush_stdout()) report_not_written(error_number);
}

// The split would truncate a working file before reading the input: an input that is one
// of them would be destroyed, so it is refused first.
void refuse_input_as_working_file(const std::string& sig_file)
{
  std::error_code ec;
  for (const char* name : {mono_names[0], mono_names[1], fir_names[0], fir_names[1]}) {
    if (std::filesystem::exists(name, ec) && std::filesystem::equivalent(sig_file, name, ec)) {
      flush_stdout();
      std::fprintf(stderr, "\n%s is the working file %s of this program, which the run overwrites;\n"
                           "copy or rename the input first\n\n", sig_file.c_str(), name);
      end_run(0);
    }
  }
}

// Reads up to max_samples 16-bit samples from a channel file; the count read.
std::size_t read_channel(std::FILE* in, std::vector<int16_t>& out, std::size_t max_samples,
                         std::vector<unsigned char>& bytes)
{
  bytes.resize(2 * max_samples);
  const std::size_t got = std::fread(bytes.data(), 2, max_samples, in);
  out.resize(got);
  for (std::size_t i = 0; i < got; ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return got;
}

// The peak, RMS and active level of both channels, from the input file read in pieces.
void report_levels(const run_settings& s, const int sig_calib[2])
{
  file_handle stream;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(s.sig_file, stream, file_length, data_bytes, format, stdout_sinks());
  channel_level_meter meters[2] = {channel_level_meter(static_cast<int>(format.sample_rate)),
                                   channel_level_meter(static_cast<int>(format.sample_rate))};
  // The walk has checked that the data chunk lies within the file; a read that still comes
  // up short (the file changed under us) ends the measure there.
  std::vector<int16_t> samples;
  std::vector<unsigned char> bytes;
  std::size_t left = data_bytes / 4 * 2;
  while (left > 0) {
    const std::size_t got = read_channel(stream.get(), samples, std::min(left, 2 * piece_frames), bytes);
    if (got == 0) break;
    left -= got;
    const std::size_t whole = got / 2 * 2;
    for (int ch = 0; ch < 2; ++ch) meters[ch].add(std::span<const int16_t>(samples.data() + ch, whole - ch), 2);
  }
  if (s.fixed_listing) return;
  std::array<kadmire::channel_levels, 2> levels;
  for (int ch = 0; ch < 2; ++ch) {
    const measured_levels l = meters[ch].levels();
    levels[static_cast<std::size_t>(ch)] = {l.peak_db, l.rms_db, l.active_db, l.activity_percent};
  }
  print_signal_levels(levels, sig_calib);
}

// Verbose mode: each channel analysed whole by the plain model, left then right, so that its
// lines keep their order; memory grows with the input here only.
void analyse_verbose(working_file* current[2], const int sig_calib[2], const run_settings& s,
                     const run_frames& frames, int ch, dmatrix sp_loud[2])
{
  std::vector<int16_t> samples;
  std::vector<unsigned char> bytes;
  std::fseek(current[ch]->get(), 44, SEEK_SET);
  std::vector<int16_t> whole;
  while (read_channel(current[ch]->get(), samples, piece_frames, bytes) > 0)
    whole.insert(whole.end(), samples.begin(), samples.end());
  analyse_channel_reference(ch, current[ch]->name(), whole, static_cast<double>(sig_calib[ch]), 1.0, s.discard_db,
                            s.end_time, s.end_given, frames.nframes, sp_loud[ch], to_stdout);
}

int run(int argc, char* argv[])
{
  verbose = 0;
  run_settings s = parse_command_line(argc, argv);

  if (!s.fir_given) {
    s.firnames = "(df.32k,df.32k)";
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
  if (!s.fixed_listing) std::printf("\nINPUT SIGNAL FILE: %s\n", s.sig_file.c_str());
  if (s.end_given && static_cast<uint32_t>(s.end_time) < static_cast<uint32_t>(s.begin_time)) {
    flush_stdout();
    std::fprintf(stderr, "\nTime to start from (-b  begin_time) must be before the time to finish (-e  end_time)\n");
    return 0;
  }
  // A negative end time would pass the unsigned comparison above and the analysis would
  // stop before its first frame, leaving every reported value uncomputed.
  if (s.end_given && s.end_time < 0) {
    flush_stdout();
    std::fprintf(stderr, "\nTime to finish (-e  end_time) must not be negative\n");
    return 0;
  }
  // A range that is not a number would select no component (or every one) without a word.
  if (!std::isfinite(s.discard_db)) {
    std::printf("-x %s: the range below the maximum must be a finite number of dB, e.g. -x 60\n\n",
                s.discard_text.c_str());
    return 0;
  }
  if (verbose) std::printf("%s", time_constants_text().c_str());

  file_handle input;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(s.sig_file, input, file_length, data_bytes, format, stdout_sinks());
  if (format.nchans != 2) {
    flush_stdout();
    std::fprintf(stderr, "%s is not a STEREO WAV FILE", s.sig_file.c_str());
    if (format.nchans == 1) std::fprintf(stderr, ", it is MONO");
    std::fprintf(stderr, "\n\n");
    return 0;
  }
  if (format.sample_rate != 32000) {
    flush_stdout();
    std::fprintf(stderr, "%s is sampled at %d Hz, not 32000 Hz\n\n", s.sig_file.c_str(),
                 static_cast<int>(format.sample_rate));
    return 0;
  }
  // The duration comes from the block align, the samples from 4 bytes per frame: any other
  // block align would analyse a part of the file as if it were the whole.
  if (format.block_align != 4) {
    flush_stdout();
    std::fprintf(stderr, "%s: block align %d does not match 2 channels of 16 bits\n\n", s.sig_file.c_str(),
                 static_cast<int>(format.block_align));
    return 0;
  }

  std::string fir_path[2];
  if (s.do_fir[0]) {
    fir_filenames(s.firnames, s.fir_name, s.do_fir);
    for (int ch = 0; ch < 2; ++ch) {
      if (!s.do_fir[ch]) continue;
      // A bare name not in the current directory is taken from the program's data folder,
      // so that the default filters work wherever the program is run.
      fir_path[ch] = locate_coefficient_file(s.fir_name[ch]);
      if (fir_path[ch].empty()) {
        std::printf(ch == 0 ? "Left channel FIR coefft file %s not found\n"
                            : "right channel FIR coefft file %s not found\n",
                    s.fir_name[ch].c_str());
        return 0;
      }
    }
    std::printf("\n\n");
  }

  int sig_calib[2] = {0, 0};
  settle_calibration(s.sig_file, s.calib_text, s.calib_given, sig_calib);
  // Beyond this the spectral intensities overflow and every loudness would print as NaN.
  for (int ch = 0; ch < 2; ++ch) {
    if (sig_calib[ch] > kadmire::max_calibration_db) {
      std::printf("Calibration level %d dB of the %s channel is beyond what the model can compute: at most %d dB "
                  "(the loudest sinusoid air can carry is about 194 dB SPL)\n\n",
                  sig_calib[ch], ch == 0 ? "left" : "right", static_cast<int>(kadmire::max_calibration_db));
      return 0;
    }
  }

  const double total_ms = data_bytes / (format.block_align * 32.0);
  if (verbose) std::printf("total_ms = %.1f\n", total_ms);
  const run_frames frames = frames_of_run(total_ms, s.end_time, s.end_given != 0);
  if (s.fixed_listing && frames.nframes < fixed_listing_min_frames) {
    flush_stdout();
    std::fprintf(stderr, "\n-4 lists frames 400 to 599 and needs %d frames; %s gives %d "
                         "(at least 600 ms of input, and -e 600 or later)\n\n",
                 fixed_listing_min_frames, s.sig_file.c_str(), static_cast<int>(frames.nframes));
    return 0;
  }
  const std::size_t channel_samples = data_bytes / 4;
  const bool long_enough = frames.nsamples <= static_cast<int64_t>(channel_samples);

  if (!s.fixed_listing) {
    std::printf("The following levels are relative to a full scale sinusoid and do not\n"
                "take any account of the channel calibration levels\n");
  }
  report_levels(s, sig_calib);

  refuse_input_as_working_file(s.sig_file);
  working_file mono[2];
  split_channels(input.get(), format, data_bytes, mono);
  input.reset();

  const int threads = usable_processors();
  WavFormat channel_format = format;
  channel_format.nchans = 1;
  channel_format.data_bytes = static_cast<uint32_t>(channel_samples * 2);
  working_file filtered[2];
  working_file* current[2] = {&mono[0], &mono[1]};
  // Verbose mode keeps each channel's matrix; a file too short for its frames ends in the
  // length check before any is made (an -e far beyond it would ask for absurd memory).
  dmatrix sp_loud[2];
  const auto filter_channel = [&](int ch, int filter_threads, const message_sinks& sinks) {
    std::fseek(mono[ch].get(), 44, SEEK_SET);
    working_file& out = filtered[ch];
    return fir_sub(
        mono_names[ch], mono[ch].get(), fir_names[ch],
        [&out, ch]() -> std::FILE* { return out.create(fir_names[ch]) ? out.get() : nullptr; }, fir_path[ch],
        channel_format, filter_threads, sinks);
  };
  const auto announce_filter = [&](int ch) {
    std::printf(ch == 0 ? "FIR filtering left  channel using %s coeffts\n" : "FIR filtering right channel using %s coeffts\n",
                s.fir_name[ch].c_str());
  };
  const auto finish_filter = [&](int ch, const clip_record& clips) {
    if (!filtered[ch].commit()) fir_quit(kadmire::error_kind::output_failure, " Error in CLOSING mono output data", "");
    std::printf("%s", clip_report(clips).c_str());
    current[ch] = &filtered[ch];
  };
  // The filter's sums are split among threads only within a block, and its thread team waits
  // at two barriers per block: the two channels filter faster side by side, on half the
  // processors each, where the processors halve evenly or are many (an odd few would leave one
  // channel waiting for the other). Their lines are then printed as a run one channel after
  // the other prints them: each channel's announcement, then its failure or its clipping.
  // Verbose mode, whose lines follow the filtering, and a run that ends after the left channel
  // (a file shorter than -e asks for) filter one channel after the other.
  const bool halves = threads >= 2 && (threads % 2 == 0 || threads >= 8);
  const bool side_by_side = !verbose && long_enough && s.do_fir[0] && s.do_fir[1] && halves;
  if (side_by_side) {
    clip_record clips[2];
    std::exception_ptr failure[2];
    std::string notices[2];
    run_on_threads(2, [&](int ch) {
      message_sinks sinks;
      sinks.notices = [&notices, ch](std::string_view text) { notices[ch] += text; };
      try {
        clips[ch] = filter_channel(ch, ch == 0 ? (threads + 1) / 2 : threads / 2, sinks);
      } catch (...) {
        failure[ch] = std::current_exception();
      }
    });
    for (int ch = 0; ch < 2; ++ch) {
      announce_filter(ch);
      std::printf("%s", notices[ch].c_str());
      if (failure[ch]) std::rethrow_exception(failure[ch]);
      finish_filter(ch, clips[ch]);
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (s.do_fir[ch] && !side_by_side) {
      announce_filter(ch);
      finish_filter(ch, filter_channel(ch, threads, stdout_sinks()));
    }
    if (verbose) std::printf("sig_start %1d = %d\n", ch, 44);
    if (!long_enough) {
      flush_stdout();
      std::fprintf(stderr, "End of file found, fread sigraw[%1d], retval = %ld instead of %ld\n", ch,
                   static_cast<long>(channel_samples), static_cast<long>(frames.nsamples));
      return 1;
    }
    if (verbose) {
      std::printf("\n\nSAVED WAVEFORM, channel_no = %1d\n\n", ch);
      std::printf("Calibration of sig file channel %1d is %d\n", ch, sig_calib[ch]);
      std::printf("calib_scale = %.3f = %.1f dB\n", 1.0, 20.0 * std::log10(1.0));
      if (ch == 0) {
        sp_loud[0] = matrix(1, 156, 1, frames.nframes);
        sp_loud[1] = matrix(1, 156, 1, frames.nframes);
      }
      analyse_verbose(current, sig_calib, s, frames, ch, sp_loud);
    }
  }

  report_printer report(s.begin_time, s.fixed_listing);
  if (verbose) {
    binaural_work work = allocate_binaural_work();
    time_series ts = allocate_time_series(static_cast<int>(frames.nframes));
    binaural_inhibition(sp_loud[0], sp_loud[1], static_cast<int>(frames.nframes), work, ts);
    temporal_integration(static_cast<int>(frames.nframes), ts);
    add_time_series(report, ts, frames.nframes);
  } else {
    // Both channels stream through the analysis side by side, from the working files this run
    // wrote and holds open; frames are printed as they complete.
    kadmire::settings settings;
    settings.calibration_db = {static_cast<double>(sig_calib[0]), static_cast<double>(sig_calib[1])};
    settings.discard_db = s.discard_db;
    if (s.end_given) settings.end_ms = s.end_time;
    settings.threads = threads;
    kadmire::loudness_stream stream(settings);
    std::vector<int16_t> piece[2];
    std::vector<unsigned char> bytes;
    std::vector<int16_t> both;
    for (int ch = 0; ch < 2; ++ch) std::fseek(current[ch]->get(), 44, SEEK_SET);
    const auto print = [&](const kadmire::frame_batch& batch) {
      for (const kadmire::frame& f : batch.frames) report.add(f);
      check_report_written();
    };
    for (std::size_t done = 0; done < channel_samples;) {
      const std::size_t want = std::min(piece_frames, channel_samples - done);
      for (int ch = 0; ch < 2; ++ch) {
        if (read_channel(current[ch]->get(), piece[ch], want, bytes) != want) {
          flush_stdout();
          std::fprintf(stderr, "\nsig file %s read error (ferror)\n", current[ch]->name().c_str());
          return 1;
        }
      }
      both.resize(2 * want);
      for (std::size_t i = 0; i < want; ++i) {
        both[2 * i] = piece[0][i];
        both[2 * i + 1] = piece[1][i];
      }
      print(stream.add(both));
      done += want;
    }
    kadmire::stream_end end = stream.finish();
    print(end.rest);
  }
  report.finish();
  return 0;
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
