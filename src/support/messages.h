// Text of the messages and diagnostic lines the stages hand up: printf-style formatting into a
// std::string, and the sinks that receive lines. The stages never print; a front end decides.
#pragma once

#include "kadmire/error.h"

#include <functional>
#include <string>
#include <string_view>

// Receives one piece of text (usually a line with its line feed).
using line_sink = std::function<void(std::string_view)>;

// Where a stage's text goes. notices: lines printed on standard output in every run (warnings
// that do not stop the run); diagnostics: the lines of verbose mode. Either may be empty.
struct message_sinks {
  line_sink notices;
  line_sink diagnostics;
  bool verbose() const { return static_cast<bool>(diagnostics); }
};

// printf into a std::string of any length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats and hands the text to sink, when there is one.
void emit(const line_sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A refusal or fatal error of the given kind with its formatted message.
[[noreturn]] void fail(kadmire::error_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace kadmire {

// The kind of failure for a named file that could not be opened: not_found when nothing is
// there by that name (a host may say "no such file" its own way), unreadable_input otherwise.
error_kind missing_or_unreadable(const std::string& path);

}  // namespace kadmire
