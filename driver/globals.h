// Process-wide settings of a run: the verbose flag and the frame count.
#pragma once

// Set by -v: every stage prints its diagnostic lines only when this is set.
extern int verbose;

// Number of 1-ms frames of the run: columns of the specific-loudness matrices and
// length of every loudness time series. Set by main before any analysis.
extern int nframes;
