// The session's process side: the pseudo-terminal, the session leader with
// the program beneath it, keys in and output out, the bounded waits, the
// program's key wait and the end; and a run with no terminal at all. What the
// terminal shows is pty_screen.cpp's. Long because starting a session (a pty,
// a session leader, the program as its foreground job, the pipes that report
// back) is one piece; read it by its sections.
#include "pty_harness.h"
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace qv::e2e {
namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::int64_t now_ms() { return now_ns() / 1000000; }
constexpr std::int64_t kNsPerMs = 1000000;

[[noreturn]] void fail(const std::string& what) {
  throw HarnessError(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) fail("fcntl O_NONBLOCK");
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void make_pipe(int fds[2]) {
#if defined(__APPLE__)
  // No pipe2: nothing runs an exec in between here.
  if (::pipe(fds) != 0) fail("pipe");
  for (int i = 0; i < 2; ++i)
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) fail("fcntl FD_CLOEXEC");
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
#endif
}

// In a forked child: SIGKILL when the parent dies, where the system offers
// that (elsewhere a test that dies may leave its program running).
void die_with_parent() {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#elif defined(__FreeBSD__)
  int sig = SIGKILL;
  ::procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &sig);
#endif
}

// Messages from the session leader to the harness, two ints each.
enum Msg : int { kMsgPid = 0, kMsgStopped = 1, kMsgContinued = 2, kMsgEnded = 3 };
struct Message {
  int kind;
  int value;
};

void write_all_raw(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, c, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    c += w;
    n -= static_cast<std::size_t>(w);
  }
}

void send_msg(int fd, int kind, int value) {
  const Message m{kind, value};
  write_all_raw(fd, &m, sizeof m);
}

// What /proc/PID/io says the process (with the children it reaped) has read
// and written, in bytes, pipes and files included; nothing where the system
// does not say.
struct IoCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  friend bool operator==(const IoCounts&, const IoCounts&) = default;
};
std::optional<IoCounts> io_counts(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  IoCounts c;
  const char* r = std::strstr(buf, "rchar:");
  const char* w = std::strstr(buf, "wchar:");
  if (r == nullptr || w == nullptr) return std::nullopt;
  c.read = std::strtoull(r + 6, nullptr, 10);
  c.written = std::strtoull(w + 6, nullptr, 10);
  return c;
}

// System calls a program waits for input in: poll, select and their kin;
// for threads other than the main one also futex and recvfrom or recvmsg (a
// worker waiting for work: the file reader waits on its socket pair for a
// block to be handed back). Under a user-mode emulator the program is the
// emulator, a process of the build machine (x86-64), and /proc shows that
// machine's calls.
bool x86_64_input_wait(long nr, bool main_thread) {
  if (nr == 7 || nr == 23 || nr == 270 || nr == 271 || nr == 232 || nr == 281 || nr == 441) return true;
  return !main_thread && (nr == 202 || nr == 45 || nr == 47);
}

std::optional<bool> input_wait_call(long nr, bool main_thread) {
  if (qv::test::emulator() != nullptr) return x86_64_input_wait(nr, main_thread);
#if defined(__x86_64__)
  return x86_64_input_wait(nr, main_thread);
#elif defined(__aarch64__)
  if (nr == 72 || nr == 73 || nr == 22 || nr == 441) return true;
  return !main_thread && (nr == 98 || nr == 207 || nr == 212);
#else
  (void)nr;
  (void)main_thread;
  return std::nullopt;
#endif
}


// The program's environment: ours, minus what is unset or overridden, plus the overrides.
std::vector<std::string> build_env(const SpawnOptions& opt) {
  std::vector<std::string> out;
  for (char** e = opt.inherit_env ? environ : nullptr; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    const std::string name(kv.substr(0, kv.find('=')));
    const bool dropped = std::find(opt.unset.begin(), opt.unset.end(), name) != opt.unset.end() ||
                         std::any_of(opt.env.begin(), opt.env.end(), [&](const auto& p) { return p.first == name; });
    if (!dropped) out.emplace_back(kv);
  }
  for (const auto& [k, v] : opt.env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In a forked child before exec: default signal handling, nothing blocked, no core files.
void reset_child_signals() {
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    ::signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// Puts fd on target (0, 1 or 2) for the stream kind.
void attach_stream(Stream kind, int target, int tty, int capture_w) {
  int fd = -1;
  switch (kind) {
    case Stream::Pty: fd = tty; break;
    case Stream::Null: fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY); break;
    case Stream::Capture: fd = capture_w; break;
  }
  if (fd >= 0 && fd != target) ::dup2(fd, target);
}

[[noreturn]] void exec_or_report(char* const argv[], char* const envp[], const std::string& cwd, int err_w) {
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
    const int e = errno;
    write_all_raw(err_w, &e, sizeof e);
    _exit(127);
  }
  ::execve(argv[0], argv, envp);
  const int e = errno;
  write_all_raw(err_w, &e, sizeof e);
  _exit(127);
}

// Waits up to timeout_ms for fd to become readable.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

std::optional<bool> asleep_in_input_wait(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream f(entry.path() / "syscall");
    std::string first;
    if (!f || !(f >> first)) return std::nullopt;
    if (first == "running") return false;
    char* end = nullptr;
    const long nr = std::strtol(first.c_str(), &end, 10);
    if (end == first.c_str()) return std::nullopt;
    const std::optional<bool> waits = input_wait_call(nr, entry.path().filename() == std::to_string(pid));
    if (!waits) return std::nullopt;
    if (!*waits) return false;
    any = true;
  }
  if (ec || !any) return std::nullopt;
  return true;
}

// ---- Options and helpers.

SpawnOptions& SpawnOptions::set_env(std::string name, std::string value) {
  std::erase_if(env, [&](const auto& p) { return p.first == name; });
  std::erase(unset, name);
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

SpawnOptions& SpawnOptions::unset_env(const std::string& name) {
  std::erase_if(env, [&](const auto& p) { return p.first == name; });
  if (std::find(unset.begin(), unset.end(), name) == unset.end()) unset.push_back(name);
  return *this;
}

std::string describe_status(int status) {
  if (status == kTimedOut) return "timed out (killed by the harness)";
  if (status < 0) {
    const char* name = sigabbrev_np(-status);
    return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(-status));
  }
  return "exit " + std::to_string(status);
}

std::string termios_difference(const termios& a, const termios& b) {
  std::string out;
  auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
    if (x == y) return;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s 0%o != 0%o; ", name, static_cast<unsigned>(x), static_cast<unsigned>(y));
    out += buf;
  };
  flag("c_iflag", a.c_iflag, b.c_iflag);
  flag("c_oflag", a.c_oflag, b.c_oflag);
  flag("c_cflag", a.c_cflag, b.c_cflag);
  flag("c_lflag", a.c_lflag, b.c_lflag);
  if (a.c_line != b.c_line) out += "c_line differs; ";
  static const std::pair<int, const char*> kNames[] = {
      {VINTR, "VINTR"}, {VQUIT, "VQUIT"},     {VERASE, "VERASE"},   {VKILL, "VKILL"},     {VEOF, "VEOF"},
      {VTIME, "VTIME"}, {VMIN, "VMIN"},       {VSTART, "VSTART"},   {VSTOP, "VSTOP"},     {VSUSP, "VSUSP"},
      {VEOL, "VEOL"},   {VREPRINT, "VREPRINT"}, {VDISCARD, "VDISCARD"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"},
      {VEOL2, "VEOL2"}};
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    std::string name = "c_cc[" + std::to_string(i) + "]";
    for (const auto& [idx, n] : kNames)
      if (idx == i) name = n;
    out += name + " " + std::to_string(a.c_cc[i]) + " != " + std::to_string(b.c_cc[i]) + "; ";
  }
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) out += "speed differs; ";
  return out;
}

// ---- The session.

namespace {

// What the program's process does between the fork and the exec: its own
// process group in the terminal's foreground, default signals, the limits,
// the streams; then the exec, or errno on err_w.
struct ChildSetup {
  const SpawnOptions* opt;
  char* const* argv;
  char* const* envp;
  int out_w;
  int errcap_w;
  int err_w;
};
[[noreturn]] void become_program(const ChildSetup& c, int tty) {
  reset_child_signals();
  for (const auto& [resource, soft] : c.opt->limits) {
    rlimit lim{};
    ::getrlimit(resource, &lim);
    lim.rlim_cur = soft;
    ::setrlimit(resource, &lim);
  }
  attach_stream(c.opt->in, 0, tty, -1);
  attach_stream(c.opt->out, 1, tty, c.out_w);
  attach_stream(c.opt->err, 2, tty, c.errcap_w);
  if (tty > 2) ::close(tty);
  exec_or_report(c.argv, c.envp, c.opt->cwd, c.err_w);
}

// Opens the terminal as the caller's controlling terminal (the caller leads
// a new session), or reports errno on err_w and ends.
int take_terminal(const char* name, int err_w) {
  const int tty = ::open(name, O_RDWR);
  if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) {
    const int e = errno;
    write_all_raw(err_w, &e, sizeof e);
    _exit(127);
  }
  return tty;
}

// The child's next stop, continuation or end, as waitpid reports it
// (WNOHANG: nothing when there is none yet).
std::optional<int> child_event(pid_t child, int options) {
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(child, &st, WUNTRACED | WCONTINUED | options);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    return st;
  }
}

int end_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st); }

}  // namespace

PtySession::PtySession(const SpawnOptions& opt) : emu_(opt.cols, opt.rows, opt.utf8, opt.altscreen) {
  if (opt.argv.empty()) throw HarnessError("no program to run");
  if (opt.in == Stream::Capture) throw HarnessError("stdin cannot be captured");

  emu_.on_reply = [this](std::string_view bytes) { queue_input(bytes); };
  modes_ = {{7, true}, {25, true}};
  for (const auto& [m, on] : opt.extra_modes) {
    modes_[m] = on;
    extra_modes_[m] = on;
  }
  saves_modes_ = opt.saves_modes;
  ignored_queries_ = opt.ignored_queries;
  repeats_ = test::RepeatFilter(opt.repeats);
  job_control_ = opt.job_control;
  for (const auto& [k, v] : opt.env)
    if (k == "ESCDELAY") esc_pause_ms_ = std::max(esc_pause_ms_, std::atoi(v.c_str()) + 20);
  show_output(opt.prefeed);
  spawn(opt);
}

void PtySession::spawn(const SpawnOptions& opt) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(emu_.rows());
  ws.ws_col = static_cast<unsigned short>(emu_.cols());
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open pty slave");
  if (::tcgetattr(slave_, &initial_tio_) != 0) fail("tcgetattr");

  int status_pipe[2] = {-1, -1}, err_pipe[2], out_pipe[2] = {-1, -1}, errcap_pipe[2] = {-1, -1};
  if (job_control_) make_pipe(status_pipe);
  make_pipe(err_pipe);
  if (opt.out == Stream::Capture) make_pipe(out_pipe);
  if (opt.err == Stream::Capture) make_pipe(errcap_pipe);

  // Everything the children need is built before the fork.
  std::vector<std::string> args = opt.argv;
  std::vector<std::string> envs = build_env(opt);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(envs);
  const ChildSetup setup{&opt, argv.data(), envp.data(), out_pipe[1], errcap_pipe[1], err_pipe[1]};

  const pid_t harness = ::getpid();
  spawn_ns_ = now_ns();
  const pid_t first = ::fork();
  if (first < 0) fail("fork");
  if (first == 0 && !job_control_) {
    // The program leads its own session on the terminal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != harness) _exit(125);
    ::close(master_);
    ::setsid();
    become_program(setup, take_terminal(name, err_pipe[1]));
  }
  if (first == 0) {
    // The session leader: owns the terminal like a shell and reports on the
    // program, its only job. It and the program go when the test process
    // dies, however it dies.
    die_with_parent();
    if (::getppid() != harness) _exit(125);
    // The master is the harness's alone: with no copy here, hang_up() closes
    // the last one and the terminal hangs up.
    ::close(master_);
    ::setsid();
    const int tty = take_terminal(name, err_pipe[1]);
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::signal(s, SIG_IGN);
    const pid_t leader = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      die_with_parent();
      if (::getppid() != leader) _exit(125);
      ::setpgid(0, 0);
      ::tcsetpgrp(tty, ::getpid());  // SIGTTOU is still ignored here
      become_program(setup, tty);
    }
    if (child < 0) _exit(126);
    ::setpgid(child, child);
    send_msg(status_pipe[1], kMsgPid, child);
    ::close(err_pipe[1]);
    for (int fd : {out_pipe[1], errcap_pipe[1]})
      if (fd >= 0) ::close(fd);
    for (;;) {
      const std::optional<int> st = child_event(child, 0);
      if (!st) _exit(125);
      if (WIFSTOPPED(*st)) {
        send_msg(status_pipe[1], kMsgStopped, WSTOPSIG(*st));
      } else if (WIFCONTINUED(*st)) {
        send_msg(status_pipe[1], kMsgContinued, 0);
      } else {
        send_msg(status_pipe[1], kMsgEnded, end_status(*st));
        _exit(0);
      }
    }
  }

  if (job_control_) {
    leader_ = first;
    ::close(status_pipe[1]);
    status_fd_ = status_pipe[0];
  } else {
    pid_ = first;
  }
  ::close(err_pipe[1]);
  for (int fd : {out_pipe[1], errcap_pipe[1]})
    if (fd >= 0) ::close(fd);
  out_fd_ = out_pipe[0];
  err_fd_ = errcap_pipe[0];

  // The exec either succeeds (the error pipe closes) or reports errno.
  int exec_errno = 0;
  if (!wait_readable(err_pipe[0], kDefaultTimeoutMs)) {
    ::close(err_pipe[0]);
    ::kill(first, SIGKILL);
    if (job_control_) reap_leader();
    throw HarnessError("program did not start in time");
  }
  const ssize_t n = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
  ::close(err_pipe[0]);
  if (n > 0) {
    if (job_control_) {
      reap_leader();
    } else {
      ::waitpid(first, nullptr, 0);
      pid_ = -1;
    }
    errno = exec_errno;
    fail("cannot start " + opt.argv[0]);
  }
  if (job_control_) {
    // The leader names the program's process first.
    if (!wait_readable(status_fd_, kDefaultTimeoutMs)) throw HarnessError("no pid from the session leader");
    Message m{};
    if (::read(status_fd_, &m, sizeof m) != static_cast<ssize_t>(sizeof m) || m.kind != kMsgPid)
      throw HarnessError("bad message from the session leader");
    pid_ = m.value;
    set_nonblocking(status_fd_);
  }

  set_nonblocking(master_);
  if (out_fd_ >= 0) set_nonblocking(out_fd_);
  if (err_fd_ >= 0) set_nonblocking(err_fd_);
  last_data_ns_ = now_ns();
}

PtySession::~PtySession() {
  if (pid_ > 0 && !exit_status_) kill_program();
  if (leader_ > 0) reap_leader();
  if (!job_control_ && pid_ > 0 && !exit_status_) ::waitpid(pid_, nullptr, 0);
  close_fd(master_);
  close_fd(slave_);
  close_fd(status_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void PtySession::reap_leader() {
  // The leader ends right after reporting the program's end.
  const std::int64_t deadline = now_ms() + 2000;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(leader_, &st, WNOHANG);
    if (r == leader_ || (r < 0 && errno != EINTR)) break;
    if (now_ms() > deadline) {
      ::kill(leader_, SIGKILL);
      ::waitpid(leader_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  leader_ = -1;
}

void PtySession::check_child() {
  // Without a leader the harness is the program's parent and watches it itself.
  if (job_control_ || pid_ <= 0 || exit_status_) return;
  for (;;) {
    int st = 0;
    const pid_t r = ::wait4(pid_, &st, WNOHANG | WUNTRACED | WCONTINUED, &usage_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (WIFSTOPPED(st)) {
      handle_status_message(kMsgStopped, WSTOPSIG(st));
    } else if (WIFCONTINUED(st)) {
      handle_status_message(kMsgContinued, 0);
    } else {
      handle_status_message(kMsgEnded, end_status(st));
      return;
    }
  }
}

void PtySession::kill_program() {
  ::kill(pid_, SIGKILL);
  const std::int64_t deadline = now_ms() + 2000;
  while (!exit_status_ && now_ms() < deadline) pump(20);
}

void PtySession::queue_input(std::string_view bytes) { pending_input_.append(bytes); }

void PtySession::take_output(std::string_view bytes) {
  auto deliver = [this](std::string_view b) {
    if (b.empty()) return;
    raw_.append(b);
    show_output(b);
  };
  last_data_ns_ = now_ns();
  if (marker_.empty()) return deliver(bytes);
  // The marker the harness wrote after the program's bytes is taken out;
  // a piece of it at the end waits for the next read.
  held_marker_.append(bytes);
  const std::size_t at = held_marker_.find(marker_);
  if (at != std::string::npos) {
    const std::string rest = held_marker_.substr(at + marker_.size());
    deliver(std::string_view(held_marker_).substr(0, at));
    held_marker_.clear();
    marker_.clear();
    deliver(rest);
    return;
  }
  std::size_t keep = std::min(held_marker_.size(), marker_.size() - 1);
  while (keep > 0 && held_marker_.compare(held_marker_.size() - keep, keep, marker_, 0, keep) != 0) --keep;
  deliver(std::string_view(held_marker_).substr(0, held_marker_.size() - keep));
  held_marker_.erase(0, held_marker_.size() - keep);
}

bool PtySession::sync_output(int timeout_ms) {
  if (master_ < 0) return false;
  // Bytes written to the terminal come out of it in order: once a marker
  // written now has come through, everything the program wrote before it has.
  marker_ = "\x1b_qv-sync-" + std::to_string(++markers_) + "\x1b\\";
  held_marker_.clear();
  if (::write(slave_, marker_.data(), marker_.size()) != static_cast<ssize_t>(marker_.size())) {
    marker_.clear();
    return false;
  }
  const std::int64_t deadline = now_ms() + timeout_ms;
  while (!marker_.empty() && now_ms() < deadline) pump(5);
  if (!marker_.empty()) {
    // Never came: what was held back is the program's after all.
    std::string held;
    held.swap(held_marker_);
    marker_.clear();
    take_output(held);
    return false;
  }
  return true;
}

void PtySession::flush_input(int timeout_ms) {
  const std::int64_t deadline = now_ms() + timeout_ms;
  while (!pending_input_.empty()) {
    // What the program has read before these bytes: once its count has grown
    // by theirs, it has read them (see idle_now).
    std::optional<IoCounts> before;
    if (!read_pending_ && !exit_status_) before = io_counts(pid_);
    const ssize_t w = ::write(master_, pending_input_.data(), pending_input_.size());
    if (w > 0) {
      if (!read_pending_) read_target_ = before ? before->read : 0;
      read_target_ += static_cast<std::uint64_t>(w);
      read_pending_ = true;
      last_sent_esc_ = pending_input_[static_cast<std::size_t>(w) - 1] == '\x1b';
      pending_input_.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) fail("write to the terminal");
    if (now_ms() >= deadline) return;
    // The program may be busy writing: keep reading so neither side blocks.
    pollfd p{master_, POLLIN | POLLOUT, 0};
    ::poll(&p, 1, 10);
    if ((p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r > 0) {
        take_output(std::string_view(buf, static_cast<std::size_t>(r)));
      }
    }
  }
}

void PtySession::send(std::string_view bytes) {
  queue_input(bytes);
  flush_input(2000);
  if (!pending_input_.empty()) throw HarnessError("the program does not read its terminal");
}

void PtySession::press(TermKey k) {
  emu_.press(k);
  send({});
}

void PtySession::type(std::string_view text) {
  emu_.type(text);
  send({});
}

void PtySession::signal(int sig) {
  if (pid_ > 0 && !exit_status_ && ::kill(pid_, sig) != 0) fail("kill");
  // A stopped program runs again as SIGCONT is sent; the leader's report of
  // it may come only after the program has answered keys sent since.
  if (sig == SIGCONT) stopped_ = false;
}

void PtySession::resize(int cols, int rows) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  emu_.resize(cols, rows);
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
}

void PtySession::feed_local(std::string_view bytes) { emu_.feed(bytes); }

void PtySession::hang_up() {
  // Answers the emulator still owed the program go nowhere now.
  pending_input_.clear();
  read_pending_ = false;
  close_fd(master_);
}

void PtySession::handle_status_message(int kind, int value) {
  switch (kind) {
    case kMsgStopped:
      stopped_ = true;
      stop_signal_ = value;
      break;
    case kMsgContinued: stopped_ = false; break;
    case kMsgEnded:
      stopped_ = false;
      exit_status_ = value;
      exit_ns_ = now_ns();
      break;
    default: break;
  }
}

void PtySession::pump(int timeout_ms) {
  if (!pending_input_.empty() && master_ >= 0) flush_input(0);
  pollfd fds[4];
  int n = 0;
  if (master_ >= 0)
    fds[n++] = pollfd{master_, static_cast<short>(POLLIN | (pending_input_.empty() ? 0 : POLLOUT)), 0};
  if (status_fd_ >= 0) fds[n++] = pollfd{status_fd_, POLLIN, 0};
  if (out_fd_ >= 0) fds[n++] = pollfd{out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = pollfd{err_fd_, POLLIN, 0};
  // Without a leader to report the end there is nothing to wake on: look often.
  const int wait = !job_control_ && !exit_status_ ? std::min(timeout_ms, 5) : timeout_ms;
  const int r = ::poll(fds, static_cast<nfds_t>(n), wait);
  check_child();
  if (r <= 0) return;

  char buf[8192];
  for (;;) {
    if (master_ < 0) break;
    const ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) break;
    take_output(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  auto drain = [&](int& fd, std::string& sink) {
    if (fd < 0) return;
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
        last_data_ns_ = now_ns();
        continue;
      }
      if (got == 0) close_fd(fd);
      break;
    }
  };
  drain(out_fd_, out_text_);
  drain(err_fd_, err_text_);
  if (status_fd_ >= 0) {
    drain(status_fd_, status_buf_);
    while (status_buf_.size() >= sizeof(Message)) {
      Message m{};
      std::memcpy(&m, status_buf_.data(), sizeof m);
      status_buf_.erase(0, sizeof m);
      handle_status_message(m.kind, m.value);
    }
  }
  if (!pending_input_.empty() && master_ >= 0) flush_input(0);
}

bool PtySession::wait_until(const std::function<bool()>& pred, int timeout_ms) {
  // Under a user-mode emulator the program runs several times slower.
  const std::int64_t deadline = now_ms() + (qv::test::emulator() != nullptr ? 4LL : 1LL) * timeout_ms;
  pump(0);
  for (;;) {
    if (pred()) return true;
    const std::int64_t now = now_ms();
    if (now >= deadline) return false;
    // After the end, once the last output has been read, nothing more can come.
    if (exit_status_ && now - exit_ns_ / kNsPerMs > 100 && now - last_data_ns_ / kNsPerMs > 100 && out_fd_ < 0 &&
        err_fd_ < 0)
      return pred();
    pump(static_cast<int>(std::min<std::int64_t>(deadline - now, 20)));
  }
}

bool PtySession::wait_for_text(std::string_view text, int timeout_ms) {
  return wait_until([&] { return find_text(text).has_value(); }, timeout_ms);
}

bool PtySession::idle_now() {
  pump(0);
  if (exit_status_ || stopped_ || master_ < 0 || !pending_input_.empty()) return false;
  const std::int64_t now = now_ns();
  const std::optional<IoCounts> io = io_counts(pid_);
  const std::optional<bool> asleep = asleep_in_input_wait(pid_);
  if (!io || !asleep) {
    // The system does not say what the program does: a quiet spell stands in.
    return now - last_data_ns_ > 150 * kNsPerMs;
  }
  if (read_pending_) {
    if (io->read < read_target_) return false;
    read_pending_ = false;
    read_confirmed_ns_ = now;
  }
  // A lone ESC waits in the program's decoder for its pause to end.
  if (last_sent_esc_ && now - read_confirmed_ns_ < esc_pause_ms_ * kNsPerMs) return false;
  if (!*asleep) return false;
  // Asleep: what it wrote before is on its way through the terminal.
  if (!sync_output(1000)) return false;
  // Still asleep, having read and written nothing more meanwhile.
  return io_counts(pid_) == io && asleep_in_input_wait(pid_) == std::optional<bool>(true) &&
         pending_input_.empty() && !stopped_ && !exit_status_;
}

bool PtySession::wait_read(int timeout_ms) {
  return wait_until(
      [&] {
        if (!pending_input_.empty() || exit_status_) return false;
        if (!read_pending_) return true;
        const std::optional<IoCounts> io = io_counts(pid_);
        if (!io) return unread_input() == 0;
        if (io->read < read_target_) return false;
        read_pending_ = false;
        read_confirmed_ns_ = now_ns();
        return true;
      },
      timeout_ms);
}

bool PtySession::wait_idle(int timeout_ms) {
  const std::int64_t deadline = now_ms() + (qv::test::emulator() != nullptr ? 4LL : 1LL) * timeout_ms;
  for (;;) {
    if (idle_now()) return true;
    if (exit_status_ || stopped_ || now_ms() >= deadline) return false;
    pump(1);
  }
}

bool PtySession::quiet_for(int quiet_ms) {
  const std::size_t before = raw_.size() + out_text_.size() + err_text_.size();
  const std::int64_t until = now_ms() + quiet_ms;
  for (std::int64_t now = now_ms(); now < until; now = now_ms()) pump(static_cast<int>(until - now));
  return raw_.size() + out_text_.size() + err_text_.size() == before;
}

bool PtySession::settle(int quiet_ms, int timeout_ms) {
  pump(0);
  // Quiet is counted from now at the earliest: right after a key is sent the
  // program's answer may not have begun yet.
  const std::int64_t start = now_ms();
  return wait_until([&] { return now_ms() - std::max(last_data_ns_ / kNsPerMs, start) >= quiet_ms; }, timeout_ms);
}

void PtySession::drain_output() {
  if (sync_output(2000)) return;
  // A terminal that cannot be written (hung up): the bytes still in it come
  // at once or not at all.
  const std::int64_t start = now_ms();
  wait_until([&] { return now_ms() - std::max(last_data_ns_ / kNsPerMs, start) >= 50; }, 1000);
}

int PtySession::wait_exit(int timeout_ms) {
  if (!wait_until([&] { return exit_status_.has_value(); }, timeout_ms)) {
    kill_program();
    if (leader_ > 0) reap_leader();
    return kTimedOut;
  }
  // Output written just before the end may still be on its way through the pty.
  drain_output();
  if (leader_ > 0) reap_leader();
  return *exit_status_;
}

namespace {

// Whether a process other than a zombie is in process group pgid. Where
// /proc lists none, a zombie not yet reaped counts.
bool group_alive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  std::error_code ec;
  std::filesystem::directory_iterator procs("/proc", ec);
  if (ec) return true;
  for (const auto& entry : procs) {
    std::ifstream f(entry.path() / "stat");
    std::string stat;
    if (!f || !std::getline(f, stat)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold anything but the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
        state != 'Z')
      return true;
  }
  return false;
}

}  // namespace

bool PtySession::wait_group_gone(int timeout_ms) {
  if (pid_ <= 0 || !exit_status_) return false;
  const bool gone = wait_until([&] { return !group_alive(pid_); }, timeout_ms);
  drain_output();
  return gone;
}

bool PtySession::wait_stopped(int timeout_ms) {
  if (!wait_until([&] { return stopped_; }, timeout_ms)) return false;
  drain_output();
  return true;
}

termios PtySession::current_termios() const {
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) fail("tcgetattr");
  return t;
}

int PtySession::unread_input() const {
  int n = 0;
  if (::ioctl(slave_, FIONREAD, &n) != 0) fail("FIONREAD");
  return n;
}

// ---- No terminal at all.

DetachedResult run_without_terminal(const SpawnOptions& opt, int timeout_ms) {
  if (opt.argv.empty()) throw HarnessError("no program to run");
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  make_pipe(out_pipe);
  make_pipe(err_pipe);
  make_pipe(exec_pipe);
  std::vector<std::string> args = opt.argv;
  std::vector<std::string> envs = build_env(opt);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(envs);

  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    reset_child_signals();
    attach_stream(Stream::Null, 0, -1, -1);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    exec_or_report(argv.data(), envp.data(), opt.cwd, exec_pipe[1]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);

  DetachedResult res;
  int exec_errno = 0;
  if (wait_readable(exec_pipe[0], timeout_ms) &&
      ::read(exec_pipe[0], &exec_errno, sizeof exec_errno) > 0) {
    ::close(exec_pipe[0]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::waitpid(pid, nullptr, 0);
    errno = exec_errno;
    fail("cannot start " + opt.argv[0]);
  }
  ::close(exec_pipe[0]);

  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&res.out, &res.err};
  const std::int64_t deadline = now_ms() + timeout_ms;
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        which[n] = i;
        p[n++] = pollfd{fds[i], POLLIN, 0};
      }
    if (::poll(p, n, static_cast<int>(std::min<std::int64_t>(left, 50))) <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[which[k]]);
      }
    }
  }
  for (int& fd : fds) close_fd(fd);
  int st = 0;
  // The pipes closed: the program is ending or has ended; still bounded.
  const std::int64_t reap_deadline = now_ms() + 2000;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (now_ms() > reap_deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      ::waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  res.status = killed ? kTimedOut : (WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st));
  return res;
}

}  // namespace qv::e2e
