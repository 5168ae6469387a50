// One file by device and inode (report/same_file.h).
#include "report/same_file.h"

#include <sys/stat.h>

namespace {

// The inode alone can repeat between file systems, so the device goes with it. An empty path or a
// failed stat gives nothing.
std::optional<std::pair<unsigned long long, unsigned long long>> identity_of(const std::string& path)
{
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<unsigned long long, unsigned long long>{st.st_dev, st.st_ino};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b)
{
  const auto ia = identity_of(a);
  // ia is tested first because two missing files would both give nothing, and two empty optionals
  // compare equal.
  return ia && ia == identity_of(b);
}

void file_identities::add(const std::string& path)
{
  // emplace keeps the first name when two inputs are one file.
  if (const auto id = identity_of(path)) inputs_.emplace(*id, path);
}

std::optional<std::string> file_identities::find(const std::string& output) const
{
  if (inputs_.empty()) return std::nullopt;
  const auto id = identity_of(output);
  if (!id) return std::nullopt;
  const auto at = inputs_.find(*id);
  if (at == inputs_.end()) return std::nullopt;
  return at->second;
}
