#include "apps/kadmire-live/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace live {

namespace {

// What the signal handlers below use: set before they are installed, and only read by them.
// The handlers call only what may be called in one (tcsetattr, tcgetpgrp, getpgrp, write,
// sigaction, raise) and store only into a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> resize_seen{false};
int key_fd = -1;       // the terminal the keys come from
int cursor_fd = -1;    // the terminal the display is drawn on (its cursor hidden meanwhile)
termios saved_mode{};  // the terminal's settings before
termios key_mode{};    // non-canonical, without echo
struct sigaction stop_action {};
constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction old_winch {}, old_stop {}, old_continue {}, old_fatal[std::size(fatal_signals)]{};

void show_cursor(bool shown)
{
  if (cursor_fd < 0) return;
  const char* code = shown ? "\x1b[?25h" : "\x1b[?25l";
  const ssize_t ignored = ::write(cursor_fd, code, 6);
  (void)ignored;
}

void on_resize(int) { resize_seen.store(true); }

// Ctrl-Z: the terminal as it was, then the stop itself (the default action, once this handler
// has returned and the signal is no longer blocked).
void on_stop(int)
{
  const int e = errno;
  tcsetattr(key_fd, TCSANOW, &saved_mode);
  show_cursor(true);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);
  errno = e;
}

// Going on after a stop: the key mode again, when in the foreground (in the background a
// change of the terminal's mode would stop the program again; fg continues it once more);
// and a whole redraw, as the screen was the shell's meanwhile.
void on_continue(int)
{
  const int e = errno;
  if (tcgetpgrp(key_fd) == getpgrp()) {
    tcsetattr(key_fd, TCSANOW, &key_mode);
    show_cursor(false);
  }
  sigaction(SIGTSTP, &stop_action, nullptr);
  resize_seen.store(true);
  errno = e;
}

// A fatal signal (abort, a fault): the terminal as it was, then the signal's own end (the
// handler was reset to the default when it was called).
void on_fatal(int sig)
{
  tcsetattr(key_fd, TCSANOW, &saved_mode);
  show_cursor(true);
  raise(sig);
}

std::optional<int> window_size(int fd, bool columns)
{
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) != 0) return std::nullopt;
  const int n = columns ? w.ws_col : w.ws_row;
  if (n <= 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<int> terminal_columns(int fd) { return window_size(fd, true); }
std::optional<int> terminal_rows(int fd) { return window_size(fd, false); }

resize_watch::resize_watch()
{
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the display's wait ends at once, and redraws.
  sigaction(SIGWINCH, &sa, &old_winch);
}

resize_watch::~resize_watch() { sigaction(SIGWINCH, &old_winch, nullptr); }

bool resize_watch::resized() { return resize_seen.exchange(false); }

key_input::key_input(int fd)
{
  if (!isatty(fd)) {
    fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    opened_ = true;
  }
  // A program in the background may not change the terminal (it would be stopped by SIGTTOU).
  if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved_mode) != 0) {
    if (opened_) ::close(fd);
    opened_ = false;
    return;
  }
  key_mode = saved_mode;
  key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG kept: Ctrl-C and Ctrl-Z work as ever
  key_mode.c_cc[VMIN] = 0;
  key_mode.c_cc[VTIME] = 0;
  key_fd = fd;
  if (isatty(STDOUT_FILENO)) cursor_fd = STDOUT_FILENO;

  stop_action.sa_handler = on_stop;
  sigemptyset(&stop_action.sa_mask);
  sigaction(SIGTSTP, &stop_action, &old_stop);
  struct sigaction go_on {};
  go_on.sa_handler = on_continue;
  sigemptyset(&go_on.sa_mask);
  sigaction(SIGCONT, &go_on, &old_continue);
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal;
  fatal.sa_flags = SA_RESETHAND;
  sigemptyset(&fatal.sa_mask);
  for (std::size_t k = 0; k < std::size(fatal_signals); ++k) sigaction(fatal_signals[k], &fatal, &old_fatal[k]);

  fd_ = fd;
  if (tcsetattr(fd, TCSANOW, &key_mode) != 0) restore();
}

key_input::~key_input() { restore(); }

void key_input::restore()
{
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &saved_mode);
  sigaction(SIGTSTP, &old_stop, nullptr);
  sigaction(SIGCONT, &old_continue, nullptr);
  for (std::size_t k = 0; k < std::size(fatal_signals); ++k) sigaction(fatal_signals[k], &old_fatal[k], nullptr);
  key_fd = cursor_fd = -1;
  if (opened_) ::close(fd_);
  fd_ = -1;
}

std::optional<char> key_input::wait(int ms)
{
  // In the background (Ctrl-Z, then bg) a read of the terminal would stop the meter (SIGTTIN):
  // no keys until it is in the foreground again.
  if (fd_ < 0 || tcgetpgrp(fd_) != getpgrp()) {
    poll(nullptr, 0, ms);
    return std::nullopt;
  }
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return std::nullopt;
  char c = 0;
  if (::read(fd_, &c, 1) == 1) return c;
  // The terminal has gone (hung up): no more keys; the wait goes on as a plain one.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    tcsetattr(fd_, TCSANOW, &saved_mode);
    poll(nullptr, 0, ms);
  }
  return std::nullopt;
}

}  // namespace live
