/*
 * Writes an output under a temporary name and renames it to its final name in commit, so a reader
 * of the final name does not meet a half-written file. Construction opens the temporary file, and
 * destruction without a successful commit deletes it. The paths of open temporaries are also kept
 * in one set under a mutex, from which remove_unfinished_outputs deletes them all at once.
 */
#include "apps/kadmire-batch/output_file.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>

namespace batch {

namespace {

// The temporary files open now, for remove_unfinished_outputs.
std::mutex open_files_mutex;
// Callers hold open_files_mutex while they use the returned set.
std::set<std::filesystem::path>& open_files()
{
  static std::set<std::filesystem::path> files;
  return files;
}
std::atomic<unsigned long> temp_counter{0};

constexpr const char* temp_marker = ".kadmire-batch-tmp.";

}  // namespace

bool is_temporary_name(const std::string& file_name) { return file_name.find(temp_marker) != std::string::npos; }

output_file::output_file(std::filesystem::path final_path) : final_path_(std::move(final_path))
{
  std::error_code ec;
  if (final_path_.has_parent_path()) std::filesystem::create_directories(final_path_.parent_path(), ec);
  if (ec) throw failure("cannot create the folder \"" + final_path_.parent_path().string() + "\": " + ec.message());
  // Hidden, in the same folder (so that the rename stays on one file system), and unique to
  // this process and this file.
  // (Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.)
  std::string name = ".";
  // For a.csv in process 4711 the first name is .a.csv.kadmire-batch-tmp.4711.0, which
  // is_temporary_name recognises by the marker in its middle.
  name.append(final_path_.filename().string()).append(temp_marker).append(std::to_string(::getpid()));
  name.append(".").append(std::to_string(temp_counter++));
  temp_path_ = final_path_.parent_path() / name;
  {
    std::lock_guard lock(open_files_mutex);
    // Listed before the file is created, so there is no moment at which it exists unlisted.
    open_files().insert(temp_path_);
  }
  if (!out_.open(temp_path_.string())) {
    std::lock_guard lock(open_files_mutex);
    open_files().erase(temp_path_);
    throw failure("cannot create \"" + temp_path_.string() + "\": " + out_.error_text());
  }
}

output_file::~output_file()
{
  if (committed_) return;
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(temp_path_, ignored);
  std::lock_guard lock(open_files_mutex);
  open_files().erase(temp_path_);
}

void output_file::close()
{
  if (!out_.is_open()) return;
  if (!out_.close() || !out_) throw failure("cannot write \"" + temp_path_.string() + "\": " + reason());
}

std::string output_file::reason() const
{
  return out_.error() != 0 ? out_.error_text() : std::string("the output stream failed");
}

void output_file::commit()
{
  // Closing comes first because buffered data may fail to be written only then. A throw here or at
  // the rename leaves committed_ false, and the destructor removes the temporary file.
  if (!out_.close() || !out_) throw failure("cannot write \"" + final_path_.string() + "\": " + reason());
  std::error_code ec;
  std::filesystem::rename(temp_path_, final_path_, ec);
  if (ec) throw failure("cannot rename \"" + temp_path_.string() + "\" to \"" + final_path_.string() + "\": " + ec.message());
  committed_ = true;
  std::lock_guard lock(open_files_mutex);
  open_files().erase(temp_path_);
}

void remove_unfinished_outputs()
{
  std::lock_guard lock(open_files_mutex);
  for (const auto& p : open_files()) ::unlink(p.c_str());
  open_files().clear();
}

}  // namespace batch
