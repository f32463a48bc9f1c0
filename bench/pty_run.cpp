#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include "platform/glyphs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qvb {
namespace {

void output_cb(const char* s, size_t len, void* user) { static_cast<PtyProgram*>(user)->on_terminal_output(s, len); }

// The same clean environment for every program measured, with the given
// entries in place of those of the same name.
std::vector<std::string> child_env(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.starts_with(name); });
    env.push_back(e);
  }
  return env;
}

bool utf8_env(const std::vector<std::string>& env) {
  return std::none_of(env.begin(), env.end(), [](const std::string& e) {
    return e.starts_with("LC_ALL=") && e.find("UTF-8") == std::string::npos;
  });
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// System calls that block waiting for input (x86_64 and aarch64 numbers).
bool waiting_syscall(long nr) {
#if defined(__x86_64__)
  return nr == 7 || nr == 23 || nr == 270 || nr == 271 || nr == 232 || nr == 281;
#elif defined(__aarch64__)
  return nr == 72 || nr == 73 || nr == 22;
#else
  (void)nr;
  return true;
#endif
}

std::uint32_t rgb_of(VTermScreen* screen, VTermColor c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return fg ? 0x1000000u : 0x2000000u;
  vterm_screen_convert_color_to_rgb(screen, &c);
  return (static_cast<std::uint32_t>(c.rgb.red) << 16) | (static_cast<std::uint32_t>(c.rgb.green) << 8) |
         c.rgb.blue;
}

}  // namespace

std::int64_t now_ns() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

PtyProgram::PtyProgram(const std::string& path, const std::string& cwd, int cols, int rows,
                       const std::vector<std::string>& extra_env)
    : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  const std::vector<std::string> env_seen = child_env(extra_env);
  vterm_set_utf8(vt_, utf8_env(env_seen) ? 1 : 0);
  vt_home_end_ = std::any_of(env_seen.begin(), env_seen.end(), [](const std::string& e) {
    return e.starts_with("TERM=linux") || e.starts_with("TERM=tmux") || e.starts_with("TERM=screen");
  });
  vterm_output_set_callback(vt_, &output_cb, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);

  int slave = -1;
  struct winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  std::vector<std::string> env = child_env(extra_env);
  std::vector<std::string> args = {path};
  std::vector<char*> envp = c_strings(env);
  std::vector<char*> argv = c_strings(args);

  spawn_ns_ = now_ns();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master_);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyProgram::~PtyProgram() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) close(master_);
  if (vt_) vterm_free(vt_);
}

void PtyProgram::on_terminal_output(const char* s, std::size_t len) { write_master(std::string_view(s, len)); }

void PtyProgram::write_master(std::string_view s) {
  to_child_.append(s);
  while (!to_child_.empty()) {
    const ssize_t n = write(master_, to_child_.data(), to_child_.size());
    if (n > 0) {
      to_child_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the rest goes with the next pump
    }
  }
}

void PtyProgram::key(Key k) {
  // Home and End as the Linux console's, tmux's and screen's entries have them.
  if (vt_home_end_ && (k == Key::Home || k == Key::End)) {
    write_master(k == Key::Home ? "\x1b[1~" : "\x1b[4~");
    return;
  }
  VTermKey vk = VTERM_KEY_NONE;
  switch (k) {
    case Key::Up: vk = VTERM_KEY_UP; break;
    case Key::Down: vk = VTERM_KEY_DOWN; break;
    case Key::Left: vk = VTERM_KEY_LEFT; break;
    case Key::Right: vk = VTERM_KEY_RIGHT; break;
    case Key::PgUp: vk = VTERM_KEY_PAGEUP; break;
    case Key::PgDn: vk = VTERM_KEY_PAGEDOWN; break;
    case Key::Home: vk = VTERM_KEY_HOME; break;
    case Key::End: vk = VTERM_KEY_END; break;
    case Key::Enter: vk = VTERM_KEY_ENTER; break;
    case Key::Esc: vk = VTERM_KEY_ESCAPE; break;
  }
  vterm_keyboard_key(vt_, vk, VTERM_MOD_NONE);
}

void PtyProgram::text(std::string_view s) {
  for (char c : s) vterm_keyboard_unichar(vt_, static_cast<unsigned char>(c), VTERM_MOD_NONE);
}

void PtyProgram::pump(int timeout_ms) {
  if (exited_) return;
  if (!to_child_.empty()) write_master({});
  struct pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      last_output_ns_ = now_ns();
      raw_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    return;  // EIO: the program has gone
  }
}

bool PtyProgram::waiting() {
  auto blocked = [this] {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
    std::string first;
    // Without /proc/PID/syscall, 50 ms without output stand in.
    if (!f) return now_ns() - last_output_ns_ > 50000000;
    if (!(f >> first) || first == "running") return false;
    char* end = nullptr;
    const long nr = std::strtol(first.c_str(), &end, 10);
    return end != first.c_str() && waiting_syscall(nr);
  };
  const std::size_t before = raw_.size();
  pump(0);
  if (!to_child_.empty() || !blocked()) return false;
  struct timespec ts{0, 300000};
  nanosleep(&ts, nullptr);
  pump(0);
  return raw_.size() == before && to_child_.empty() && blocked();
}

bool PtyProgram::settle(std::size_t mark, std::size_t min_bytes, int timeout_ms) {
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_ms) * 1000000;
  while (now_ns() < deadline) {
    pump(2);
    if (raw_.size() - mark >= min_bytes && waiting()) return true;
  }
  return false;
}

bool PtyProgram::wait_text(std::string_view text, int timeout_ms, std::int64_t* when_ns) {
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_ms) * 1000000;
  while (!screen_has(text)) {
    if (now_ns() >= deadline) return false;
    pump(5);
  }
  if (when_ns) *when_ns = last_output_ns_;
  return true;
}

std::string PtyProgram::row_text(int row) const {
  std::string s;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
    qv::append_utf8(s, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
  }
  return s;
}

bool PtyProgram::screen_has(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r)
    if (row_text(r).find(text) != std::string::npos) return true;
  return false;
}

Snapshot PtyProgram::snapshot() const {
  Snapshot s;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      SeenCell sc;
      sc.ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      sc.reverse = cell.attrs.reverse != 0;
      sc.bg = rgb_of(screen_, cell.bg, false);
      // A blank's foreground and blinking do not show.
      if (sc.ch != ' ' || sc.reverse) {
        sc.fg = rgb_of(screen_, cell.fg, true);
        sc.blink = cell.attrs.blink != 0;
      }
      s.push_back(sc);
    }
  return s;
}

std::int64_t PtyProgram::cpu_ns() const {
  // The whole process's processor time, every thread's (ended ones too):
  // files are read on a thread beside the main one.
  clockid_t clock{};
  struct timespec ts {};
  if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long PtyProgram::vm_hwm_kib() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int PtyProgram::wait_exit(int timeout_ms, struct rusage* ru) {
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_ms) * 1000000;
  for (;;) {
    pump(5);
    int st = 0;
    struct rusage r{};
    const pid_t w = wait4(pid_, &st, WNOHANG, &r);
    if (w == pid_) {
      exited_ = true;
      pump(0);
      if (ru) *ru = r;
      return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    if (now_ns() >= deadline) {
      kill(pid_, SIGKILL);
      wait4(pid_, &st, 0, &r);
      exited_ = true;
      if (ru) *ru = r;
      return -1000;
    }
  }
}

PlainRun run_plain(const std::vector<std::string>& argv_in, const std::string& cwd) {
  std::vector<std::string> env = child_env();
  std::vector<std::string> args = argv_in;
  std::vector<char*> envp = c_strings(env);
  std::vector<char*> argv = c_strings(args);
  PlainRun r;
  const std::int64_t t0 = now_ns();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // PATH is searched as a shell would.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int st = 0;
  wait4(pid, &st, 0, &r.ru);
  r.wall_ns = now_ns() - t0;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

}  // namespace qvb
