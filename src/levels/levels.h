// Peak, RMS and P.56 active level of a channel, relative to a full-scale sinusoid.
#pragma once

#include "dsp/sample_scale.h"
#include "kadmire/kadmire.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Level of a channel without signal (empty, or all samples zero).
constexpr double no_signal_db = kadmire::no_signal_db;
// A sinusoid's mean square is half its peak's: 10 log10 2, rounded.
constexpr double sinusoid_offset_db = 3.0103;

// The active level: an envelope (two one-pole smoothers, 0.03 s) compared with 40 thresholds
// halving from the peak, each counting the samples within 0.2 s after the envelope last reached
// it; the level is where the activity level stands 15.9 dB above its threshold.
constexpr int p56_thresholds = 40;
constexpr double p56_margin_db = 15.9;
constexpr double p56_time_constant_s = 0.03;
constexpr double p56_hangover_s = 0.2;

struct p56_constants {
  int step = 1;        // every step-th sample is measured (rates that are multiples of 32 kHz)
  double g = 0.0;      // smoother coefficient per measured sample
  long hangover = 0;   // measured samples
};
p56_constants p56_constants_for(int sample_rate);

// Thresholds 0..39: the peak, then each half the one before (exact: powers of two).
std::array<double, p56_thresholds> p56_threshold_ladder(double peak);

// The active level from the thresholds, their active-sample counts and the mean square of
// the count measured samples (sum_sq > 0); writes the long-term level and the activity.
double p56_active_level(const std::array<double, p56_thresholds>& threshold,
                        const std::array<long, p56_thresholds>& active, double sum_sq, long count,
                        double& long_term_level, double& activity);

// Peak level 20 log10 max|x| in dB re full scale (1.0); no_signal_db for n <= 0 or silence.
double InstPeakLevelMeasure(const std::vector<double>& x, int32_t n);

// RMS level in dB re a full-scale sinusoid (mean square 0.5 reads 0 dB); no_signal_db for
// n <= 0 or silence.
double RMSLevelMeasure(const std::vector<double>& x, int32_t n);

// Active level in dB re a full-scale sinusoid: the envelope (0.03 s) is compared with 40
// thresholds halving from the peak, with 0.2 s hangover and a 15.9 dB margin. Writes the
// long-term level (no sinusoid offset) and the activity in percent, except for an empty or
// silent channel, which returns no_signal_db and leaves both outputs alone.
double P56LevelMeasure(const std::vector<double>& x, int32_t n, int sample_rate, double& long_term_level,
                       double& activity);

