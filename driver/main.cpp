// Entry point: one complete loudness analysis of one stereo input file, front to back.
#include "driver/calibration.h"
#include "driver/channel_split.h"
#include "driver/globals.h"
#include "driver/options.h"
#include "driver/report.h"
#include "fir/fir.h"
#include "levels/levels.h"
#include "loudness/analyse_channel.h"
#include "loudness/binaural.h"
#include "loudness/temporal.h"
#include "numeric/vectors.h"
#include "wav/wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The fixed listing prints short-term levels of frames 400 to 599; the series are filled
// up to frame nframes - 2.
constexpr int fixed_listing_min_frames = 601;

// The split would truncate a working file before reading the input: an input that is one
// of them would be destroyed, so it is refused first.
void refuse_input_as_working_file(const std::string& sig_file)
{
  std::error_code ec;
  for (const char* name : {mono_names[0], mono_names[1], fir_names[0], fir_names[1]}) {
    // equivalent compares the files themselves, not their spelling, so ./mono_left.wav or a link
    // to it is caught too. With the error_code overloads a failing lookup does not throw and
    // counts as no match.
    if (std::filesystem::exists(name, ec) && std::filesystem::equivalent(sig_file, name, ec)) {
      std::fprintf(stderr, "\n%s is the working file %s of this program, which the run overwrites;\n"
                           "copy or rename the input first\n\n", sig_file.c_str(), name);
      end_run(0);
    }
  }
}

}  // namespace

// Checks the options and headers and locates the filter files before anything is written, so a
// refusal up to there leaves the working files untouched. Then it counts frames, measures levels,
// splits the input, filters and analyses each channel, and combines both for the report. Refused
// options or input return 0; a short read of a channel's samples returns 1.
int main(int argc, char* argv[])
{
  binaural_work work = allocate_binaural_work();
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
  // Compared as unsigned, a negative begin time becomes a huge number, so -b -5 with -e 10 is
  // refused here as well.
  if (s.end_given && static_cast<uint32_t>(s.end_time) < static_cast<uint32_t>(s.begin_time)) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nTime to start from (-b  begin_time) must be before the time to finish (-e  end_time)\n");
    return 0;
  }
  // A negative end time would pass the unsigned comparison above and the analysis would
  // stop before its first frame, leaving every reported value uncomputed.
  if (s.end_given && s.end_time < 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nTime to finish (-e  end_time) must not be negative\n");
    return 0;
  }
  if (verbose) print_time_constants();

  file_handle input;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  // input stays open at the first data sample, where split_channels starts reading; nothing in
  // between may move or close it.
  read_headers(s.sig_file, input, file_length, data_bytes, format);
  if (format.nchans != 2) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s is not a STEREO WAV FILE", s.sig_file.c_str());
    if (format.nchans == 1) std::fprintf(stderr, ", it is MONO");
    std::fprintf(stderr, "\n\n");
    return 0;
  }
  // The frame arithmetic below takes 32 samples per channel as one millisecond, which holds only
  // at this rate.
  if (format.sample_rate != 32000) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s is sampled at %d Hz, not 32000 Hz\n\n", s.sig_file.c_str(),
                 static_cast<int>(format.sample_rate));
    return 0;
  }

  std::string fir_path[2];
  // do_fir[0] stands for the whole option here; once fir_filenames has been given the flags, each
  // channel's own flag decides.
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

  // 32 sample frames last 1 ms: with a block_align of 4, 128000 data bytes make 1000.0 ms.
  const double total_ms = data_bytes / (format.block_align * 32.0);
  if (verbose) std::printf("total_ms = %.1f\n", total_ms);
  const int64_t whole_ms = static_cast<int64_t>(std::trunc(total_ms));
  int32_t last_ms = s.end_given ? s.end_time : static_cast<int32_t>(std::trunc(total_ms - 1.0));
  // Limits -e to the last whole millisecond: with 1000 ms of input, -e 5000 becomes 999. The
  // comparison is unsigned, so for a file shorter than 1 ms the limit of -1 becomes the largest
  // value and an -e is left as given; it then asks for more samples than the file holds.
  if (static_cast<uint32_t>(last_ms) > static_cast<uint32_t>(whole_ms - 1)) last_ms = static_cast<int32_t>(whole_ms - 1);
  const int64_t nsamples = (static_cast<int64_t>(last_ms) + 1) * 32;
  // The last frame is not reported, so without -e one more is counted to bring out the final
  // millisecond: 1000 ms gives last_ms 999, 32000 samples and 1001 frames, reported as 0 to 999.
  // With -e 600 there are 601 frames, reported as 0 to 599.
  const int64_t frame_count = s.end_given ? static_cast<int64_t>(last_ms) + 1 : static_cast<int64_t>(last_ms) + 2;
  nframes = static_cast<int>(frame_count);
  if (s.fixed_listing && nframes < fixed_listing_min_frames) {
    std::fflush(stdout);
    std::fprintf(stderr, "\n-4 lists frames 400 to 599 and needs %d frames; %s gives %d "
                         "(at least 600 ms of input, and -e 600 or later)\n\n",
                 fixed_listing_min_frames, s.sig_file.c_str(), nframes);
    return 0;
  }

  // A file too short for the frames asked for ends in the length check below, before any
  // matrix is used; the matrices are not made for it (an -e far beyond such a file would
  // otherwise ask for an absurd amount of memory).
  dmatrix sp_loud[2];
  time_series ts;
  // data_bytes / 4 is the number of samples the split writes per channel, and fir_sub keeps that
  // number, so this test foresees whether the read of sigraw can be complete.
  if (nsamples <= static_cast<int64_t>(data_bytes / 4)) {
    sp_loud[0] = matrix(1, 156, 1, nframes);
    sp_loud[1] = matrix(1, 156, 1, nframes);
    ts = allocate_time_series(nframes);
  }

  if (!s.fixed_listing) {
    std::printf("The following levels are relative to a full scale sinusoid and do not\n"
                "take any account of the channel calibration levels\n");
  }
  {
    file_handle level_stream;
    int64_t level_file_length = 0;
    uint32_t level_data_bytes = 0;
    WavFormat level_format;
    double rms[2] = {0, 0};
    double p56[2] = {0, 0};
    double peak[2] = {0, 0};
    // Works through a handle of its own, so input keeps its position for the split. The levels are
    // those of the unfiltered signal; with the fixed listing they are measured but not printed.
    measure_levels(s.sig_file, level_stream, level_file_length, level_data_bytes, level_format, rms, p56, peak);
    if (!s.fixed_listing) {
      const char* headings[2] = {"\nStereo left  channel:\n", "\nStereo right channel:\n"};
      for (int ch = 0; ch < 2; ++ch) {
        std::printf("%s", headings[ch]);
        std::printf("SIG InstPeakLevelMeasure   %6.1f dB\n", peak[ch]);
        std::printf("SIG RMSLevelMeasure        %6.1f dB\n", rms[ch]);
        std::printf("SIG P56LevelMeasure        %6.1f dB\n", p56[ch]);
      }
      std::printf("\nSignal calibration levels used are:\n");
      std::printf("Left  channel: %4d dB\n", sig_calib[0]);
      std::printf("Right channel: %4d dB\n", sig_calib[1]);
    }
  }

  refuse_input_as_working_file(s.sig_file);
  split_channels(input, format, data_bytes);

  for (int ch = 0; ch < 2; ++ch) {
    std::string current = mono_names[ch];
    file_handle stream;
    int64_t channel_length = 0;
    uint32_t channel_bytes = 0;
    WavFormat channel_format;
    read_headers(current, stream, channel_length, channel_bytes, channel_format);
    if (s.do_fir[ch]) {
      std::printf(ch == 0 ? "FIR filtering left  channel using %s coeffts\n" : "FIR filtering right channel using %s coeffts\n",
                  s.fir_name[ch].c_str());
      // fir_sub reads on from the first sample, where read_headers left stream, and closes it, so
      // the filtered file has to be opened anew below. It removes the filter's delay and keeps the
      // sample count, so frame times still match the input.
      fir_sub(current, stream, fir_names[ch], fir_path[ch], channel_format);
      current = fir_names[ch];
      read_headers(current, stream, channel_length, channel_bytes, channel_format);
    }
    const long sig_start = std::ftell(stream.get());
    if (verbose) std::printf("sig_start %1d = %d\n", ch, static_cast<int>(sig_start));

    std::vector<int16_t> sigraw;
    try {
      sigraw.resize(static_cast<std::size_t>(nsamples));
    } catch (const std::bad_alloc&) {
      std::fflush(stdout);
      std::fprintf(stderr, "malloc error (sigraw[%1d])\n", ch);
      return 1;
    }
    // Only the count matters, as no later step uses sigraw: it shows that the channel holds all
    // nsamples before analyse_channel starts. A run whose matrices were left empty above ends
    // here.
    const std::size_t got = std::fread(sigraw.data(), sizeof(int16_t), sigraw.size(), stream.get());
    if (got < sigraw.size()) {
      std::fflush(stdout);
      if (std::ferror(stream.get()))
        std::fprintf(stderr, "fread sigraw[%1d] error, retval = %ld instead of %ld\n", ch, static_cast<long>(got),
                     static_cast<long>(nsamples));
      if (std::feof(stream.get()))
        std::fprintf(stderr, "End of file found, fread sigraw[%1d], retval = %ld instead of %ld\n", ch,
                     static_cast<long>(got), static_cast<long>(nsamples));
      return 1;
    }
    if (verbose) {
      std::printf("\n\nSAVED WAVEFORM, channel_no = %1d\n\n", ch);
      std::printf("Calibration of sig file channel %1d is %d\n", ch, sig_calib[ch]);
      std::printf("calib_scale = %.3f = %.1f dB\n", 1.0, 20.0 * std::log10(1.0));
    }
    // Without this rewind analyse_channel would start behind the nsamples just read.
    std::fseek(stream.get(), sig_start, SEEK_SET);
    clear_binaural_patterns(work);
    analyse_channel(ch, current, stream.get(), static_cast<double>(sig_calib[ch]), 1.0, s.discard_db, s.end_time,
                    s.end_given, sp_loud[ch]);
    stream.reset();
  }

  // Needs the matrices of both channels, hence its place after the loop. ts then passes through
  // temporal_integration before print_report reads it, so the order of the three calls matters.
  binaural_inhibition(sp_loud[0], sp_loud[1], nframes, work, ts);
  temporal_integration(nframes, ts);
  print_report(s.begin_time, nframes, s.fixed_listing, ts);
  return 0;
}
