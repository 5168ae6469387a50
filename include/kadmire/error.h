// The one failure type of the library: what went wrong (its kind) and the exact message.
#pragma once

#include <stdexcept>
#include <string>

namespace kadmire {

// What went wrong, for a host to act on (a program picks the stream and the exit status, a
// binding the exception type).
enum class error_kind {
  bad_settings,        // a setting refused: calibration, prefilter, discard range, end time,
                       // threads, or a choice of channels the recording does not have
  not_found,           // a named file that does not exist: a recording, a WAV file, a
                       // coefficient file (by its path, or by a name looked up in the data folders)
  unreadable_input,    // a file that cannot be opened or read, or a coefficient table whose
                       // numbers cannot be read
  damaged_input,       // a recording that holds fewer sample frames than its container states
                       // (a WAV or AIFF header, a compressed stream's own count): the message
                       // says how much of it can be read
  unsupported_layout,  // a sound file the analysis does not take as it is laid out: not a
                       // seekable RIFF/WAVE file of 16-bit PCM samples, chunks out of step,
                       // no data, no channels, a block align that is not the channels' 16 bits
  output_failure,      // a file that cannot be created or written
  resource_exhausted,  // memory that cannot be had
  invalid_call,        // a call against the library's contract (samples after finish(), an
                       // odd count of stereo samples, a transform length that is not a power of two)
};

// Thrown by every routine of the library for anything that comes from outside (a file, a
// setting, a coefficient table) or for memory that cannot be had. what() is the message as a
// terminal program prints it (line feeds included); the library never prints and never ends
// the process.
class error : public std::runtime_error {
 public:
  error(error_kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
  error_kind kind() const noexcept { return kind_; }

 private:
  error_kind kind_;
};

}  // namespace kadmire
