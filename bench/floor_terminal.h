// What both floor programs do with the terminal: raw mode while they run,
// and whole writes to it. Only the C library: the start-up floor must not
// bring in the C++ runtime.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qvb {

// Raw mode on standard input, when that is a terminal, until leave(). Left
// by hand, not by a destructor: a destructor in main would need the C++
// runtime's unwinder (reads and writes are cancellation points), which the
// start-up floor must not load.
class RawTerminal {
 public:
  RawTerminal() : tty_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!tty_) return;
    struct termios raw = saved_;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  void leave() const {
    if (tty_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  struct termios saved_ {};
  bool tty_;
};

// Writes all n bytes to standard output; false when a write fails.
inline bool write_all(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, s, n);
    if (w > 0) {
      s += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace qvb
