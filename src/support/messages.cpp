// Formatting of messages and diagnostic lines.
#include "support/messages.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

#include <cerrno>

namespace {

std::string vformat(const char* format, va_list args)
{
  // The measuring pass uses up the list it is given, so it works on a copy and leaves args for the
  // pass that writes.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // vsnprintf also writes a terminating zero: "abc" needs 4 bytes, and pop_back then leaves 3.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace

std::string format_text(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void emit(const line_sink& sink, const char* format, ...)
{
  // Returning before the formatting keeps a line without a receiver cheap.
  if (!sink) return;
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  sink(text);
}

void fail(kadmire::error_kind kind, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  throw kadmire::error(kind, std::move(text));
}

namespace kadmire {

error_kind missing_or_unreadable(const std::string& path)
{
  // ENOENT only: a path through a file (ENOTDIR) or a folder that may not be entered names
  // something that is there, or may be.
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT ? error_kind::not_found : error_kind::unreadable_input;
}

}  // namespace kadmire
