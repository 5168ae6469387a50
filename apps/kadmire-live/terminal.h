// The terminal under kadmire-live's display: its width, a resize (SIGWINCH), and the keys the
// display takes (r resets the statistics), read one at a time without echo.
#pragma once

#include <termios.h>

#include <optional>

namespace live {

// The width of the terminal on `fd` in columns; nothing when it is no terminal or does not say.
std::optional<int> terminal_columns(int fd);
// The height of the terminal on `fd` in rows; nothing when it is no terminal or does not say.
std::optional<int> terminal_rows(int fd);

// Watches for a resize of the terminal while it lives: SIGWINCH sets a flag (a lock-free
// atomic store, all its handler does), which resized() takes. The handler before it is put
// back at the end.
class resize_watch {
 public:
  resize_watch();
  ~resize_watch();
  resize_watch(const resize_watch&) = delete;
  resize_watch& operator=(const resize_watch&) = delete;
  // Whether the terminal was resized since the last call.
  bool resized();
};

// The keys typed on the terminal, one at a time: the terminal set to non-canonical input
// without echo while it lives (Ctrl-C still interrupts), its settings put back on every way
// out: at the end of its scope, when the program is stopped (Ctrl-Z; set again when it goes
// on) and when it dies of a signal that ends it abnormally (abort, a fault). Inactive (no
// keys) when no terminal could be opened, or when the program is not in the terminal's
// foreground.
class key_input {
 public:
  // Reads the keys from the terminal on `fd` when it is one; else from the controlling
  // terminal (/dev/tty), which is then opened here (standard input being the sound, say).
  explicit key_input(int fd);
  ~key_input();
  key_input(const key_input&) = delete;
  key_input& operator=(const key_input&) = delete;
  bool active() const { return fd_ >= 0; }
  // Waits at most `ms` milliseconds for a key (less when a signal comes); the key, or nothing.
  std::optional<char> wait(int ms);

 private:
  // The terminal's settings and the signals' handlers as they were; no keys after.
  void restore();
  int fd_ = -1;
  bool opened_ = false;
};

}  // namespace live
