// Process-wide settings of a run: the verbose flag and the frame count.
#pragma once

// Set by -v: every stage prints its diagnostic lines only when this is set.
extern int verbose;

// Number of 1-ms frames of the run: columns of the specific-loudness matrices and
// length of every loudness time series. Set by main before any analysis.
extern int nframes;

// Ends the run with the given exit status: every refusal and fatal error comes here after
// printing its message. Standard output is flushed first, so that a message printed there
// precedes the end. A harness (a fuzz target) may set end_run_hook to take the end over;
// the hook must not return (it throws).
[[noreturn]] void end_run(int status);
extern void (*end_run_hook)(int status);
