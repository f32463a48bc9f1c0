// The terminal's signal handlers: resize, continue and Ctrl-C wake the event
// loop; a stop puts the terminal back first; every other signal puts it back
// and ends the program by the same signal. The restore string they write is
// prepared in advance, as a handler may only make async-signal-safe calls.
#include "platform/terminal_signals.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/terminal.h"
#include "platform/terminal_io.h"

namespace qv {

namespace sig {
std::atomic<TerminalDevice*> active{nullptr};
volatile std::sig_atomic_t winch = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t interrupt = 0;
int wake_fd = -1;
}  // namespace sig

namespace {

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char altstack[64 * 1024];

void wake() {
  if (sig::wake_fd >= 0) {
    const char b = 1;
    ssize_t r = write(sig::wake_fd, &b, 1);
    (void)r;
  }
}

constexpr int kSignals[] = {SIGWINCH, SIGCONT, SIGINT,  SIGTSTP, SIGTERM, SIGHUP, SIGQUIT,
                            SIGPIPE,  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT};

bool crash_signal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT;
}

// Signals whose being ignored at start-up is kept (nohup, background jobs).
bool respects_ignore(int sig) {
  return sig == SIGINT || sig == SIGTSTP || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT || sig == SIGPIPE;
}

void die_by_default(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace

void TerminalDevice::install_signals() {
  sig::wake_fd = wake_wr_;
  sig::active.store(this);
  sig::winch = 0;
  sig::resumed = 0;
  sig::interrupt = 0;

  stack_t ss{};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, &old_altstack_) == 0) altstack_set_ = true;

  for (int sig : kSignals) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (respects_ignore(sig) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = &TerminalDevice::on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = crash_signal(sig) ? (SA_ONSTACK | SA_RESETHAND) : SA_RESTART;
    if (sigaction(sig, &sa, &old_actions_[old_count_]) != 0) continue;
    old_signals_[old_count_++] = sig;
    if (sig == SIGTSTP) {
      // Suspending on Ctrl-Z is ours to do, as the terminal no longer does it.
      const cc_t susp = saved_.c_cc[VSUSP];
      susp_char_ = susp != _POSIX_VDISABLE ? static_cast<std::uint8_t>(susp) : 0;
    }
  }
}

void TerminalDevice::uninstall_signals() {
  sig::active.store(nullptr);
  for (int i = old_count_ - 1; i >= 0; --i) sigaction(old_signals_[i], &old_actions_[i], nullptr);
  old_count_ = 0;
  if (altstack_set_) {
    // Put back the previous alternate stack, or none.
    if (old_altstack_.ss_flags & SS_DISABLE) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      sigaltstack(&old_altstack_, nullptr);
    }
    altstack_set_ = false;
  }
  sig::wake_fd = -1;
}

void TerminalDevice::on_signal(int sig) {
  const int saved_errno = errno;
  TerminalDevice* d = sig::active.load();
  switch (sig) {
    case SIGWINCH:
      sig::winch = 1;
      wake();
      break;
    case SIGCONT:
      sig::resumed = 1;
      wake();
      break;
    case SIGINT:
      sig::interrupt = 1;
      wake();
      break;
    case SIGTSTP: {
      if (d == nullptr) {
        die_by_default(SIGTSTP);
        break;
      }
      d->emergency_restore();
      die_by_default(SIGTSTP);  // stops here until SIGCONT
      struct sigaction sa{};
      sa.sa_handler = &TerminalDevice::on_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGTSTP, &sa, nullptr);
      tcsetattr(d->fd_, TCSANOW, &d->raw_);
      sig::resumed = 1;
      wake();
      break;
    }
    default:
      if (d) d->emergency_restore();
      die_by_default(sig);
      break;
  }
  errno = saved_errno;
}

// Only async-signal-safe calls: write, poll, tcflush, tcsetattr.
void TerminalDevice::emergency_restore() const {
  if (!modes_saved_) return;
  if (!write_failed_) {
    const int idx = restore_idx_.load();
    const char* p = restore_buf_[idx];
    std::size_t left = restore_len_[idx];
    int tries = 0;
    while (left > 0 && tries < 20) {
      const ssize_t n = write(fd_, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++tries;
        tty::wait_writable(fd_, 50);
      } else {
        break;
      }
    }
  }
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalDevice::prepare_restore() {
  std::string s = renderer_.restore_string();
  if (profile_.meta_escape) s += "\x1b[?1036l";
  const int next = 1 - restore_idx_.load();
  const std::size_t n = std::min(s.size(), kRestoreMax);
  std::memcpy(restore_buf_[next], s.data(), n);
  restore_len_[next] = n;
  restore_idx_.store(next);
}

}  // namespace qv
