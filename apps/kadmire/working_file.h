// The working files of a run: each written under a temporary name in the current folder and
// renamed into place once whole, so that a run started beside another in the same folder, or
// interrupted, never leaves a half-written or mixed file under a working name, and a link of
// that name is replaced, its target never written. A run ended by SIGINT, SIGTERM or SIGHUP
// removes its temporary files before the signal ends it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Working files, in the current directory, replaced by every run and left in place.
extern const char* const mono_names[2];
extern const char* const fir_names[2];

// The split would truncate a working file before reading the input: an input that is one of
// them would be destroyed, so it is refused (status 0) before any is written.
const char* working_file_named(const std::string& sig_file);  // the working file it is, or nullptr
void refuse_input_as_working_file(const std::string& sig_file);

class working_file {
 public:
  // Opens a new temporary file beside `name` for writing and reading; false when that fails.
  bool create(const std::string& name);
  ~working_file();
  working_file() = default;
  working_file(const working_file&) = delete;
  working_file& operator=(const working_file&) = delete;

  std::FILE* get() const { return stream_; }
  const std::string& name() const { return name_; }
  // Flushes the file and renames it into place under its name; false when either fails. The
  // stream stays open, so the run reads back what it wrote whatever happens to the name.
  bool commit();

 private:
  std::string name_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;  // its place in the table the signal handler removes temporary files from
};

// A mono working file at the analysis rate: its 44-byte header, then samples as they come.
class channel_file {
 public:
  // The header states data_bytes of samples; false when the file cannot be created.
  bool create(const char* name, std::uint32_t data_bytes);
  // False when not all of samples were written (flushed first when asked).
  bool write(std::span<const std::int16_t> samples, bool flush);
  bool commit() { return file_.commit(); }
  std::FILE* get() const { return file_.get(); }
  const std::string& name() const { return file_.name(); }

 private:
  working_file file_;
  std::vector<unsigned char> bytes_;
};

// Where the samples of a working file begin: after its header.
inline constexpr long working_file_samples_at = 44;

// The ends of a run's passes over the input, each said on standard error after standard
// output is flushed: a mono working file that cannot be created (status 0) or written whole
// (status 1); stereo samples that end after frames_read of the frames the header states (1).
[[noreturn]] void mono_create_failed(const char* name);
[[noreturn]] void mono_write_failed(const char* name);
[[noreturn]] void stereo_read_short(std::size_t frames_read, std::size_t frames);
// A channel that holds fewer samples than the frames asked need (status 1).
[[noreturn]] void channel_too_short(int ch, std::int64_t channel_samples, std::int64_t samples_needed);

// The samples of each channel of interleaved stereo samples, into channel[0] and channel[1].
void split_stereo(std::span<const std::int16_t> stereo, std::vector<std::int16_t> channel[2]);
// A filtered working file that cannot be written whole, in the prefilter's words
// (kadmire::error, output_failure).
[[noreturn]] void filter_failed(const std::string& reason, const std::string& detail = "");
