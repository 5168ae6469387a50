// Output files that appear whole or not at all: written under a temporary name in their own
// folder and renamed into place once complete, so that an interrupted batch leaves only
// whole files under the names it writes. Every write is checked (report/checked_file.h): a
// file that could not be written whole is never renamed into place.
#pragma once

#include "report/checked_file.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace batch {

// A failure of the batch tool itself (a file it cannot write), with its message.
class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class output_file {
 public:
  // Creates the folder when missing and opens the temporary file; throws failure.
  explicit output_file(std::filesystem::path final_path);
  ~output_file();  // removes the temporary file unless committed
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  std::ostream& stream() { return out_; }
  // Closes the temporary file without renaming it, so that it can be read back (a working
  // file that is removed when this object goes); throws failure when it could not be written.
  void close();
  const std::filesystem::path& temporary_path() const { return temp_path_; }
  // Closes the file and renames it to its final name; throws failure when the file could not
  // be written completely (the temporary file is then removed when this object goes).
  void commit();

 // Why writing failed ("No space left on device"), once it has.
  std::string reason() const;

 private:
  std::filesystem::path final_path_, temp_path_;
  checked_ofstream out_;
  bool committed_ = false;
};

// Removes the temporary files of every output_file not yet committed (for an interrupted
// run: called once before the process ends on a signal).
void remove_unfinished_outputs();

// True for the temporary names output_file uses.
bool is_temporary_name(const std::string& file_name);

// Removes, anywhere below folder, the temporary files of batches that were killed on this
// host (their process has ended); those of a batch still running, and those written from
// another host, stay. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace batch
