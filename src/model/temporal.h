// Loudness time series of a run and their smoothing over time (attack and release).
#pragma once

#include <array>
#include <string>
#include <vector>

// One value per 1-ms frame, index = frame number. Per ear: 0 left, 1 right.
struct time_series {
  std::vector<double> inst_sones[2];  // instantaneous loudness of each ear, sones
  std::vector<double> avg1_sones[2];  // short-term loudness of each ear, sones
  std::vector<double> avg2_sones[2];  // long-term loudness of each ear, sones
  std::vector<double> both_inst_sones, both_inst_phons;
  std::vector<double> both_avg1_sones, both_avg1_phons;
  std::vector<double> both_avg2_sones, both_avg2_phons;
};

// The twelve series of nframes doubles each, zeroed. A frame count that cannot be held
// (negative, or more than the heap can supply) is a failure (standard error, status 1).
time_series allocate_time_series(int nframes);

// From ts.inst_sones (both ears, frames 0..nframes-2) forms each ear's short-term and
// long-term loudness, then the binaural sums in sones and phons, for frames 0..nframes-2.
// The last frame, and everything when nframes <= 1, is left untouched. Silence stays 0.
void temporal_integration(int nframes, time_series& ts);

// The time constants in ms of the smoothers, -1 / ln(1 - a) for a coefficient a: short-term
// attack and release, long-term attack and release.
std::array<double, 4> smoothing_time_constants_ms();

// The smoothing coefficients and their time constants in ms (the verbose lines of a run).
std::string time_constants_text();

// One ear's short-term and long-term loudness in sones, advanced one 1-ms frame at a time
// from silence.
struct ear_smoother {
  double short_term = 0.0;
  double long_term = 0.0;
  void step(double instantaneous_sones);
};

// The binaural values of one frame: sums of the two ears, in sones and phons.
struct binaural_values {
  double inst_sones = 0.0, inst_phons = 0.0, avg1_sones = 0.0, avg1_phons = 0.0, avg2_sones = 0.0, avg2_phons = 0.0;
};

// Advances both ears' smoothers by one frame of instantaneous loudness and forms the frame's
// binaural values.
binaural_values binaural_frame(double inst_left, double inst_right, ear_smoother& left, ear_smoother& right);
// The binaural values of a frame whose ears' smoothers have been advanced over it.
binaural_values binaural_sums(double inst_left, double inst_right, const ear_smoother& left, const ear_smoother& right);
