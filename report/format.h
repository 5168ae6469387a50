// The text report's lines that more than one program writes.
#pragma once

#include "kadmire/kadmire.h"

#include <cstdint>
#include <string>

// The start of a prefilter's clipping line, as the reader recognises it.
inline constexpr const char* clipping_line_prefix = "fir_sub (fir_sub1) :";

// One clipping line of a prefilter (no line feeds): how many outputs went beyond the 16-bit
// range on one side, and the extreme there with its level re full scale. overflow: the
// positive side ("maximum"), else the negative one ("minimum").
std::string clipping_line(bool overflow, std::int64_t count, double extreme);

// A channel's clipping lines as the command line prints them after its filter's
// announcement, each behind an empty line ("" when nothing was clipped).
std::string clipping_report(const kadmire::clip_count& clipped);
