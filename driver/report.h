// Final report of a run: the binaural loudness table with its maxima, or the fixed listing.
#pragma once

#include "loudness/temporal.h"

// Prints on standard output, from the binaural series of ts (frames 0..nframes-2 are filled):
// either the table of frames begin_time..nframes-2 (ms, sones, phons; a negative begin_time
// starts at frame 0) with the maxima of the short-term and long-term loudness over the printed
// rows (-100 when none), or, with fixed_listing set, a count line and the short-term phons of
// frames 400..599, only those that are filled (the count says how many lines follow).
void print_report(int begin_time, int nframes, int fixed_listing, const time_series& ts);
