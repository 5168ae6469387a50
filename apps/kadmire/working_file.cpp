// Working files written beside their names and renamed into place.
#include "apps/kadmire/working_file.h"

#include "apps/kadmire/globals.h"
#include "kadmire/kadmire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <random>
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

// The temporary files not yet committed, for the signal handler: a fixed table of paths. A
// slot is claimed atomically (the two channels' prefilters create their files on two threads at
// once), its path written, and only then marked in use; the handler (which may only make
// async-signal-safe calls: unlink, sigaction, raise) reads whole paths and allocates nothing.
// The path is in the table before the file exists, so that no signal, on whichever thread it
// arrives, finds a file on disk that the table does not name.
enum : int { slot_free = 0, slot_claimed = 1, slot_in_use = 2 };
struct pending_slot {
  std::atomic<int> state{slot_free};
  char path[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
pending_slot pending[8];

// SIGINT, SIGTERM, SIGHUP: the temporary files go, then the signal ends the process as it would
// have without the handler (its status shows the signal).
extern "C" void remove_pending_and_end(int sig)
{
  for (pending_slot& slot : pending)
    if (slot.state.load() == slot_in_use) ::unlink(slot.path);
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
  if (path.size() >= sizeof pending[0].path) return -1;
  for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
    pending_slot& slot = pending[i];
    int expected = slot_free;
    if (!slot.state.compare_exchange_strong(expected, slot_claimed)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(slot_in_use);
    return i;
  }
  return -1;
}

void forget(int slot)
{
  if (slot >= 0) pending[slot].state.store(slot_free);
}

// A hidden name unique to this run, ".NAME.XXXXXX" with six letters or digits, as mkstemp
// makes them; the caller creates the file exclusively and draws again when the name is taken.
std::string temporary_name(const std::string& name)
{
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 draw{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string text = "." + name + ".";
  for (int i = 0; i < 6; ++i) text += letters[pick(draw)];
  return text;
}

}  // namespace

bool working_file::create(const std::string& name)
{
  name_ = name;
  // A folder of that name cannot be replaced by the file (a link can, and is).
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  // Hidden, and unique to this run: ".mono_left.wav.XXXXXX", named in the signal handler's
  // table before it is created.
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary_ = temporary_name(name);
    slot_ = remember(temporary_);
    fd = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int why = errno;
      forget(slot_);
      slot_ = -1;
      temporary_.clear();
      if (why != EEXIST) return false;
    }
  }
  if (fd < 0) return false;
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

bool channel_file::create(const char* name, std::uint32_t data_bytes)
{
  if (!file_.create(name)) return false;
  const auto header = kadmire::wav_header(1, kadmire::sample_rate_hz, data_bytes);
  static_assert(std::tuple_size_v<decltype(header)> == working_file_samples_at);
  std::fwrite(header.data(), 1, header.size(), file_.get());
  return true;
}

bool channel_file::write(std::span<const std::int16_t> samples, bool flush)
{
  if (samples.empty()) return true;
  bytes_.clear();
  kadmire::append_wav_samples(samples, bytes_);
  return std::fwrite(bytes_.data(), 1, bytes_.size(), file_.get()) == bytes_.size() &&
         (!flush || std::fflush(file_.get()) == 0);
}

void mono_create_failed(const char* name)
{
  flush_stdout();
  std::fprintf(stderr, "\n!! error opening temp file %s for writing !!\n", name);
  end_run(0);
}

void mono_write_failed(const char* name)
{
  flush_stdout();
  std::fprintf(stderr, "\n!! error writing temp file %s !!\n", name);
  end_run(1);
}

void stereo_read_short(std::size_t frames_read, std::size_t frames)
{
  flush_stdout();
  std::fprintf(stderr, "fread of the stereo samples: %ld of %ld samples read\n", static_cast<long>(2 * frames_read),
               static_cast<long>(2 * frames));
  end_run(1);
}

void channel_too_short(int ch, std::int64_t channel_samples, std::int64_t samples_needed)
{
  flush_stdout();
  std::fprintf(stderr, "End of file found, fread sigraw[%1d], retval = %ld instead of %ld\n", ch,
               static_cast<long>(channel_samples), static_cast<long>(samples_needed));
  end_run(1);
}

void split_stereo(std::span<const std::int16_t> stereo, std::vector<std::int16_t> channel[2])
{
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    channel[ch].resize(frames);
    for (std::size_t i = 0; i < frames; ++i) channel[ch][i] = stereo[2 * i + ch];
  }
}

void filter_failed(const std::string& reason, const std::string& detail)
{
  throw kadmire::error(kadmire::error_kind::output_failure,
                       "\nERROR: Quitting brennik2 due to:\n\t" + reason + " " + detail + "\n");
}
