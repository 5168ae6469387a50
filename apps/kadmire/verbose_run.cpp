// Verbose mode: the levels, the channel split and the filtering from files, each channel's
// plain analysis with its diagnostic lines, then the binaural stage over the whole run.
#include "apps/kadmire/verbose_run.h"

#include "apps/kadmire/channel_split.h"
#include "apps/kadmire/globals.h"
#include "apps/kadmire/report.h"
#include "apps/kadmire/working_file.h"
#include "dsp/vectors.h"
#include "levels/level_meter.h"
#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/temporal.h"
#include "prefilter/fir.h"
#include "report/format.h"
#include "support/parallel.h"
#include "wav/wav.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// Sample frames read from a file per piece.
constexpr std::size_t piece_frames = 131072;
// Where the samples of a working file begin: after its 44-byte header.
constexpr long working_file_samples_at = 44;

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

message_sinks stdout_sinks()
{
  message_sinks sinks;
  sinks.notices = to_stdout;
  sinks.diagnostics = to_stdout;
  return sinks;
}

// Reads up to max_samples 16-bit samples from a file; the count read.
std::size_t read_samples(std::FILE* in, std::vector<int16_t>& out, std::size_t max_samples,
                         std::vector<unsigned char>& bytes)
{
  bytes.resize(2 * max_samples);
  const std::size_t got = std::fread(bytes.data(), 2, max_samples, in);
  out.resize(got);
  decode_samples(bytes.data(), got, out.data());
  return got;
}

// The peak, RMS and active level of both channels, from the input file read in pieces (its
// header walked again, its lines printed again).
void report_levels(const run_settings& s, const int sig_calib[2])
{
  file_handle stream;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(s.sig_file, stream, file_length, data_bytes, format, stdout_sinks());
  channel_level_meter meters[2] = {channel_level_meter(static_cast<int>(format.sample_rate)),
                                   channel_level_meter(static_cast<int>(format.sample_rate))};
  std::vector<int16_t> samples;
  std::vector<unsigned char> bytes;
  std::size_t left = data_bytes / 4 * 2;
  while (left > 0) {
    const std::size_t got = read_samples(stream.get(), samples, std::min(left, 2 * piece_frames), bytes);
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
  print_signal_levels(stdout, levels, sig_calib);
}

}  // namespace

void add_time_series(report_printer& report, const time_series& ts, int64_t nframes)
{
  for (int64_t k = 0; k + 1 < nframes; ++k) {
    const auto i = static_cast<std::size_t>(k);
    report.add(kadmire::frame{k, ts.both_inst_sones[i], ts.both_inst_phons[i], ts.both_avg1_sones[i],
                              ts.both_avg1_phons[i], ts.both_avg2_sones[i], ts.both_avg2_phons[i]});
  }
}

void print_time_constants() { std::printf("%s", time_constants_text().c_str()); }

int run_verbose(const run_settings& s, const verbose_inputs& in)
{
  report_levels(s, in.sig_calib);
  refuse_input_as_working_file(s.sig_file);

  file_handle input;
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  WavFormat format;
  read_headers(s.sig_file, input, file_length, data_bytes, format);
  working_file mono[2];
  split_channels(input.get(), format, data_bytes, mono);
  input.reset();

  WavFormat channel_format = format;
  channel_format.nchans = 1;
  channel_format.data_bytes = static_cast<uint32_t>(in.channel_samples * 2);
  working_file filtered[2];
  working_file* current[2] = {&mono[0], &mono[1]};
  dmatrix sp_loud[2];
  for (int ch = 0; ch < 2; ++ch) {
    if (s.do_fir[ch]) {
      print_filter_line(stdout, ch, s.fir_name[ch]);
      std::fseek(mono[ch].get(), working_file_samples_at, SEEK_SET);
      working_file& out = filtered[ch];
      const clip_record clips = fir_sub(
          mono_names[ch], mono[ch].get(), fir_names[ch],
          [&out, ch]() -> std::FILE* { return out.create(fir_names[ch]) ? out.get() : nullptr; }, in.fir_path[ch],
          channel_format, usable_processors(), stdout_sinks());
      if (!filtered[ch].commit())
        fir_quit(kadmire::error_kind::output_failure, " Error in CLOSING mono output data", "");
      std::printf("%s", clipping_report({clips.overflows, clips.underflows, clips.largest, clips.smallest}).c_str());
      current[ch] = &filtered[ch];
    }
    std::printf("sig_start %1d = %d\n", ch, static_cast<int>(working_file_samples_at));
    if (!in.long_enough) {
      flush_stdout();
      std::fprintf(stderr, "End of file found, fread sigraw[%1d], retval = %ld instead of %ld\n", ch,
                   static_cast<long>(in.channel_samples), static_cast<long>(in.samples_needed));
      return 1;
    }
    std::printf("\n\nSAVED WAVEFORM, channel_no = %1d\n\n", ch);
    std::printf("Calibration of sig file channel %1d is %d\n", ch, in.sig_calib[ch]);
    std::printf("calib_scale = %.3f = %.1f dB\n", 1.0, 20.0 * std::log10(1.0));
    if (ch == 0) {
      sp_loud[0] = matrix(1, sp_loud_rows, 1, in.nframes);
      sp_loud[1] = matrix(1, sp_loud_rows, 1, in.nframes);
    }
    std::vector<int16_t> samples;
    std::vector<unsigned char> bytes;
    std::fseek(current[ch]->get(), working_file_samples_at, SEEK_SET);
    std::vector<int16_t> whole;
    while (read_samples(current[ch]->get(), samples, piece_frames, bytes) > 0)
      whole.insert(whole.end(), samples.begin(), samples.end());
    analyse_channel_reference(ch, current[ch]->name(), whole, static_cast<double>(in.sig_calib[ch]), 1.0,
                              s.discard_db, s.end_time, s.end_given, in.nframes, sp_loud[ch], to_stdout);
  }

  report_printer report(s.begin_time, s.fixed_listing);
  binaural_work work = allocate_binaural_work();
  time_series ts = allocate_time_series(static_cast<int>(in.nframes));
  binaural_inhibition(sp_loud[0], sp_loud[1], static_cast<int>(in.nframes), work, ts);
  temporal_integration(static_cast<int>(in.nframes), ts);
  add_time_series(report, ts, in.nframes);
  report.finish();
  return 0;
}
