// Final report of a run: the binaural loudness table with its maxima, or the fixed listing.
#include "apps/kadmire/report.h"

#include <cstdio>

namespace {

// The listing is frames 400..599.
constexpr long long listing_first_frame = 400;
constexpr long long listing_last_frame = 599;

}  // namespace

void report_printer::print_heading()
{
  if (heading_printed_) return;
  heading_printed_ = true;
  std::fprintf(out_, "\n\nBOTH CHANNELS (STEREO)\n\n");
  std::fprintf(out_, "  Time   instantaneous |      average 1   |     average 2\n");
  std::fprintf(out_, "   ms    sones   phons |    sones   phons |   sones   phons\n");
}

void report_printer::add(const kadmire::frame& f)
{
  if (fixed_listing_) {
    if (f.ms >= listing_first_frame && f.ms <= listing_last_frame) listing_.push_back(f.short_term_phon);
    return;
  }
  print_heading();
  // Rows never start before the first frame, whatever -b asked for.
  if (f.ms < begin_time_) return;
  std::fprintf(out_, "%5lld: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f\n", static_cast<long long>(f.ms),
              f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone, f.short_term_phon, f.long_term_sone,
              f.long_term_phon);
  if (f.short_term_phon > max_avg1_phons_) max_avg1_phons_ = f.short_term_phon;
  if (f.long_term_phon > max_avg2_phons_) max_avg2_phons_ = f.long_term_phon;
  if (f.short_term_sone > max_avg1_sones_) max_avg1_sones_ = f.short_term_sone;
  if (f.long_term_sone > max_avg2_sones_) max_avg2_sones_ = f.long_term_sone;
}

void report_printer::finish()
{
  if (fixed_listing_) {
    std::fprintf(out_, "%lld\n", static_cast<long long>(listing_.size()));
    for (std::size_t i = 0; i < listing_.size(); ++i)
      std::fprintf(out_, "%5lld, %6.2f\n", listing_first_frame + static_cast<long long>(i), listing_[i]);
    return;
  }
  print_heading();
  std::fprintf(out_, "                       |                  |                \n");
  std::fprintf(out_, "         instantaneous |      average 1   |     average 2\n");
  std::fprintf(out_, "                       |                  |                \n");
  std::fprintf(out_, "                       |    sones   phons |   sones   phons\n");
  std::fprintf(out_, "maximum:               |  %7.2f %7.1f | %7.2f %7.1f \n", max_avg1_sones_, max_avg1_phons_,
              max_avg2_sones_, max_avg2_phons_);
  std::fprintf(out_, "\n");
}

void add_time_series(report_printer& report, const time_series& ts, int64_t nframes)
{
  for (int64_t k = 0; k + 1 < nframes; ++k) {
    const auto i = static_cast<std::size_t>(k);
    report.add(kadmire::frame{k, ts.both_inst_sones[i], ts.both_inst_phons[i], ts.both_avg1_sones[i],
                              ts.both_avg1_phons[i], ts.both_avg2_sones[i], ts.both_avg2_phons[i]});
  }
}

void print_signal_levels(const std::array<kadmire::channel_levels, 2>& levels, const int sig_calib[2])
{
  const char* headings[2] = {"\nStereo left  channel:\n", "\nStereo right channel:\n"};
  for (int ch = 0; ch < 2; ++ch) {
    const kadmire::channel_levels& l = levels[static_cast<std::size_t>(ch)];
    std::printf("%s", headings[ch]);
    std::printf("SIG InstPeakLevelMeasure   %6.1f dB\n", l.peak_db);
    std::printf("SIG RMSLevelMeasure        %6.1f dB\n", l.rms_db);
    std::printf("SIG P56LevelMeasure        %6.1f dB\n", l.active_db);
  }
  std::printf("\nSignal calibration levels used are:\n");
  std::printf("Left  channel: %4d dB\n", sig_calib[0]);
  std::printf("Right channel: %4d dB\n", sig_calib[1]);
}
