// Final report of a run: the binaural loudness table with its maxima, or the fixed listing.
#include "driver/report.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>

namespace {

// Frames 0..filled_frames-1 of the binaural series are filled: the last frame of the run is
// never smoothed, so there are nframes - 1 (none for nframes <= 1).
long long filled_frame_count(int nframes) { return std::max(0LL, static_cast<long long>(nframes) - 1); }

void print_fixed_listing(long long filled_frames, const time_series& ts)
{
  // The listing is frames 400..599; a shorter run lists only the frames it has (the caller
  // refuses such runs beforehand, this keeps the report from reading past the series).
  constexpr long long first_frame = 400;
  constexpr long long last_frame = 599;
  const long long end_frame = std::min(last_frame + 1, filled_frames);
  const long long lines = std::max(0LL, end_frame - first_frame);
  std::printf("%lld\n", lines);
  for (long long i = first_frame; i < end_frame; ++i)
    std::printf("%5lld, %6.2f\n", i, ts.both_avg1_phons[static_cast<std::size_t>(i)]);
}

void print_table(int begin_time, long long filled_frames, const time_series& ts)
{
  double max_avg1_sones = -100.0;
  double max_avg1_phons = -100.0;
  double max_avg2_sones = -100.0;
  double max_avg2_phons = -100.0;

  std::printf("\n\nBOTH CHANNELS (STEREO)\n\n");
  std::printf("  Time   instantaneous |      average 1   |     average 2\n");
  std::printf("   ms    sones   phons |    sones   phons |   sones   phons\n");
  // Rows never start before the first frame, whatever -b asked for.
  for (long long j = std::max(0, begin_time); j < filled_frames; ++j) {
    const auto k = static_cast<std::size_t>(j);
    std::printf("%5lld: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f\n", j, ts.both_inst_sones[k],
                ts.both_inst_phons[k], ts.both_avg1_sones[k], ts.both_avg1_phons[k], ts.both_avg2_sones[k],
                ts.both_avg2_phons[k]);
    if (ts.both_avg1_phons[k] > max_avg1_phons) max_avg1_phons = ts.both_avg1_phons[k];
    if (ts.both_avg2_phons[k] > max_avg2_phons) max_avg2_phons = ts.both_avg2_phons[k];
    if (ts.both_avg1_sones[k] > max_avg1_sones) max_avg1_sones = ts.both_avg1_sones[k];
    if (ts.both_avg2_sones[k] > max_avg2_sones) max_avg2_sones = ts.both_avg2_sones[k];
  }
  std::printf("                       |                  |                \n");
  std::printf("         instantaneous |      average 1   |     average 2\n");
  std::printf("                       |                  |                \n");
  std::printf("                       |    sones   phons |   sones   phons\n");
  std::printf("maximum:               |  %7.2f %7.1f | %7.2f %7.1f \n", max_avg1_sones, max_avg1_phons,
              max_avg2_sones, max_avg2_phons);
  std::printf("\n");
}

}  // namespace

void print_report(int begin_time, int nframes, int fixed_listing, const time_series& ts)
{
  const long long filled_frames = filled_frame_count(nframes);
  const auto needed = static_cast<std::size_t>(filled_frames);
  assert(ts.both_inst_sones.size() >= needed && ts.both_inst_phons.size() >= needed &&
         ts.both_avg1_sones.size() >= needed && ts.both_avg1_phons.size() >= needed &&
         ts.both_avg2_sones.size() >= needed && ts.both_avg2_phons.size() >= needed);
  (void)needed;
  if (fixed_listing) print_fixed_listing(filled_frames, ts);
  else print_table(begin_time, filled_frames, ts);
}
