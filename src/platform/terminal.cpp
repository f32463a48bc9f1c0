#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
// poll() does not work on terminal devices on macOS: select() there.
#if defined(__APPLE__)
#define QV_WAIT_WITH_SELECT 1
#endif
#if defined(QV_WAIT_WITH_SELECT)
#include <sys/select.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cctype>
#include <csignal>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/program_stop.h"

namespace qv {
namespace {

// Keys typed ahead that are kept, as many as the PC's keyboard buffer holds.
constexpr std::size_t kKeyBufferSize = 15;

// The device the signal handlers act on; only one exists at a time.
std::atomic<TerminalDevice*> g_active{nullptr};
volatile std::sig_atomic_t g_winch = 0;
volatile std::sig_atomic_t g_resumed = 0;
volatile std::sig_atomic_t g_interrupt = 0;
int g_wake_fd = -1;

// The crash handlers run here, so that a stack overflow can still restore.
alignas(16) char g_altstack[64 * 1024];

std::int64_t now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The clock for the frame rate: a few milliseconds coarse, but several times
// cheaper to read than now_ms, and long work asks it once per line.
std::int64_t frame_clock_ms() {
#ifdef CLOCK_MONOTONIC_COARSE
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
  return now_ms();
#endif
}

void sleep_for_ms(unsigned ms) {
  struct timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  struct timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void wake() {
  if (g_wake_fd >= 0) {
    const char b = 1;
    ssize_t r = write(g_wake_fd, &b, 1);
    (void)r;
  }
}

enum : int { kReadable = 1, kWoken = 2, kHangUp = 4 };

// Waits until the terminal has input (or is gone), the wake pipe has a byte
// or the time is up. timeout_ms < 0 waits without limit.
int wait_input(int fd, int wake_fd, int timeout_ms) {
#if defined(QV_WAIT_WITH_SELECT)
  fd_set rd;
  fd_set ex;
  FD_ZERO(&rd);
  FD_ZERO(&ex);
  FD_SET(fd, &rd);
  FD_SET(fd, &ex);
  if (wake_fd >= 0) FD_SET(wake_fd, &rd);
  struct timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = select(std::max(fd, wake_fd) + 1, &rd, nullptr, &ex, timeout_ms < 0 ? nullptr : &tv);
  if (n <= 0) return 0;
  int r = 0;
  if (FD_ISSET(fd, &rd)) r |= kReadable;
  if (FD_ISSET(fd, &ex)) r |= kHangUp;
  if (wake_fd >= 0 && FD_ISSET(wake_fd, &rd)) r |= kWoken;
  return r;
#else
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int n = poll(p, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (n <= 0) return 0;
  int r = 0;
  if (p[0].revents & POLLIN) r |= kReadable;
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) r |= kHangUp;
  if (wake_fd >= 0 && (p[1].revents & POLLIN)) r |= kWoken;
  return r;
#endif
}

// Waits until the terminal takes output again (or up to timeout_ms).
void wait_writable(int fd, int timeout_ms) {
#if defined(QV_WAIT_WITH_SELECT)
  fd_set wr;
  FD_ZERO(&wr);
  FD_SET(fd, &wr);
  struct timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  (void)select(fd + 1, nullptr, &wr, nullptr, timeout_ms < 0 ? nullptr : &tv);
#else
  struct pollfd p{fd, POLLOUT, 0};
  (void)poll(&p, 1, timeout_ms);
#endif
}

bool set_flags(int fd, int fd_flags, int fl_flags) {
  const int fdf = fcntl(fd, F_GETFD);
  const int flf = fcntl(fd, F_GETFL);
  return fdf >= 0 && flf >= 0 && fcntl(fd, F_SETFD, fdf | fd_flags) == 0 && fcntl(fd, F_SETFL, flf | fl_flags) == 0;
}

// Terminal answers that arrive with the keys: a cursor position report
// (CSI row ; col R) and a mode report (CSI ? mode ; value $ y). Each found
// is cut out of the bytes.
struct Reports {
  bool position = false;
  int row = 0;
  int col = 0;
  int sync_mode = -1;  // the value reported for mode 2026
};

bool parse_num(std::string_view s, std::size_t& i, int& v) {
  const std::size_t begin = i;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - begin < 6) v = v * 10 + (s[i++] - '0');
  return i > begin;
}

void cut_reports(std::string& bytes, Reports& rep, bool want_position) {
  for (std::size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos;) {
    std::size_t i = at + 2;
    int a = 0;
    int b = 0;
    if (i < bytes.size() && bytes[i] == '?') {
      ++i;
      if (parse_num(bytes, i, a) && i < bytes.size() && bytes[i] == ';' && parse_num(bytes, ++i, b) &&
          bytes.compare(i, 2, "$y") == 0) {
        if (a == 2026) rep.sync_mode = b;
        bytes.erase(at, i + 2 - at);
        continue;
      }
    } else if (want_position && !rep.position && parse_num(bytes, i, a) && i < bytes.size() && bytes[i] == ';' &&
               parse_num(bytes, ++i, b) && i < bytes.size() && bytes[i] == 'R') {
      rep.position = true;
      rep.row = a;
      rep.col = b;
      bytes.erase(at, i + 1 - at);
      continue;
    }
    at += 2;
  }
}

std::string cup(int col, int row) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool starts_any(std::string_view s, std::initializer_list<std::string_view> ps) {
  return std::any_of(ps.begin(), ps.end(), [s](std::string_view p) { return starts(s, p); });
}

// Terminals that parse modern sequences (DECSCUSR, DECRQM) properly.
bool modern_term(std::string_view t) {
  return starts_any(t, {"xterm", "vte", "tmux", "screen", "rxvt", "putty", "foot", "alacritty", "kitty", "wezterm",
                        "st-", "konsole", "gnome", "iterm", "contour", "mintty", "mlterm", "ms-terminal"}) ||
         t == "st";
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

// ---------------------------------------------------------------- profile

TerminalEnv TerminalEnv::from_process() {
  TerminalEnv env;
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  env.term = get("TERM");
  env.no_color = !get("NO_COLOR").empty();
  env.ssh = std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr;
  env.escdelay = get("ESCDELAY");
  // The locale is consulted and put back: the program itself works in
  // the code page, never in the user's character classes.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* cs = nl_langinfo(CODESET);
    env.codeset = cs ? cs : "";
    env.wide_boxes = wcwidth(static_cast<wchar_t>(0x2550)) > 1;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return env;
}

RendererOptions TerminalProfile::renderer_options() const {
  RendererOptions o;
  o.encoding = encoding;
  o.colours = colours;
  o.cursor_style = cursor_style;
  o.column_address = column_address;
  return o;
}

TerminalProfile choose_profile(const TerminalEnv& env) {
  std::string term = env.term;
  for (char& c : term) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string cs;
  for (char c : env.codeset)
    if (c != '-' && c != '_') cs.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));

  TerminalProfile p;
  p.family = family_from_term(env.term);

  const bool pc_ansi = term == "ansi" || starts(term, "ansi-") || starts(term, "pcansi") || starts(term, "syncterm");
  if (pc_ansi || cs == "CP437" || cs == "IBM437" || cs == "437") {
    p.encoding = Encoding::Cp437;
  } else if (cs == "UTF8" && !env.wide_boxes) {
    p.encoding = Encoding::Utf8;
  } else {
    p.encoding = Encoding::Ascii;
  }

  const bool dec_vt = starts_any(term, {"vt52", "vt100", "vt102", "vt220", "vt320", "vt420", "vt510"});
  const bool mono_term = term.empty() || term == "dumb" || ends(term, "-m") || has(term, "-mono") ||
                         has(term, "-m-") || (dec_vt && !has(term, "color"));
  const bool sixteen = has(term, "256color") || has(term, "direct") || has(term, "truecolor") ||
                       has(term, "16color") ||
                       (modern_term(term) && !starts(term, "screen"));
  if (env.no_color || mono_term) {
    p.colours = ColourCaps::Mono;
  } else if (sixteen) {
    p.colours = ColourCaps::Sixteen;
  } else {
    p.colours = ColourCaps::Eight;
  }

  p.cursor_style = modern_term(term);
  p.mode_queries = modern_term(term);
  p.meta_escape = starts(term, "xterm");
  p.column_address = !dec_vt && !pc_ansi && term != "dumb";
  p.position_query = term != "dumb" && !term.empty();

  p.esc_timeout_ms = env.ssh ? 100 : 50;
  if (!env.escdelay.empty()) {
    char* end = nullptr;
    const long v = std::strtol(env.escdelay.c_str(), &end, 10);
    if (end != env.escdelay.c_str() && *end == '\0' && v >= 0) p.esc_timeout_ms = static_cast<int>(std::min(v, 10000L));
  }
  return p;
}

// ------------------------------------------------------------ the device

std::unique_ptr<TerminalDevice> TerminalDevice::open_controlling() {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    throw NoTerminal(std::string("no terminal to run on (/dev/tty: ") + std::strerror(errno) + ")");
  }
  if (!isatty(fd)) {
    close(fd);
    throw NoTerminal("no terminal to run on (/dev/tty is not a terminal)");
  }
  if (g_active.load() != nullptr) {
    close(fd);
    throw NoTerminal("the terminal is already in use by this program");
  }
  std::unique_ptr<TerminalDevice> dev(new TerminalDevice(fd, choose_profile(TerminalEnv::from_process())));
  try {
    dev->start();
  } catch (const ProgramStop&) {
    throw NoTerminal("the terminal went away while starting");
  }
  return dev;
}

TerminalDevice::TerminalDevice(int fd, const TerminalProfile& profile)
    : fd_(fd), profile_(profile), renderer_(profile.renderer_options()) {}

TerminalDevice::~TerminalDevice() {
  // The screen given to present may be gone by now: only put the modes back.
  last_screen_ = nullptr;
  restore();
}

void TerminalDevice::read_size(int& cols, int& rows) const {
  struct winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = kScreenCols;
    rows = kScreenRows - 1;
  }
}

void TerminalDevice::start() {
  if (tcgetattr(fd_, &saved_) != 0) {
    throw NoTerminal(std::string("no terminal to run on (") + std::strerror(errno) + ")");
  }
  raw_ = saved_;
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  // Reads never block (the descriptor is non-blocking); one byte is enough
  // to make input available, so a read of 0 bytes means the terminal is gone.
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  if (!set_flags(fd_, FD_CLOEXEC, O_NONBLOCK) || tcsetattr(fd_, TCSANOW, &raw_) != 0) {
    throw NoTerminal(std::string("cannot set up the terminal (") + std::strerror(errno) + ")");
  }
  modes_saved_ = true;

  int pipe_fds[2];
  if (pipe(pipe_fds) == 0) {
    wake_rd_ = pipe_fds[0];
    wake_wr_ = pipe_fds[1];
    set_flags(wake_rd_, FD_CLOEXEC, O_NONBLOCK);
    set_flags(wake_wr_, FD_CLOEXEC, O_NONBLOCK);
  }

  KeyDecoder::Options kopt;
  kopt.family = profile_.family;
  kopt.verase = saved_.c_cc[VERASE] != _POSIX_VDISABLE ? saved_.c_cc[VERASE] : 127;
  kopt.esc_timeout_ms = profile_.esc_timeout_ms;
  kopt.utf8 = profile_.encoding == Encoding::Utf8;
  decoder_ = KeyDecoder(kopt);

  install_signals();
  prepare_restore();
  query_start_position();
  prepare_restore();
}

void TerminalDevice::install_signals() {
  g_wake_fd = wake_wr_;
  g_active.store(this);
  g_winch = 0;
  g_resumed = 0;
  g_interrupt = 0;

  stack_t ss{};
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof g_altstack;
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
  g_active.store(nullptr);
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
  g_wake_fd = -1;
}

void TerminalDevice::query_start_position() {
  std::string q;
  if (profile_.meta_escape) q += "\x1b[?1036h";
  if (profile_.mode_queries) q += "\x1b[?2026$p";
  if (profile_.position_query) q += "\x1b[6n";
  if (!q.empty()) write_all(q);

  // Wait briefly for the answers; keys typed meanwhile are kept.
  std::string in;
  Reports rep;
  if (profile_.position_query) {
    const std::int64_t deadline = now_ms() + 300;
    for (;;) {
      const std::int64_t now = now_ms();
      if (rep.position || now >= deadline) break;
      const int ready = wait_input(fd_, -1, static_cast<int>(deadline - now));
      if (ready & (kReadable | kHangUp)) {
        char buf[512];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
          in.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
          input_lost_ = true;
          throw ProgramStop::error(rt::kDeviceReadFault);
        }
      }
      cut_reports(in, rep, true);
    }
  }
  if (!rep.position) late_report_until_ = now_ms() + 2000;

  int cols = 0;
  int rows = 0;
  read_size(cols, rows);
  RendererOptions ropt = profile_.renderer_options();
  ropt.synchronized = rep.sync_mode == 1 || rep.sync_mode == 2;
  renderer_ = Renderer(ropt, cols, rows);

  // The PC screen is the terminal's top-left 80x25. The banner and the
  // loading line (four rows from the cursor on) must be in view: scroll the
  // terminal up like a shell when the cursor stands lower.
  std::string moves;
  int row = rep.row;
  int col = rep.col;
  if (!rep.position) {
    moves += "\r\n";
    row = rows;
    col = 1;
  } else if (col > kScreenCols) {
    moves += "\r\n";
    row = std::min(row + 1, rows);
    col = 1;
  }
  row = std::clamp(row, 1, std::max(rows, 1));
  col = std::max(col, 1);
  const int target = std::max(1, std::min(rows, kScreenRows) - 3);
  if (row > target) {
    moves += cup(1, rows);
    moves.append(static_cast<std::size_t>(row - target), '\n');
    row = target;
  }
  moves += cup(col, row);
  write_all(moves);
  start_row_ = row;
  start_col_ = col;

  if (!in.empty()) decoder_.feed(in, now_ms());
}

void TerminalDevice::on_signal(int sig) {
  const int saved_errno = errno;
  TerminalDevice* d = g_active.load();
  switch (sig) {
    case SIGWINCH:
      g_winch = 1;
      wake();
      break;
    case SIGCONT:
      g_resumed = 1;
      wake();
      break;
    case SIGINT:
      g_interrupt = 1;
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
      g_resumed = 1;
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
        wait_writable(fd_, 50);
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

void TerminalDevice::write_all(const std::string& bytes) {
  if (write_failed_) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_writable(fd_, -1);
    } else {
      // The terminal went away: nothing more is written to it.
      write_failed_ = true;
      throw ProgramStop::error(rt::kDeviceWriteFault);
    }
  }
}

void TerminalDevice::handle_events() {
  if (g_interrupt) {
    g_interrupt = 0;
    break_ = true;
  }
  if (g_resumed) {
    // Back from a stop: the shell may have changed modes and screen.
    g_resumed = 0;
    tcsetattr(fd_, TCSANOW, &raw_);
    g_winch = 1;
    renderer_.invalidate();
    if (profile_.meta_escape) resume_prefix_ = true;
    repaint_pending_ = true;
  }
  if (g_winch) {
    g_winch = 0;
    int cols = 0;
    int rows = 0;
    read_size(cols, rows);
    // Everything is painted again even at the size last known: the terminal
    // may have been smaller in between and lost what it showed.
    renderer_.set_size(cols, rows);
    renderer_.invalidate();
    repaint_pending_ = true;
  }
}

void TerminalDevice::send_frame(ScreenBuffer& screen, const CursorState& cursor) {
  out_.clear();
  if (resume_prefix_) {
    out_ += "\x1b[?1036h";
    resume_prefix_ = false;
  }
  renderer_.render(screen, cursor, out_);
  if (bell_pending_) out_ += '\a';
  bell_pending_ = false;
  frame_pending_ = false;
  repaint_pending_ = false;
  // The handlers' restore string follows the frame's state and cursor.
  if (!out_.empty() || cursor.col != prepared_col_ || cursor.row != prepared_row_) {
    prepared_col_ = cursor.col;
    prepared_row_ = cursor.row;
    prepare_restore();
  }
  if (!out_.empty()) write_all(out_);
}

void TerminalDevice::send_bell() {
  if (last_screen_ != nullptr) {
    send_frame(*last_screen_, last_cursor_);
  } else {
    bell_pending_ = false;
    write_all("\a");
  }
}

void TerminalDevice::present(ScreenBuffer& screen, const CursorState& cursor, bool force) {
  if (restored_ || write_failed_) return;
  handle_events();
  last_screen_ = &screen;
  last_cursor_ = cursor;
  if (!force && !bell_pending_ && !repaint_pending_) {
    // Changes wait a moment for the ones that follow them, so that a screen
    // drawn in steps goes out whole, and long work sends at most one frame
    // per gap.
    const std::int64_t now = frame_clock_ms();
    if (!frame_pending_) {
      frame_pending_ = true;
      pending_since_ms_ = now;
      return;
    }
    if (now - pending_since_ms_ < kFrameGapMs) return;
  }
  send_frame(screen, cursor);
}

void TerminalDevice::read_input(std::int64_t now) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (now < late_report_until_) {
        // The position report that did not come in time at start-up.
        std::string chunk(buf, static_cast<std::size_t>(n));
        Reports rep;
        cut_reports(chunk, rep, true);
        if (rep.position) late_report_until_ = 0;
        decoder_.feed(chunk, now);
      } else {
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
      }
      if (static_cast<std::size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of input or an error: the terminal hung up.
    input_lost_ = true;
    throw ProgramStop::error(rt::kDeviceReadFault);
  }
}

void TerminalDevice::take_decoded(std::int64_t now) {
  while (auto k = decoder_.next(now)) {
    if (k->ch == 3) {  // Ctrl-C is the PC's Ctrl-Break
      break_ = true;
      continue;
    }
    if (susp_char_ != 0 && k->ch == susp_char_) {
      suspend();
      continue;
    }
    // The PC's keyboard buffer holds 15 keys and loses those typed into a
    // full one: a paste or a held key cannot queue up minutes of work.
    if (keys_.size() < kKeyBufferSize) keys_.push_back(*k);
  }
}

void TerminalDevice::suspend() {
  // The handler puts the terminal back, stops, and takes it again on SIGCONT.
  kill(0, SIGTSTP);
  handle_events();
}

bool TerminalDevice::poll_key(int timeout_ms) {
  if (restored_ || input_lost_) throw ProgramStop::error(rt::kDeviceReadFault);
  handle_events();
  if (repaint_pending_ && last_screen_ != nullptr && !write_failed_) send_frame(*last_screen_, last_cursor_);
  if (bell_pending_ && !write_failed_) send_bell();
  if (keys_.size() >= kKeyBufferSize) {
    // A full buffer: what comes meanwhile is dropped now, instead of
    // waiting in the terminal to fill the buffer again.
    const std::int64_t t = now_ms();
    read_input(t);
    take_decoded(t);
  }
  if (!keys_.empty()) return true;

  std::int64_t now = now_ms();
  take_decoded(now);
  if (!keys_.empty()) return true;

  if (timeout_ms <= 0) {
    // Called once per line of long work: look at the terminal only every
    // few milliseconds.
    if (now - last_read_ms_ < 2) return false;
    last_read_ms_ = now;
    read_input(now);
    take_decoded(now);
    return !keys_.empty();
  }

  const std::int64_t deadline = now + timeout_ms;
  for (;;) {
    if (break_pending()) return false;
    int wait = static_cast<int>(deadline - now);
    const int esc = decoder_.ms_until_timeout(now);
    if (esc >= 0) wait = std::min(wait, std::max(esc, 1));
    const int ready = wait_input(fd_, wake_rd_, std::max(wait, 0));
    now = now_ms();
    if (ready & kWoken) {
      char drain[64];
      while (read(wake_rd_, drain, sizeof drain) > 0) {
      }
      handle_events();
      if (repaint_pending_ && last_screen_ != nullptr && !write_failed_) send_frame(*last_screen_, last_cursor_);
    }
    if (ready & (kReadable | kHangUp)) {
      last_read_ms_ = now;
      read_input(now);
      if ((ready & kHangUp) && !(ready & kReadable)) {
        input_lost_ = true;
        throw ProgramStop::error(rt::kDeviceReadFault);
      }
    }
    take_decoded(now);
    if (!keys_.empty()) return true;
    if (now >= deadline) return false;
  }
}

PcKey TerminalDevice::take_key() {
  if (keys_.empty()) return PcKey{};
  const PcKey k = keys_.front();
  keys_.pop_front();
  return k;
}

void TerminalDevice::flush_keys() {
  if (!restored_ && !input_lost_) {
    const std::int64_t now = now_ms();
    read_input(now);
    take_decoded(now);
  }
  keys_.clear();
}

bool TerminalDevice::break_pending() const { return break_ || g_interrupt != 0; }

void TerminalDevice::tone_on(unsigned hz) {
  (void)hz;
  bell_pending_ = true;
}

void TerminalDevice::sleep_ms(unsigned ms) {
  if (bell_pending_ && !restored_ && !write_failed_) send_bell();
  sleep_for_ms(ms);
}

DisplayKind TerminalDevice::display_kind() const {
  return profile_.colours == ColourCaps::Mono ? DisplayKind::Monochrome : DisplayKind::Colour;
}

void TerminalDevice::restore() {
  if (restored_) return;
  restored_ = true;
  // A stop now would take the terminal again on resume, after it was handed
  // back: hold SIGTSTP until the handlers are gone, then let it act as usual.
  sigset_t tstp, old_mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &old_mask);
  if (modes_saved_) {
    if (!write_failed_) {
      try {
        std::string out;
        if (resume_prefix_) out += "\x1b[?1036h";
        if (last_screen_ != nullptr && (frame_pending_ || repaint_pending_ || bell_pending_))
          renderer_.render(*last_screen_, last_cursor_, out);
        if (bell_pending_) out += '\a';
        out += renderer_.restore_string();
        if (profile_.meta_escape) out += "\x1b[?1036l";
        write_all(out);
        // Keys typed while the program ends are still on their way: give
        // them a moment to arrive, then drop them with the rest.
        sleep_for_ms(25);
      } catch (const ProgramStop&) {
        // The terminal is gone; put back what can still be put back.
      }
    }
    tcflush(fd_, TCIFLUSH);
    tcsetattr(fd_, TCSANOW, &saved_);
  }
  uninstall_signals();
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  last_screen_ = nullptr;
  if (wake_rd_ >= 0) close(wake_rd_);
  if (wake_wr_ >= 0) close(wake_wr_);
  wake_rd_ = wake_wr_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace qv
