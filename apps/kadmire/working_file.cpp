// Working files written beside their names and renamed into place.
#include "apps/kadmire/working_file.h"

#include "apps/kadmire/globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

const char* const mono_names[2] = {"mono_left.wav", "mono_right.wav"};
const char* const fir_names[2] = {"mono_left_fir.wav", "mono_right_fir.wav"};

const char* working_file_named(const std::string& sig_file)
{
  std::error_code ec;
  for (const char* name : {mono_names[0], mono_names[1], fir_names[0], fir_names[1]})
    if (std::filesystem::exists(name, ec) && std::filesystem::equivalent(sig_file, name, ec)) return name;
  return nullptr;
}

void refuse_input_as_working_file(const std::string& sig_file)
{
  const char* name = working_file_named(sig_file);
  if (!name) return;
  flush_stdout();
  std::fprintf(stderr, "\n%s is the working file %s of this program, which the run overwrites;\n"
                       "copy or rename the input first\n\n", sig_file.c_str(), name);
  end_run(0);
}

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
