// The command line: option parser, usage text and the two bracketed arguments.
#pragma once

#include "kadmire/kadmire.h"

#include <string>

// State of get_option, process-wide for the run.
extern int opt_index;              // index of the argument to look at next
extern const char* opt_next;       // next letter inside a group such as -4v, or nullptr
extern const char* opt_arg;        // argument of the option just returned, or nullptr
extern int opt_err;                // print the system error line for a bad option
extern char opt_switch;            // the character that opens an option

// Settings of one run, filled from the command line.
struct run_settings {
  std::string sig_file;
  int sig_file_given = 0;
  std::string calib_text;
  int calib_given = 0;
  std::string firnames;
  int fir_given = 0;
  int do_fir[2] = {1, 1};
  std::string fir_name[2];
  int begin_time = 0;
  int end_time = 0;
  int end_given = 0;
  double discard_db = kadmire::default_discard_db;
  std::string discard_text = "60";  // as given to -x; the default's as the program prints it
  int fixed_listing = 0;
};

// Returns the next option letter, '?' for an unknown letter or a missing argument, or -1
// at the end of the options; sets opt_arg for options that take an argument.
int get_option(int argc, char* const argv[], const char* option_string);

void print_usage();

// Ends the run (status 0) with the -c syntax line unless text holds '(' ',' and ')'.
void check_calib_syntax(const std::string& text);

void fir_names_syntax_message(char c);

// Splits "(left,right)" into the two coefficient file names and clears the do_fir flag of
// a channel named "none". A text without '(' , a ',' after it and a ')' after that ends the
// run with status 0.
void fir_filenames(const std::string& firnames, std::string fir_name[2], int do_fir[2]);


// Runs the option loop of main over the command line; -I and option errors end the run.
run_settings parse_command_line(int argc, char* const argv[]);
