// Channel analysis: one channel's samples to its specific-loudness matrix, one column per ms.
#pragma once

#include "numeric/vectors.h"

#include <cstdio>
#include <string>

// Reads the channel from sig_stream (16-bit little-endian samples at 32000 Hz, positioned at
// the first sample; sig_name is for messages) 32 samples at a time and stores the specific
// loudness of the block at b ms in column b + 1 of matrix (rows 1..156, columns 1..nframes),
// for 0 <= b < nframes. cal_level (dB SPL) is the level of a full-scale sinusoid, calib_scale
// a linear scale, discard_db the range kept below each block's maximum; with end_given no
// block after end_ms is analysed. Reads the globals verbose and nframes. Silence gives zeros;
// a read error ends the program with status 1.
void analyse_channel(int channel, const std::string& sig_name, std::FILE* sig_stream, double cal_level,
                     double calib_scale, double discard_db, int end_ms, int end_given, dmatrix& matrix);
