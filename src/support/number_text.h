// Whole numbers read from the texts of a command line and of file names.
#pragma once

#include <cstddef>
#include <string>

// Leading blanks, a sign and decimal digits up to the first other character; 0 without
// digits (then *end = pos). Values beyond the int range saturate rather than overflow.
int parse_leading_int(const std::string& text, std::size_t pos, std::size_t* end = nullptr);

// Reads "%d,%d" from pos (or one "%d" when !two): each number may follow blanks, the comma
// must follow the first number at once. Returns how many numbers were read into numbers.
int read_number_pair(const std::string& text, std::size_t pos, int numbers[2], bool two);
