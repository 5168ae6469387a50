// Working files written beside their names and renamed into place.
#include "apps/kadmire/working_file.h"

#include "apps/kadmire/globals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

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

namespace {

// The temporary files not yet committed, for the signal handler: a fixed table of paths
// written before their slot is marked in use, so that the handler (which may only make
// async-signal-safe calls: unlink, sigaction, raise) reads whole paths and allocates nothing.
struct pending_slot {
  volatile std::sig_atomic_t used = 0;
  char path[4096] = {};
};
pending_slot pending[8];

// SIGINT, SIGTERM, SIGHUP: the temporary files go, then the signal ends the process as it would
// have without the handler (its status shows the signal).
extern "C" void remove_pending_and_end(int sig)
{
  for (pending_slot& slot : pending)
    if (slot.used) ::unlink(slot.path);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

void install_handlers_once()
{
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // a signal ignored by the caller (nohup) stays so
      struct sigaction act {};
      act.sa_handler = remove_pending_and_end;
      sigemptyset(&act.sa_mask);
      for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&act.sa_mask, other);
      ::sigaction(sig, &act, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// The slot of a temporary file, or -1 when the table is full or the path too long (the file
// is then removed as before, only not on a signal).
int remember(const std::string& path)
{
  install_handlers_once();
  for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
    pending_slot& slot = pending[i];
    if (slot.used || path.size() >= sizeof slot.path) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return i;
  }
  return -1;
}

void forget(int slot)
{
  if (slot >= 0) pending[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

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
  slot_ = remember(temporary_);
  // The permissions a file created by name would have (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  stream_ = ::fdopen(fd, "w+b");
  if (!stream_) {
    ::close(fd);
    forget(slot_);
    slot_ = -1;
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
  forget(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

working_file::~working_file()
{
  if (stream_) std::fclose(stream_);
  // A file never committed is not left behind.
  if (!temporary_.empty()) {
    forget(slot_);
    ::unlink(temporary_.c_str());
  }
}
