// The terminal's signal handlers: resize, continue and Ctrl-C wake the event
// loop; a stop puts the terminal back first and takes it again after; every
// other signal puts it back and ends the program by the same signal. A
// handler only makes async-signal-safe calls, so what it writes is prepared in
// advance.
#include "os/posix/terminal_signals.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "term/sequences.h"
#include "os/posix/terminal.h"
#include "os/posix/terminal_io.h"

namespace qv {

namespace sig {

std::atomic<TerminalDevice*> active{nullptr};
volatile std::sig_atomic_t winch = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t handed_back = 0;
volatile std::sig_atomic_t interrupt = 0;
int wake_fd = -1;

void wake() {
  if (wake_fd >= 0) {
    const char b = 1;
    ssize_t r = write(wake_fd, &b, 1);
    (void)r;
  }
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

}  // namespace sig

namespace {

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char altstack[64 * 1024];

// The signals the event loop wakes on, and the stop, which is ours to do.
constexpr int kEventSignals[] = {SIGWINCH, SIGCONT, SIGINT, SIGTSTP};

// SIGIO (SIGPOLL) ends a process on Linux; on macOS and the BSDs its default
// is to be ignored, and there it is left alone.
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
#define QV_SIGIO_ENDS 0
#else
#define QV_SIGIO_ENDS 1
#endif

// Every other signal whose default action ends the process (all but SIGKILL
// and SIGSTOP, which cannot be caught). The real-time ones are added at run
// time, SIGRTMIN to SIGRTMAX.
constexpr int kEndingSignals[] = {
    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if QV_SIGIO_ENDS && defined(SIGIO)
    SIGIO,
#elif QV_SIGIO_ENDS && defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

// Faults raised by the program's own code: their handler runs on the
// alternate stack (a stack overflow can still restore) and only once.
bool crash_signal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGTRAP ||
         sig == SIGSYS;
}

}  // namespace

// ---------------------------------------------------------------- prepared bytes

void PreparedBytes::set(std::string_view bytes) {
  const int next = 1 - idx_.load();
  const std::size_t n = std::min(bytes.size(), kMax);
  std::memcpy(buf_[next], bytes.data(), n);
  len_[next] = n;
  idx_.store(next);
}

void PreparedBytes::write_to(int fd) const {
  const int idx = idx_.load();
  const char* p = buf_[idx];
  std::size_t left = len_[idx];
  int tries = 0;
  while (left > 0 && tries < 20) {
    const ssize_t n = write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++tries;
      tty::wait_writable(fd, 50);
    } else {
      break;
    }
  }
}

// ---------------------------------------------------------------- handlers

void SignalHandlers::install(void (*handler)(int)) {
  stack_t ss{};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, &old_altstack_) == 0) altstack_set_ = true;

  auto take = [&](int s) {
    if (count_ >= kMax) return;
    struct sigaction old{};
    if (sigaction(s, nullptr, &old) != 0) return;
    // Ignored at start-up (nohup, a background job): it stays ignored. The
    // resize and continue signals are only looked at, never acted on.
    if (old.sa_handler == SIG_IGN && !crash_signal(s) && s != SIGWINCH && s != SIGCONT) return;
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = crash_signal(s) ? (SA_ONSTACK | SA_RESETHAND) : SA_RESTART;
    if (sigaction(s, &sa, &old_[count_]) != 0) return;
    signals_[count_++] = s;
  };
  for (int s : kEventSignals) take(s);
  for (int s : kEndingSignals) take(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take(s);
#endif
}

bool SignalHandlers::handles(int sig) const { return std::find(signals_, signals_ + count_, sig) != signals_ + count_; }

void SignalHandlers::uninstall() {
  for (int i = count_ - 1; i >= 0; --i) sigaction(signals_[i], &old_[i], nullptr);
  count_ = 0;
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
}

// ---------------------------------------------------------------- the device's handler

void TerminalDevice::on_signal(int sig) {
  const int saved_errno = errno;
  TerminalDevice* d = sig::active.load();
  switch (sig) {
    case SIGWINCH:
      sig::winch = 1;
      sig::wake();
      break;
    case SIGCONT:
      sig::resumed = 1;
      sig::wake();
      break;
    case SIGINT:
      sig::interrupt = 1;
      sig::wake();
      break;
    case SIGTSTP: {
      if (d == nullptr) {
        sig::die_by_default(SIGTSTP);
        break;
      }
      d->emergency_restore(d->stopping_);
      sig::handed_back = 1;
      sig::die_by_default(SIGTSTP);  // stops here until SIGCONT
      struct sigaction sa{};
      sa.sa_handler = &TerminalDevice::on_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGTSTP, &sa, nullptr);
      tcsetattr(d->fd_, TCSANOW, &d->line_.raw);
      sig::resumed = 1;
      sig::wake();
      break;
    }
    default:
      if (d) d->emergency_restore(d->ending_, true);
      sig::die_by_default(sig);
      break;
  }
  errno = saved_errno;
}

// Only async-signal-safe calls: write, poll, read, tcflush, tcsetattr.
void TerminalDevice::emergency_restore(const PreparedBytes& bytes, bool wait_answers) const {
  if (!line_.taken) return;
  if (!link_.write_failed) bytes.write_to(fd_);
  if (wait_answers && !link_.write_failed) drain_answers();
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &line_.saved);
}

void TerminalDevice::drain_answers() const {
  // Position reports (ESC [ or 0x9B, digits and ';', then R) are counted;
  // the answers before them come first.
  int due = answers_due_;
  enum : std::uint8_t { kText, kEscape, kParams } state = kText;
  while (due > 0 && !link_.input_lost) {
    const std::int64_t left = answers_until_ms_ - tty::now_ms();
    if (left <= 0) return;
    if (!(tty::wait_input(fd_, -1, static_cast<int>(left)) & tty::kReadable)) return;
    char buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(buf[i]);
      if (c == 0x1b) {
        state = kEscape;
      } else if (c == 0x9b || (state == kEscape && c == '[')) {
        state = kParams;
      } else if (state == kParams && ((c >= '0' && c <= '9') || c == ';')) {
        continue;
      } else {
        if (state == kParams && c == 'R') --due;
        state = kText;
      }
    }
  }
}

void TerminalDevice::abandon(std::string_view line) noexcept {
  TerminalDevice* d = sig::active.exchange(nullptr);
  auto put = [](int fd, std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = write(fd, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  if (d == nullptr || !d->line_.taken || d->link_.write_failed) {
    put(2, line);
    put(2, "\n");
    return;
  }
  d->emergency_restore(d->ending_, true);
  put(d->fd_, "\r\n");
  put(d->fd_, line);
  put(d->fd_, "\r\n");
}

void TerminalDevice::prepare_restore() {
  // Most frames leave both strings as they were.
  Prepared now{renderer_.restore_inputs(), modes_.leave()};
  if (now == prepared_) return;
  std::string bytes = renderer_.restore_string();
  bytes += now.leave;
  const std::size_t restore = bytes.size();
  // Below the notice of a terminal too small, so that the shell's prompt
  // does not write over it.
  if (renderer_.too_small()) bytes += "\r\n";
  ending_.set(bytes);
  // A stop leaves room for the shell: the cursor on the terminal's last row
  // (below the PC screen where there is room), cleared.
  bytes.resize(restore);
  append_cup(bytes, 1, std::max(renderer_.rows(), 1));
  bytes += seq::kEraseToLineEnd;
  stopping_.set(bytes);
  prepared_ = std::move(now);
}

}  // namespace qv
