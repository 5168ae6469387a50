// The command line of kadmire-batch.
#pragma once

#include "apps/common/batch_run/settings.h"
#include "apps/common/option_values.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace batch {

// Wrong usage: the message names what is wrong (exit status 2).
using usage_error = cli::usage_error;

// Reads the arguments (without the program name); throws usage_error.
options parse_command_line(const std::vector<std::string>& args);

// --compare DIR_A DIR_B --html OUT [-q]: the outputs of two runs side by side.
struct compare_request {
  std::array<std::string, 2> folders;  // DIR_A, DIR_B
  std::string out;                     // the folder of the pages
};

// The request when the arguments hold --compare, nothing otherwise; throws usage_error for a
// --compare without its two folders or its --html OUT, or with any other option beside it.
std::optional<compare_request> parse_compare_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string help_text();
// The one-line usage printed after a usage error.
std::string usage_line();

}  // namespace batch
