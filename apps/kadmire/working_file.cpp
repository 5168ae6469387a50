// Working files written beside their names and renamed into place.
#include "apps/kadmire/working_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

bool working_file::create(const std::string& name)
{
  name_ = name;
  // A folder of that name cannot be replaced by the file (a link can, and is).
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  // Hidden, and unique to this run: ".mono_left.wav.XXXXXX".
  std::string pattern = "." + name + ".XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  const int fd = ::mkstemp(text.data());
  if (fd < 0) return false;
  temporary_ = text.data();
  // The permissions a file created by name would have (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  stream_ = ::fdopen(fd, "w+b");
  if (!stream_) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

bool working_file::commit()
{
  if (!stream_ || temporary_.empty()) return false;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) return false;
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

working_file::~working_file()
{
  if (stream_) std::fclose(stream_);
  // A file never committed is not left behind.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}
