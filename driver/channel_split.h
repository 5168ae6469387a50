// The channel split: the stereo samples written as two mono working files.
#pragma once

#include "wav/wav.h"

#include <cstdint>

// Working files, in the current directory, overwritten by every run and left in place.
extern const char* const mono_names[2];
extern const char* const fir_names[2];

// Reads the whole data chunk from input (positioned at its first sample) and writes the
// left and right samples as "mono_left.wav" and "mono_right.wav", each behind a header that
// states exactly the bytes following it. Closes input. A trailing incomplete sample frame
// is dropped. A file that cannot be created ends the run with status 0; a short read with 1.
void split_channels(file_handle& input, const WavFormat& stereo_format, uint32_t data_bytes);
