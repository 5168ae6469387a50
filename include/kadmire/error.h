// The one failure type of the library: the exact message of a refusal or a fatal error, the
// stream the command line prints it on and the exit status it ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace kadmire {

enum class output_stream { standard_output, standard_error };

// Thrown by every routine of the library for anything that comes from outside (a file, a
// setting, a coefficient table) or for memory that cannot be had. what() is the message
// exactly as the command line prints it (line feeds included); the library never prints and
// never ends the process.
class error : public std::runtime_error {
 public:
  error(std::string message, output_stream stream, int exit_status)
      : std::runtime_error(std::move(message)), stream_(stream), exit_status_(exit_status)
  {
  }
  output_stream stream() const noexcept { return stream_; }
  int exit_status() const noexcept { return exit_status_; }

 private:
  output_stream stream_;
  int exit_status_;
};

}  // namespace kadmire
