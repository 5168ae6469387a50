// The calibration level of each channel: from -c, from a "CdB(" tag in the file name, or
// asked on the console.
#pragma once

#include <string>

// Fills sig_calib (left, right) in dB SPL for a full-scale 1 kHz sinusoid. -c wins over
// the file name, the file name over the console. A level that no source sets ends the run.
void settle_calibration(const std::string& sig_file, const std::string& calib_text, int calib_given,
                        int sig_calib[2]);

// Returns 1 when the file name holds a "CdB(" tag and reads its level(s) (left, then right)
// into levels; 0 when it holds none. levels_read receives how many were read.
int levels_from_file_name(const std::string& sig_file, int levels[2], int* levels_read);

// Asks question on standard error with default; returns the typed number or the default.
double prompt_number(const std::string& question, double default_value, const std::string& help);

// Prints "prompt [default] " on standard error and reads one line (at most prompt length - 2
// characters with its line feed); an empty answer becomes the default.
std::string prompt_line(const std::string& prompt, const std::string& default_text);
