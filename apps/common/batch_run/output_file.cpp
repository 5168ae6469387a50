#include "apps/common/batch_run/output_file.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>

namespace batch {

namespace fs = std::filesystem;

namespace {

// The temporary files open now, for remove_unfinished_outputs.
std::mutex open_files_mutex;
std::set<std::filesystem::path>& open_files()
{
  static std::set<std::filesystem::path> files;
  return files;
}
std::atomic<unsigned long> temp_counter{0};

constexpr const char* temp_marker = ".kadmire-batch-tmp.";

const std::string& host_name()
{
  static const std::string name = [] {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::string("unknown-host");
    std::string n = buf;
    for (char& c : n)
      if (c == '/') c = '_';
    return n;
  }();
  return name;
}

// The host and process that wrote a temporary file, from its name: "<host>.<pid>.<n>" after
// the marker (the host may hold dots); an older name without the host is "<pid>.<n>".
bool temporaries_owner(const std::string& file_name, std::string& host, long& pid)
{
  const std::size_t at = file_name.find(temp_marker);
  if (at == std::string::npos) return false;
  const std::string rest = file_name.substr(at + std::string(temp_marker).size());
  const std::size_t last = rest.rfind('.');
  if (last == std::string::npos || last == 0) return false;
  const std::size_t before = rest.rfind('.', last - 1);
  const std::string pid_text = before == std::string::npos ? rest.substr(0, last) : rest.substr(before + 1, last - before - 1);
  host = before == std::string::npos ? host_name() : rest.substr(0, before);
  if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) return false;
  pid = std::stol(pid_text);
  return pid > 0;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder)
{
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!is_temporary_name(name) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::string host;
    long pid = 0;
    // Only files of this host whose writer has ended: another batch may be writing into the
    // same folder, here or on another machine of a cluster.
    if (!temporaries_owner(name, host, pid) || host != host_name()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

bool is_temporary_name(const std::string& file_name) { return file_name.find(temp_marker) != std::string::npos; }

output_file::output_file(std::filesystem::path final_path) : final_path_(std::move(final_path))
{
  std::error_code ec;
  if (final_path_.has_parent_path()) std::filesystem::create_directories(final_path_.parent_path(), ec);
  if (ec) throw failure("cannot create the folder \"" + final_path_.parent_path().string() + "\": " + ec.message());
  // Hidden, in the same folder (so that the rename stays on one file system), and unique to
  // this process and this file.
  // (Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.)
  // The host and the process id name the writer, so that a later run can tell the temporary
  // files of a batch that was killed from those of one still running (temporaries_owner).
  std::string name = ".";
  name.append(final_path_.filename().string()).append(temp_marker).append(host_name()).append(".");
  name.append(std::to_string(::getpid())).append(".").append(std::to_string(temp_counter++));
  temp_path_ = final_path_.parent_path() / name;
  {
    std::lock_guard lock(open_files_mutex);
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
