// The command line of kadmire-batch.
#pragma once

#include "apps/common/batch_run/settings.h"
#include "apps/common/option_values.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace batch {

// Wrong usage: the message names what is wrong (exit status 2).
using usage_error = cli::usage_error;

// Reads the arguments (without the program name); throws usage_error.
options parse_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string help_text();
// The one-line usage printed after a usage error.
std::string usage_line();

}  // namespace batch
