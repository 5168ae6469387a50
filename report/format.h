// The text report's layout, written once for the programs that write it and the reader that
// parses it: its fixed texts, the decimals of each column, and the lines built from them.
#pragma once

#include "kadmire/kadmire.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// ---- Fixed texts --------------------------------------------------------------------------------

inline constexpr std::string_view input_prefix = "INPUT SIGNAL FILE:";
inline constexpr std::string_view levels_intro[2] = {
    "The following levels are relative to a full scale sinusoid and do not",
    "take any account of the channel calibration levels"};
inline constexpr std::string_view channel_heading[2] = {"Stereo left  channel:", "Stereo right channel:"};
// The level lines: "<prefix>   %6.1f dB", the prefixes padded to one width.
inline constexpr std::string_view peak_prefix = "SIG InstPeakLevelMeasure";
inline constexpr std::string_view rms_prefix = "SIG RMSLevelMeasure";
inline constexpr std::string_view active_prefix = "SIG P56LevelMeasure";
inline constexpr std::string_view calibration_intro = "Signal calibration levels used are:";
inline constexpr std::string_view calibration_prefix[2] = {"Left  channel:", "Right channel:"};
inline constexpr std::string_view filter_prefix[2] = {"FIR filtering left  channel using ",
                                                      "FIR filtering right channel using "};
inline constexpr std::string_view filter_suffix = " coeffts";
inline constexpr std::string_view clipping_prefix = "fir_sub (fir_sub1) :";

inline constexpr std::string_view table_title = "BOTH CHANNELS (STEREO)";
inline constexpr std::string_view table_heading[2] = {
    "  Time   instantaneous |      average 1   |     average 2",
    "   ms    sones   phons |    sones   phons |   sones   phons",
};
// The lines between the last row and the maxima, as printed (with their trailing blanks).
inline constexpr std::string_view table_footer[4] = {
    "                       |                  |                ",
    "         instantaneous |      average 1   |     average 2",
    "                       |                  |                ",
    "                       |    sones   phons |   sones   phons",
};
inline constexpr std::string_view maximum_prefix = "maximum:";
// The maxima start at this value before the first row, so a report without rows prints it.
inline constexpr double maximum_floor = -100.0;

// The fixed listing (-4): a count line, then the short-term phons of frames 400 .. 599.
inline constexpr int listing_rows = 200;
inline constexpr int listing_first_ms = 400;
inline constexpr int listing_last_ms = listing_first_ms + listing_rows - 1;

// ---- Columns ------------------------------------------------------------------------------------

// The seven columns of a table row, in the report's order, with the decimals the report
// prints for each. The fixed listing holds the short_term_phon column only.
enum column : int { time_ms_col = 0, inst_sone_col, inst_phon_col, short_sone_col, short_phon_col,
                    long_sone_col, long_phon_col };
constexpr int column_count = 7;
struct column_info {
  const char* csv_name;   // header name in the CSV, unit included
  int decimals;           // digits after the point in the report (0 for the time)
};
// The loudness columns are the library's six series, in its order (kadmire::series_names).
inline constexpr column_info columns[column_count] = {
    {"time_ms", 0},
    {kadmire::series_names[0].data(), 2},
    {kadmire::series_names[1].data(), 1},
    {kadmire::series_names[2].data(), 2},
    {kadmire::series_names[3].data(), 2},
    {kadmire::series_names[4].data(), 2},
    {kadmire::series_names[5].data(), 1},
};
static_assert(column_count == 1 + kadmire::series_count);
// The decimals of the maxima line: short-term sones and phons, long-term sones and phons.
inline constexpr int maximum_decimals[4] = {2, 1, 2, 1};

// ---- Lines --------------------------------------------------------------------------------------

// The levels of each channel (peak, RMS, active level) and the calibration levels the loudness
// uses, the lines above the loudness table.
void print_signal_levels(std::FILE* out, const std::array<kadmire::channel_levels, 2>& levels, const int sig_calib[2]);
// "FIR filtering left  channel using <name> coeffts" with its line feed.
void print_filter_line(std::FILE* out, int channel, const std::string& coefficient_name);
// The table's title and column headings, after two empty lines.
void print_table_heading(std::FILE* out);
// One row of the table.
void print_table_row(std::FILE* out, const kadmire::frame& f);
// The closing headings and the maxima line (short-term sones and phons, long-term sones and
// phons), then an empty line.
void print_table_end(std::FILE* out, const std::array<double, 4>& maxima);
// The fixed listing: its count line and the short-term phons of frames 400 on.
void print_listing(std::FILE* out, const std::vector<double>& short_term_phons);

// One clipping line of a prefilter (no line feeds): how many outputs went beyond the 16-bit
// range on one side, and the extreme there with its level re full scale. overflow: the
// positive side ("maximum"), else the negative one ("minimum").
std::string clipping_line(bool overflow, std::int64_t count, double extreme);

// A channel's clipping lines as the command line prints them after its filter's
// announcement, each behind an empty line ("" when nothing was clipped).
std::string clipping_report(const kadmire::clip_count& clipped);
