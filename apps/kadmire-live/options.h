// The command line of kadmire-live.
#pragma once

#include "apps/common/option_values.h"
#include "kadmire/kadmire.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace live {

// Wrong usage: the message names what is wrong (exit status 2).
using usage_error = cli::usage_error;

enum class sample_format { s16, s24, s32, f32 };

// A stream of raw samples: little-endian, channels interleaved.
struct raw_layout {
  int rate_hz = 0;
  int channels = 0;
  sample_format format = sample_format::s16;
};

// The longest --duration taken: about 31 years, far beyond any run, and small enough that its
// sample frames at the highest rate stay well inside a 64-bit count.
inline constexpr double longest_duration_s = 1e9;

// Where --serve listens: an IPv4 or IPv6 address (127.0.0.1 unless one is given) and a port
// (0: a free port, chosen when the server starts).
struct serve_address {
  std::string host = "127.0.0.1";
  int port = 0;
};

struct options {
  bool jack = false;                                  // --jack
  std::optional<std::array<std::string, 2>> connect;  // --connect A,B
  std::string input;                                  // FILE, or "-" for standard input
  std::optional<raw_layout> raw;                      // --raw RATE,CHANNELS,FORMAT
  std::optional<std::array<double, 2>> calibration;   // --calibration L,R
  std::optional<std::array<int, 2>> channels;         // --channels L,R, counted from 0 here
  std::array<std::string, 2> filters{std::string(kadmire::default_prefilter_name),
                                     std::string(kadmire::default_prefilter_name)};  // --filters L,R; "none": unfiltered
  std::optional<std::string> log;                     // --log FILE
  bool json = false;                                  // --json
  bool lufs = true;                                   // the broadcast loudness (--no-lufs: left out)
  std::optional<double> duration_s;                   // --duration S
  bool report_digits = false;                         // --digits report: the log's rows with the report's decimals
  std::optional<serve_address> serve;                 // --serve [ADDRESS:]PORT: the live page over HTTP
  std::array<double, 2> bar_range_phon{0.0, 120.0};   // --bar-range LOW,HIGH: the display's bars
  bool help = false, version = false;
};

// The address of --serve: PORT, ADDRESS:PORT or [IPv6]:PORT; throws usage_error.
serve_address serve_option(const std::string& value);

// Reads the arguments (without the program name); throws usage_error.
options parse_command_line(const std::vector<std::string>& args);

// The refusal of a log that is the source itself (the same file by device and inode, whatever
// names or links lead to it): opening it for writing would destroy the recording. Nothing when
// the log is another file.
std::optional<std::string> log_over_source(const options& o);

std::string help_text();
std::string usage_line();

}  // namespace live
