// The working files of a run: each written under a temporary name in the current folder and
// renamed into place once whole, so that a run started beside another in the same folder, or
// interrupted, never leaves a half-written or mixed file under a working name, and a link of
// that name is replaced, its target never written. A run ended by SIGINT, SIGTERM or SIGHUP
// removes its temporary files before the signal ends it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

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
