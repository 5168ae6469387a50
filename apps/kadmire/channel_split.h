// The channel split: the stereo samples written as two mono working files.
#pragma once

#include "apps/kadmire/working_file.h"
#include "wav/wav.h"

#include <cstdint>

// Reads the data chunk from input (positioned at its first sample) in pieces and writes the
// left and right samples as "mono_left.wav" and "mono_right.wav", each behind a header that
// states exactly the bytes following it, committed into place; out[ch] stays open on them.
// A trailing incomplete sample frame is dropped. A file that cannot be created ends the run
// with status 0; a short read or a failed write with 1.
void split_channels(std::FILE* input, const WavFormat& stereo_format, uint32_t data_bytes, working_file out[2]);
