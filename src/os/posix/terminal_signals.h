// What the terminal's signal handlers need: the flags they raise for the
// event loop, the bytes they write, and the handlers themselves with what was
// installed before them.
#pragma once

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string_view>

namespace qv {

class TerminalDevice;

namespace sig {

// The device the signal handlers act on; only one exists at a time.
extern std::atomic<TerminalDevice*> active;
extern volatile std::sig_atomic_t winch;
extern volatile std::sig_atomic_t resumed;
// The stop handler put the terminal back before the stop: what it shows on
// resume is the terminal's own (a SIGCONT alone, or after SIGSTOP, follows
// no such stop).
extern volatile std::sig_atomic_t handed_back;
extern volatile std::sig_atomic_t interrupt;
// The wake pipe's writing end, -1 when none.
extern int wake_fd;

// Writes a byte to the wake pipe (async-signal-safe).
void wake();
// Ends the process by sig with its default action (async-signal-safe); for
// SIGTSTP, returns after the stop.
void die_by_default(int sig);

}  // namespace sig

// Bytes for a signal handler to write, prepared in advance; two buffers, so
// that a handler never sees one half written.
class PreparedBytes {
 public:
  static constexpr std::size_t kMax = 256;
  // Not from a handler. Longer strings are cut to kMax.
  void set(std::string_view bytes);
  // Async-signal-safe: write and poll only; gives up on a terminal that takes
  // nothing for about a second.
  void write_to(int fd) const;

 private:
  char buf_[2][kMax] = {};
  std::size_t len_[2] = {0, 0};
  std::atomic<int> idx_{0};
};

// The handlers on the signals the terminal layer takes, and what was
// installed before them, put back by uninstall.
class SignalHandlers {
 public:
  // Takes the resize, continue, interrupt and stop signals and every signal
  // whose default action ends the process; those ignored at start-up
  // (nohup, background jobs) stay ignored, those whose default is to be
  // ignored are left alone.
  void install(void (*handler)(int));
  void uninstall();
  [[nodiscard]] bool handles(int sig) const;

 private:
  // Room for every signal the system has. NSIG counts them on Linux; on
  // FreeBSD it counts only the old ones and the real-time signals go up to
  // _SIG_MAXSIG.
#if defined(_SIG_MAXSIG)
  static constexpr int kMax = _SIG_MAXSIG + 1;
#elif defined(_NSIG)
  static constexpr int kMax = _NSIG;
#else
  static constexpr int kMax = NSIG;
#endif
  struct sigaction old_[kMax] = {};
  int signals_[kMax] = {};
  int count_ = 0;
  stack_t old_altstack_{};
  bool altstack_set_ = false;
};

}  // namespace qv
