// Settings of the command line shared by its parts: the verbose flag, and the end of a run.
#pragma once

// Set by -v: the command line prints the diagnostic lines of every stage.
extern int verbose;

// Thrown by the command line's parts once they have printed the message that ends the run;
// main ends with its status.
struct run_end {
  int status;
};

// Flushes standard output, keeping the reason of its first failure (a later flush of a
// stream in error may no longer tell it): 0 while every write succeeded.
int flush_stdout();

// Flushes standard output (a message printed there precedes the end) and throws run_end.
[[noreturn]] void end_run(int status);
