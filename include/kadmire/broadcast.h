// Broadcast loudness of a recording (ITU-R BS.1770, EBU R 128, EBU Tech 3341 and 3342) beside
// the binaural loudness: the integrated loudness, the loudness range, the largest momentary
// and short-term loudness, and the true and sample peak of each channel, measured by
// libebur128 on the recording's own samples, at its own rate and with all its channels,
// before any resampling or conversion to 16 bits.
//
//   kadmire::broadcast_meter meter(2, 48000);
//   meter.add(interleaved_piece);                 // full scale 1.0, any piece size
//   const kadmire::broadcast_loudness m = meter.result();
//   if (m.integrated_lufs) use(*m.integrated_lufs);
//
// Every level is in dB re digital full scale (LUFS, LU, dBTP, dBFS): the calibration of the
// binaural analysis plays no part. A measure that does not exist (the integrated loudness of
// silence, the peak of a silent channel) is left empty, never -inf.
//
// The channels are weighted by their role in the loudness sum: 1.0 for left, right and centre
// (and the one channel of a mono recording), 1.41 (+1.5 dB) for the surround channels, 0 for
// the low-frequency effects channel, as libebur128 applies them; roles left unset follow
// libebur128's default map by position (L, R, C, LFE, Ls, Rs; further channels unused).
//
// Every gating block is kept for the integrated loudness and the loudness range: 160 bytes a
// second of input (0.6 MB an hour), whatever the rate and channels.
//
// A library built without libebur128 measures nothing: broadcast_loudness_available() is
// false and a broadcast_meter refuses to be made.
#pragma once

#include "kadmire/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kadmire {

// Whether this build measures broadcast loudness (it was built with libebur128).
bool broadcast_loudness_available();

// The lowest sample rate measured: the K-weighting's high-frequency shelf (at about 1.7 kHz)
// has to lie below half the rate. A recording at a lower rate has no broadcast measures.
inline constexpr int lowest_broadcast_rate_hz = 8000;

// The role of a channel in the loudness sum, as BS.1770 weights it.
enum class channel_role { unused, left, right, centre, left_surround, right_surround };

struct broadcast_options {
  // One point of momentary and short-term loudness per millisecond (take_series); without it
  // only the largest values are kept.
  bool series = false;
  // The role of each channel (counted from 0); empty, or fewer than the channels, for
  // libebur128's default map for the rest.
  std::vector<channel_role> roles;
};

struct broadcast_loudness {
  int rate_hz = 0;
  int channels = 0;
  double seconds = 0;  // the input measured
  // Gated over the whole input (an absolute gate at -70 LUFS, then a relative one 10 LU below
  // the loudness of the blocks above it); empty when no 400-ms block passes the gates.
  std::optional<double> integrated_lufs;
  // The spread of the short-term loudness (10th to 95th percentile of the gated 3-s windows,
  // EBU Tech 3342); empty when the integrated loudness is.
  std::optional<double> loudness_range_lu;
  // The largest loudness of the 400-ms (momentary) and 3-s (short-term) windows, taken every
  // 100 ms; empty for silence. The first windows are filled with silence before the input.
  std::optional<double> max_momentary_lufs;
  std::optional<double> max_short_term_lufs;
  // Each channel of the recording: the largest absolute sample, and the largest absolute value
  // of the signal oversampled four times (twice at 96 kHz and above, not at all from 192 kHz),
  // in dB re full scale; empty for a silent channel.
  std::vector<std::optional<double>> sample_peak_dbfs;
  std::vector<std::optional<double>> true_peak_dbtp;
};

// The momentary and short-term loudness at the end of one millisecond of input: the
// millisecond k of a run ends at input frame round((k + 1) x rate / 1000), as the binaural
// analysis's frame k covers the sound from k to k + 1 ms. Empty for silence.
struct broadcast_point {
  std::optional<double> momentary_lufs;
  std::optional<double> short_term_lufs;
};

// The broadcast measures of one signal, fed in pieces.
class broadcast_meter {
 public:
  // channels >= 1, rate_hz >= lowest_broadcast_rate_hz; throws error (bad_settings) otherwise,
  // or in a build without libebur128.
  broadcast_meter(int channels, int rate_hz, broadcast_options options = {});
  ~broadcast_meter();
  broadcast_meter(broadcast_meter&&) noexcept;
  broadcast_meter& operator=(broadcast_meter&&) noexcept;

  // Interleaved frames, full scale 1.0, a whole number of frames (invalid_call otherwise).
  void add(std::span<const double> interleaved);
  // Ends the input: with series, the last part of a millisecond gets its point.
  void finish();
  // With options.series: the points of the milliseconds completed since the last call, in
  // order (the first call's first point is millisecond 0).
  std::vector<broadcast_point> take_series();

  // The measures of everything added so far.
  broadcast_loudness result() const;
  // The integrated loudness of everything added so far alone (a meter's running figure): a
  // pass over the gating blocks kept, without the sorting the loudness range needs.
  std::optional<double> integrated_lufs() const;
  // The loudness of the last 400 ms and 3 s of input, as it stands.
  broadcast_point now() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace kadmire
