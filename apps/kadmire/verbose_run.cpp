// Verbose mode: the levels, the channel split and the filtering from files, each channel's
// plain analysis with its diagnostic lines, then the binaural stage over the whole run.
#include "apps/kadmire/verbose_run.h"

#include "apps/kadmire/globals.h"
#include "apps/kadmire/report.h"
#include "apps/kadmire/working_file.h"
#include "kadmire/inspect.h"
#include "report/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// Sample frames read from a file per piece.
constexpr std::size_t piece_frames = 131072;

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The peak, RMS and active level of both channels, from the input file read in pieces (its
// header walked again, its lines printed again).
void report_levels(const run_settings& s, const int sig_calib[2])
{
  kadmire::wav_open_hooks hooks;
  hooks.notices = to_stdout;
  hooks.diagnostics = to_stdout;
  kadmire::wav_reader input(s.sig_file, hooks);
  kadmire::level_meter meter(2, input.info().sample_rate);
  std::vector<std::int16_t> piece;
  while (input.read(piece, piece_frames) > 0) meter.add(piece);
  if (s.fixed_listing) return;
  const std::vector<kadmire::channel_levels> l = meter.levels();
  print_signal_levels(stdout, {l[0], l[1]}, sig_calib);
}

// The samples of a working file from its first sample to its end.
std::vector<std::int16_t> read_back(std::FILE* file)
{
  std::fseek(file, working_file_samples_at, SEEK_SET);
  std::vector<unsigned char> bytes(2 * piece_frames);
  std::vector<std::int16_t> samples;
  for (std::size_t got; (got = std::fread(bytes.data(), 2, piece_frames, file)) > 0;)
    kadmire::append_decoded_samples(std::span(bytes).first(2 * got), samples);
  return samples;
}

}  // namespace

void print_time_constants() { std::printf("%s", kadmire::time_constants_text().c_str()); }

void split_channels(kadmire::wav_reader& input, std::int64_t frames, channel_file out[2])
{
  // Each header states exactly the bytes that follow it: a last, incomplete sample frame of the
  // stereo file is not written, so it is not counted either.
  for (int ch = 0; ch < 2; ++ch) {
    if (!out[ch].create(mono_names[ch], static_cast<std::uint32_t>(frames * 2))) mono_create_failed(mono_names[ch]);
  }
  std::vector<std::int16_t> piece;
  std::vector<std::int16_t> channel[2];
  std::int64_t done = 0;
  while (done < frames) {
    const std::size_t got = input.read(piece, static_cast<std::size_t>(std::min<std::int64_t>(65536, frames - done)));
    if (got == 0) stereo_read_short(static_cast<std::size_t>(done), static_cast<std::size_t>(frames));
    split_stereo(piece, channel);
    for (int ch = 0; ch < 2; ++ch)
      if (!out[ch].write(channel[ch], false)) mono_write_failed(mono_names[ch]);
    done += static_cast<std::int64_t>(got);
  }
  for (int ch = 0; ch < 2; ++ch)
    if (!out[ch].commit()) mono_write_failed(mono_names[ch]);
}

int run_verbose(const run_settings& s, const verbose_inputs& in)
{
  report_levels(s, in.sig_calib);
  refuse_input_as_working_file(s.sig_file);

  channel_file mono[2];
  {
    kadmire::wav_reader input(s.sig_file);
    split_channels(input, input.info().frames, mono);
  }

  working_file filtered[2];
  std::FILE* current[2] = {mono[0].get(), mono[1].get()};
  std::string current_name[2] = {mono[0].name(), mono[1].name()};
  const std::optional<std::int32_t> end_ms = s.end_given ? std::optional<std::int32_t>(s.end_time) : std::nullopt;
  kadmire::reference_analysis analysis(in.nframes, s.discard_db, end_ms);
  for (int ch = 0; ch < 2; ++ch) {
    if (s.do_fir[ch]) {
      print_filter_line(stdout, ch, s.fir_name[ch]);
      std::fseek(mono[ch].get(), working_file_samples_at, SEEK_SET);
      working_file& out = filtered[ch];
      const kadmire::clip_count clips = kadmire::filter_working_file(
          mono_names[ch], mono[ch].get(), in.channel_samples, fir_names[ch],
          [&out, ch]() -> std::FILE* { return out.create(fir_names[ch]) ? out.get() : nullptr; }, in.fir_path[ch],
          kadmire::usable_processors(), to_stdout);
      if (!filtered[ch].commit()) filter_failed(" Error in CLOSING mono output data");
      std::printf("%s", clipping_report(clips).c_str());
      current[ch] = filtered[ch].get();
      current_name[ch] = filtered[ch].name();
    }
    std::printf("sig_start %1d = %d\n", ch, static_cast<int>(working_file_samples_at));
    if (!in.long_enough) channel_too_short(ch, in.channel_samples, in.samples_needed);
    std::printf("\n\nSAVED WAVEFORM, channel_no = %1d\n\n", ch);
    std::printf("Calibration of sig file channel %1d is %d\n", ch, in.sig_calib[ch]);
    std::printf("calib_scale = %.3f = %.1f dB\n", 1.0, 20.0 * std::log10(1.0));
    analysis.add_channel(current_name[ch], read_back(current[ch]), static_cast<double>(in.sig_calib[ch]), to_stdout);
  }

  report_printer report(s.begin_time, s.fixed_listing);
  for (const kadmire::frame& f : analysis.finish()) report.add(f);
  report.finish();
  return 0;
}
