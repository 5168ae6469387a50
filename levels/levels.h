// Peak, RMS and P.56 active level of each channel of a WAV file, relative to a full-scale
// sinusoid.
#pragma once

#include "wav/wav.h"

#include <cstdint>
#include <string>
#include <vector>

// Level of a channel without signal (empty, or all samples zero).
constexpr double no_signal_db = -99999.0;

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

// Reads the whole file (read_headers) and measures each of its one or two channels: rms,
// p56 and peak receive left (or the only channel) then right.
void measure_levels(const std::string& path, file_handle& stream, int64_t& file_length, uint32_t& data_bytes,
                    WavFormat& format, double rms[2], double p56[2], double peak[2]);
