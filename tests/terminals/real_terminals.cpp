// The program in real terminals: tmux, GNU screen, the Linux console, and
// xterm, rxvt-unicode, st, VTE (xfce4-terminal), Konsole, kitty, alacritty,
// pterm, mlterm and zutty under Xvfb, each driven through one session on the
// sample data. After every step the terminal's own picture is compared with
// the in-memory console's screen for the same keys, so no expected image is
// kept:
//   tmux    capture-pane (text and colours)
//   screen  hardcopy (text; screen keeps only the low byte of a non-ASCII
//           character there) and, for glyphs and colours, the display screen
//           draws on an emulated terminal it is attached to
//   linux   the console's cells as the kernel keeps them: characters from
//           vcsu, colours from vcsa; keys typed with TIOCSTI
//   X       a screenshot, pixel for pixel, against the same cells painted
//           one by one in the same terminal and font by the `paint` command
// Each wait is for a state: the expected screen (polled until it shows, or a
// generous bound runs out) and the program blocked in its wait for a key.
//
//   qv_real_terminals --program P --examples DIR [--remote] [--term TERM] [--slow-link MS]
//                     [--known-failure WHY [--known-from STEP]] CASE
//     --remote: without the variables that name the multiplexer, as over SSH
//     --term: the program's TERM instead of the terminal's own
//     --slow-link: the program behind qv_slow_link, MS each way
//     CASE: tmux TERM | screen TERM | linux | X-TERMINAL [--wide]
//     X-TERMINAL: xterm urxvt st vte konsole kitty alacritty pterm mlterm zutty;
//       --wide: ambiguous-width characters two columns (xterm -cjk_width, VTE
//       "Wide", pterm CJKAmbigWide, mlterm -a 2)
//   qv_real_terminals paint FILE [--narrow] [--no-line-drawing]   (run in the X terminal by its case)
// Exit status: 0 passed, 1 failed, 77 skipped (a line "SKIP: why" says why).
// A case marked as a known failure that fails where it is known to (at the
// step named, or later) also ends with 77, after the failure in full and a
// line "SKIP: known failure: why"; failing anywhere else it fails.
#include <fcntl.h>
#include <linux/vt.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "term/code_page.h"
#include "term/cp437.h"
#include "term/glyphs.h"
#include "pc_palette.h"
#include "pty_harness.h"
#include "support/iconv_table.h"
#include "support/model_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kSkip = 77;
// Bound of each wait for a screen; a loaded machine may be slow.
constexpr int kStepTimeoutMs = 15000;

struct Skip : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A screen that differs; step is the index of the step in the session, or
// -1 for a fault after it.
struct Failure : std::runtime_error {
  Failure(const std::string& what, int at_step = -1) : std::runtime_error(what), step(at_step) {}
  int step;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Processes.

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

// The environment a terminal starts with: no variable of the machine that
// would change what the program does, the locale UTF-8.
std::vector<std::string> clean_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& x) { return x.starts_with(name); });
    env.push_back(e);
  }
  return env;
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr, when captured
};

// out_fd: where its output goes when not captured (else nowhere).
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture,
              int keep_fd = -1, int out_fd = -1) {
  int pipefd[2] = {-1, -1};
  if (capture && ::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Ended with the test, should the test itself be killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    const int out = capture ? pipefd[1] : out_fd >= 0 ? out_fd : null;
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  Spawned s{pid, -1};
  if (capture) {
    ::close(pipefd[1]);
    s.out = pipefd[0];
  }
  return s;
}

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a command to its end (bounded), with its output.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms = 10000) {
  Spawned s = spawn(argv, env, true);
  RunResult r;
  const std::int64_t until = now_ms() + timeout_ms;
  char buf[65536];
  for (;;) {
    pollfd p{s.out, POLLIN, 0};
    const int left = static_cast<int>(until - now_ms());
    if (left <= 0) {
      ::kill(-s.pid, SIGKILL);
      break;
    }
    if (::poll(&p, 1, left) <= 0) continue;
    const ssize_t n = ::read(s.out, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s.out);
  int st = 0;
  ::waitpid(s.pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    sleep_ms(20);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The process below `root` (any depth) whose command name is `name`.
pid_t find_descendant(pid_t root, const std::string& name) {
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::string comm = read_file("/proc/" + std::to_string(p) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (p != root && comm == name) return p;
    std::stringstream kids(read_file("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
    pid_t k = 0;
    while (kids >> k) todo.push_back(k);
  }
  return -1;
}

// Waits until the program is blocked in its key wait, seen twice 2 ms apart
// (a poll between two frames would pass a single look). False when it
// never is within the bound, or has ended. Where /proc cannot tell (not
// once in 20 looks in a row), the steps cannot be told apart: the case is
// skipped, saying so, rather than passed.
bool wait_key_wait(pid_t pid) {
  const std::int64_t until = now_ms() + kStepTimeoutMs;
  int untold = 0;
  while (now_ms() < until) {
    const std::optional<bool> asleep = qv::e2e::asleep_in_input_wait(pid);
    if (!asleep) {
      if (::kill(pid, 0) != 0) return false;
      if (++untold == 20)
        throw Skip("/proc does not tell whether the program waits for a key (/proc/PID/task/*/syscall), so the "
                   "steps of the session cannot be told apart");
    } else {
      untold = 0;
      if (*asleep) {
        sleep_ms(2);
        if (qv::e2e::asleep_in_input_wait(pid) == std::optional<bool>(true)) return true;
      }
    }
    sleep_ms(5);
  }
  return false;
}

// ---- Screens.

struct SeenCell {
  char32_t ch = U' ';
  int attr = 0x07;  // PC attribute, or -1 when the terminal's colours have none; -2 when not known
};
using Grid = std::vector<SeenCell>;  // kRows * kCols, row by row

SeenCell& at(Grid& g, int row, int col) { return g[static_cast<std::size_t>((row - 1) * kCols + (col - 1))]; }
const SeenCell& at(const Grid& g, int row, int col) {
  return g[static_cast<std::size_t>((row - 1) * kCols + (col - 1))];
}

// The code page the session runs in (--codepage) as the iconv command
// converts it; unset for code page 437.
std::optional<qv::test::PageChars> g_page;

Grid expected_grid(const qv::ScreenBuffer& screen) {
  Grid g(kRows * kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const qv::Cell& cell = screen.at(c, r);
      const char32_t ch = g_page && cell.ch >= 0x80 ? (*g_page)[cell.ch] : qv::cp437_to_unicode(cell.ch);
      at(g, r, c) = SeenCell{ch, cell.attr};
    }
  return g;
}

bool is_blank(char32_t ch) { return ch == U' ' || ch == U'\u00A0'; }

std::string hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// What differs between the expected cells and the terminal's, at most 8
// cells listed. low_byte_only: the terminal kept only the low byte of each
// character (screen's hardcopy).
std::string compare(const Grid& want, const Grid& got, bool low_byte_only = false) {
  std::ostringstream diff;
  int shown = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const SeenCell& w = at(want, r, c);
      const SeenCell& g = at(got, r, c);
      const bool blanks = is_blank(w.ch) && is_blank(g.ch);
      const bool ch_ok = blanks || g.ch == (low_byte_only ? (w.ch & 0xFF) : w.ch);
      // A blank shows no foreground.
      const bool attr_ok = g.attr == -2 || g.attr == w.attr || (blanks && g.attr >= 0 && (g.attr & 0xF0) == (w.attr & 0xF0));
      if (ch_ok && attr_ok) continue;
      if (shown++ < 8)
        diff << "  row " << r << " col " << c << ": want U+" << hex(static_cast<unsigned>(w.ch), 4) << " attr "
             << hex(static_cast<unsigned>(w.attr), 2) << ", seen U+" << hex(static_cast<unsigned>(g.ch), 4)
             << (g.attr == -2 ? std::string() : " attr " + (g.attr < 0 ? std::string("none") : hex(static_cast<unsigned>(g.attr), 2)))
             << "\n";
    }
  if (shown > 8) diff << "  ... " << shown << " cells differ\n";
  return diff.str();
}

std::string grid_text(const Grid& g) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string line;
    for (int c = 1; c <= kCols; ++c) qv::append_utf8(line, at(g, r, c).ch);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += "  |" + line + "\n";
  }
  return out;
}

// Decodes UTF-8 text; bad bytes come out as themselves.
std::vector<char32_t> decode_utf8(std::string_view s, std::size_t& i, std::size_t end) {
  std::vector<char32_t> out;
  while (i < end) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + static_cast<std::size_t>(len) > end) len = 1;
    char32_t u = len == 1 ? b : (b & (0x7F >> len));
    for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(u);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The PC colour of an ANSI colour number 0..7.
int pc_of_ansi(int n) {
  static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPc[n & 7];
}

// tmux's capture-pane -e: text with SGR sequences, one line a row; the pen
// carries from line to line.
Grid parse_sgr_capture(const std::string& text) {
  Grid g(kRows * kCols);
  int fg = 7, bg = 0;  // PC colours; -1 for none
  bool blink = false, reverse = false, bold = false;
  int row = 1, col = 1;
  std::size_t i = 0;
  auto attr_now = [&] {
    int f = fg, b = bg;
    if (reverse) std::swap(f, b);
    if (f < 0 || b < 0 || b > 7) return -1;
    if (bold && f < 8) f += 8;  // only where a bright colour is shown as bold
    return f + 16 * b + (blink ? 0x80 : 0);
  };
  auto colour = [](const std::vector<int>& p, std::size_t& k) {
    // 38;5;n or 38;2;r;g;b: the PC colour it is or comes near, else none.
    if (k + 1 < p.size() && p[k + 1] == 5 && k + 2 < p.size()) {
      const int n = p[k + 2];
      k += 2;
      if (n < 16) return n < 8 ? pc_of_ansi(n) : pc_of_ansi(n - 8) + 8;
      const auto rgb = qv::test::xterm256_rgb(n);
      return n < 256 ? qv::test::pc_colour_near(rgb[0], rgb[1], rgb[2]) : -1;
    }
    if (k + 1 < p.size() && p[k + 1] == 2 && k + 4 < p.size()) {
      k += 4;
      return qv::test::pc_colour_near(p[k - 2], p[k - 1], p[k]);
    }
    return -1;
  };
  while (i < text.size() && row <= kRows) {
    const char c = text[i];
    if (c == '\n') {
      ++row;
      col = 1;
      ++i;
      continue;
    }
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      std::vector<int> p{0};
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';' || text[j] == ':')) {
        if (text[j] == ';' || text[j] == ':') p.push_back(0);
        else p.back() = p.back() * 10 + (text[j] - '0');
        ++j;
      }
      if (j < text.size() && text[j] == 'm') {
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int n = p[k];
          if (n == 0) { fg = 7; bg = 0; blink = reverse = bold = false; }
          else if (n == 1) bold = true;
          else if (n == 22) bold = false;
          else if (n == 5) blink = true;
          else if (n == 25) blink = false;
          else if (n == 7) reverse = true;
          else if (n == 27) reverse = false;
          else if (n >= 30 && n <= 37) fg = pc_of_ansi(n - 30);
          else if (n >= 90 && n <= 97) fg = pc_of_ansi(n - 90) + 8;
          else if (n == 39) fg = 7;
          else if (n >= 40 && n <= 47) bg = pc_of_ansi(n - 40);
          else if (n >= 100 && n <= 107) bg = pc_of_ansi(n - 100) + 8;
          else if (n == 49) bg = 0;
          else if (n == 38) fg = colour(p, k);
          else if (n == 48) bg = colour(p, k);
        }
      }
      i = j + 1;
      continue;
    }
    std::size_t next = i;
    while (next < text.size() && text[next] != '\n' && text[next] != '\x1b') ++next;
    for (char32_t u : decode_utf8(text, i, next)) {
      if (col <= kCols) at(g, row, col) = SeenCell{u, attr_now()};
      ++col;
    }
  }
  return g;
}

// The cells of an emulated terminal (the one screen is attached to).
Grid grid_of(const qv::e2e::PtySession& s) {
  Grid g(kRows * kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const qv::e2e::ScreenCell cell = s.cell(r, c);
      at(g, r, c) = SeenCell{cell.ch, cell.pc_attr()};
    }
  return g;
}

// screen's hardcopy: plain text, one byte a character.
Grid parse_hardcopy(const std::string& text) {
  Grid g(kRows * kCols);
  for (SeenCell& c : g) c.attr = -2;
  int row = 1, col = 1;
  for (const char ch : text) {
    if (ch == '\n') {
      ++row;
      col = 1;
      if (row > kRows) break;
      continue;
    }
    if (col <= kCols) at(g, row, col).ch = static_cast<unsigned char>(ch);
    ++col;
  }
  return g;
}

// ---- The session.

struct Step {
  const char* what;
  const char* tmux_key;  // tmux's name of the key
  const char* x_key;     // the X keysym xdotool types
  const char* bytes;     // what an xterm sends for it (the model decodes the same key)
};

// Start, End, PgUp, a type-ahead search, ENTER, y, the viewer, ESC, and ESC
// again to the closing screen.
const std::vector<Step>& session() {
  static const std::vector<Step> steps = {
      {"start", nullptr, nullptr, nullptr},
      {"End", "End", "End", "\x1b[F"},
      {"PgUp", "PPage", "Prior", "\x1b[5~"},
      {"search T", "t", "t", "t"},
      {"search TE", "e", "e", "e"},
      {"ENTER", "Enter", "Return", "\r"},
      {"y", "y", "y", "y"},
      {"viewer Down", "Down", "Down", "\x1b[B"},
      {"viewer PgDn", "NPage", "Next", "\x1b[6~"},
      {"viewer ESC", "Escape", "Escape", "\x1b"},
      {"closing screen (ESC)", "Escape", "Escape", "\x1b"},
  };
  return steps;
}

struct Expected {
  qv::test::ModelRun model;
  Grid grid;
};

std::vector<Expected> expectations(const std::string& examples) {
  std::vector<Expected> out;
  std::vector<std::string> keys;
  const auto& steps = session();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].bytes) keys.emplace_back(steps[i].bytes);
    Expected e;
    e.model = qv::test::run_model(examples, keys);
    const bool last = i + 1 == steps.size();
    if (e.model.status != (last ? 0 : -1))
      throw std::runtime_error(std::string("the model session went wrong at ") + steps[i].what);
    e.grid = expected_grid(e.model.screen);
    out.push_back(std::move(e));
  }
  return out;
}

// Polls `look` (which returns what still differs) until nothing does or the
// bound runs out; the last difference then.
std::string wait_for_match(const std::function<std::string()>& look, int timeout_ms = kStepTimeoutMs) {
  const std::int64_t until = now_ms() + timeout_ms;
  std::string diff;
  int pause = 5;
  for (;;) {
    diff = look();
    if (diff.empty() || now_ms() >= until) return diff;
    sleep_ms(pause);
    pause = std::min(pause * 2, 100);
  }
}

struct Options {
  std::string program;
  std::string examples;
  std::string known_failure;  // why the case is known to fail (empty: it is not)
  std::string known_from;     // the first step it is known to fail at (empty: any)
  // The program runs as in a shell reached through SSH from inside the
  // multiplexer: without the variables that name it (TMUX, STY...).
  bool remote = false;
  std::string codepage;  // QUORVEL_CODEPAGE for the program (empty: unset)
  std::string term;     // TERM for the program (empty: the terminal's own)
  int slow_link_ms = 0;  // the delay each way of a slow link between terminal and program (0: none)
  std::string self;
};

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "qv-term-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0700);
  return tmpl;
}

// The shell command each terminal runs: the shell's process id to a file,
// the program in the sample folder, then its exit status to a file, and the
// terminal left showing what the program left on the screen (for longer
// than any test takes, and no longer should the test itself be killed).
// On a slow link the program's part runs behind the pty proxy.
std::string session_command(const Options& o, const fs::path& dir) {
  const std::string program =
      (o.codepage.empty() ? "" : "QUORVEL_CODEPAGE=" + o.codepage + " ") +
      (o.term.empty() ? std::string() : "TERM='" + o.term + "' ") +
      (o.remote ? "env -u TMUX -u TMUX_PANE -u STY -u WINDOW -u TERM_PROGRAM -u TERM_PROGRAM_VERSION '" : "'") +
      o.program + "'";
  const std::string session = "echo $$ >'" + (dir / "shell").string() + "'; cd '" + o.examples + "' && " + program +
                              "; echo $? >'" + (dir / "status").string() + "'";
  if (o.slow_link_ms <= 0) return session + "; exec sleep 600";
  std::ofstream(dir / "session.sh") << session << "\n";
  const fs::path proxy = fs::path(o.self).parent_path() / "qv_slow_link";
  return "'" + proxy.string() + "' " + std::to_string(o.slow_link_ms) + " sh '" + (dir / "session.sh").string() +
         "'; exec sleep 600";
}

// The program's process: the session shell's child.
pid_t program_pid(const fs::path& dir) {
  const std::string shell = read_file(dir / "shell");
  return shell.empty() ? -1 : find_descendant(static_cast<pid_t>(std::atoi(shell.c_str())), "quorvel");
}

// The program's exit status, once the shell has written it.
int exit_status_file(const fs::path& dir) {
  const std::int64_t until = now_ms() + kStepTimeoutMs;
  std::string s;
  while ((s = read_file(dir / "status")).find('\n') == std::string::npos && now_ms() < until) sleep_ms(5);
  return s.empty() ? -1 : std::atoi(s.c_str());
}

// One terminal's part in the session, for step i of it.
struct Driver {
  std::function<void(std::size_t i)> begin;  // before the step's key (may be empty)
  std::function<void(const Step&)> press;
  std::function<std::string(std::size_t i)> look;      // what still differs from the expected screen
  std::function<std::string(std::size_t i)> describe;  // more for the failure message
};

// Runs the session: after each step's key, waits for the terminal to show
// the expected screen and for the program to wait for the next key.
void drive(const fs::path& dir, const Driver& d) {
  const auto& steps = session();
  pid_t program = -1;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int step = static_cast<int>(i);
    if (d.begin) d.begin(i);
    if (steps[i].bytes) d.press(steps[i]);
    const std::string diff = wait_for_match([&] { return d.look(i); });
    if (!diff.empty())
      throw Failure(std::string("step '") + steps[i].what + "': the terminal does not show the expected screen\n" +
                        diff + d.describe(i),
                    step);
    std::printf("  %-22s matches\n", steps[i].what);
    std::fflush(stdout);
    if (i + 1 == steps.size()) break;
    if (program <= 0) program = program_pid(dir);
    if (program <= 0) throw Failure("the program's process is not to be found", step);
    if (!wait_key_wait(program))
      throw Failure(std::string("step '") + steps[i].what + "': the program does not come to wait for a key", step);
  }
  const int status = exit_status_file(dir);
  if (status != 0) throw Failure("the program ended with status " + std::to_string(status));
}

// ---- tmux.

// A folder of the case's own, removed at the end.
struct Scratch {
  fs::path dir = make_temp_dir();
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs f when it goes out of scope: ends what a case started.
struct AtEnd {
  std::function<void()> f;
  explicit AtEnd(std::function<void()> g) : f(std::move(g)) {}
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;
  ~AtEnd() { f(); }
};

// What the expected screen is, for a failure message.
std::string expected_text(const Expected& e) { return "expected:\n" + grid_text(e.grid); }

void run_tmux(const Options& o, const std::string& term) {
  const std::optional<std::string> tmux = find_program("tmux");
  if (!tmux) throw Skip("tmux is not installed (Debian: tmux)");
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const std::vector<std::string> env = clean_env({"TMUX_TMPDIR=" + dir.string(), "TERM=dumb"});
  std::ofstream(dir / "tmux.conf") << "set -g default-terminal '" << term << "'\nset -g status off\n";
  auto tmux_cmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {*tmux, "-L", "qv", "-f", (dir / "tmux.conf").string()});
    return run(args, env);
  };
  const AtEnd end{[&] { tmux_cmd({"kill-server"}); }};

  const std::vector<Expected> want = expectations(o.examples);
  const RunResult started =
      tmux_cmd({"new-session", "-d", "-s", "qv", "-x", "80", "-y", "25", session_command(o, dir)});
  if (started.status != 0) throw Skip("tmux cannot start a session here: " + started.out);
  std::string last;
  drive(dir, Driver{{},
                    [&](const Step& st) { tmux_cmd({"send-keys", "-t", "qv", st.tmux_key}); },
                    [&](std::size_t i) {
                      last = tmux_cmd({"capture-pane", "-p", "-e", "-N", "-t", "qv"}).out;
                      return compare(want[i].grid, parse_sgr_capture(last));
                    },
                    [&](std::size_t i) {
                      return expected_text(want[i]) + "seen (tmux capture-pane):\n" +
                             grid_text(parse_sgr_capture(last));
                    }});
}

// ---- GNU screen, attached to an emulated terminal.

void run_screen(const Options& o, const std::string& term) {
  const std::optional<std::string> screen = find_program("screen");
  if (!screen) throw Skip("GNU screen is not installed (Debian: screen)");
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const fs::path sockets = dir / "sockets";
  fs::create_directory(sockets);
  ::chmod(sockets.c_str(), 0700);
  std::ofstream(dir / "screenrc") << "term " << term << "\nstartup_message off\ndefutf8 on\nmsgwait 0\n"
                                  << "hardstatus off\nvbell off\n";
  const std::string name = "qv" + std::to_string(::getpid());
  const std::vector<std::string> env = clean_env({"SCREENDIR=" + sockets.string(), "TERM=xterm-256color"});
  const AtEnd end{[&] { run({*screen, "-S", name, "-X", "quit"}, env); }};

  const std::vector<Expected> want = expectations(o.examples);
  qv::e2e::SpawnOptions so;
  so.argv = {*screen, "-S", name, "-c", (dir / "screenrc").string(), "sh", "-c", session_command(o, dir)};
  so.env = {{"SCREENDIR", sockets.string()}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  qv::e2e::PtySession s(so);
  const fs::path copy = dir / "hardcopy";
  drive(dir, Driver{{},
                    [&](const Step& st) { s.send(st.bytes); },
                    [&](std::size_t i) {
                      s.pump(0);
                      std::string diff = compare(want[i].grid, grid_of(s));
                      if (!diff.empty()) return "on the terminal screen draws on:\n" + diff;
                      std::error_code ec;
                      fs::remove(copy, ec);
                      run({*screen, "-S", name, "-X", "hardcopy", copy.string()}, env);
                      diff = compare(want[i].grid, parse_hardcopy(read_file(copy)), true);
                      return diff.empty() ? diff : "in screen's hardcopy (low bytes):\n" + diff;
                    },
                    [&](std::size_t i) {
                      return expected_text(want[i]) + "seen (the terminal screen draws on):\n" + grid_text(grid_of(s));
                    }});
}

// ---- The Linux console, on a free virtual console.

// The console's cells: the characters from vcsu (UTF-32, kept as the
// program wrote them once vcsu is open), the colours from vcsa (a header of
// four bytes, then glyph and attribute byte by cell).
Grid console_grid(int vcsu, int vcsa) {
  Grid g(kRows * kCols);
  std::vector<char32_t> text(kRows * kCols);
  std::string attrs(4 + 2 * kRows * kCols, '\0');
  const ssize_t nt = ::pread(vcsu, text.data(), text.size() * sizeof(char32_t), 0);
  const ssize_t na = ::pread(vcsa, attrs.data(), attrs.size(), 0);
  if (nt != static_cast<ssize_t>(text.size() * sizeof(char32_t)) || na != static_cast<ssize_t>(attrs.size()))
    throw std::runtime_error("the console's cells cannot be read");
  for (std::size_t k = 0; k < g.size(); ++k)
    g[k] = SeenCell{text[k], static_cast<unsigned char>(attrs[4 + 2 * k + 1])};
  return g;
}

void run_linux_console(const Options& o) {
  const std::optional<std::string> openvt = find_program("openvt");
  if (!openvt) throw Skip("openvt is not installed (Debian: kbd)");
  const int tty0 = ::open("/dev/tty0", O_RDWR | O_CLOEXEC);
  if (tty0 < 0) throw Skip(std::string("no virtual consoles here (/dev/tty0: ") + std::strerror(errno) + ")");
  const AtEnd close0{[&] { ::close(tty0); }};
  // A free console that no other run of this case has taken (a lock file
  // by number: the kernel's "first free" is the same for both).
  int vt = 0, lock = -1;
  if (::ioctl(tty0, VT_OPENQRY, &vt) != 0 || vt <= 0) throw Skip("no free virtual console");
  for (; vt < 16; ++vt) {
    vt_stat state{};
    if (::ioctl(tty0, VT_GETSTATE, &state) != 0) break;
    if (state.v_state & (1U << vt)) continue;
    lock = ::open((fs::temp_directory_path() / ("qv-vt" + std::to_string(vt) + ".lock")).c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) break;
    if (lock >= 0) ::close(lock);
    lock = -1;
  }
  if (lock < 0) throw Skip("no free virtual console below 16");
  const AtEnd unlock{[&] { ::close(lock); }};
  // Opening the console allocates it; its vcsu, opened before the program
  // writes, keeps each character as written.
  const std::string n = std::to_string(vt);
  const int tty = ::open(("/dev/tty" + n).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) throw Skip("virtual console " + n + " cannot be opened: " + std::strerror(errno));
  const int vcsu = ::open(("/dev/vcsu" + n).c_str(), O_RDONLY | O_CLOEXEC);
  const int vcsa = ::open(("/dev/vcsa" + n).c_str(), O_RDONLY | O_CLOEXEC);
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const AtEnd end{[&] {
    // The session's shell (the sleep it ends in) holds the console.
    const std::string shell = read_file(dir / "shell");
    if (!shell.empty()) {
      const pid_t p = static_cast<pid_t>(std::atoi(shell.c_str()));
      if (const pid_t prog = find_descendant(p, "quorvel"); prog > 0) ::kill(prog, SIGKILL);
      ::kill(p, SIGKILL);
    }
    if (vcsu >= 0) ::close(vcsu);
    if (vcsa >= 0) ::close(vcsa);
    ::close(tty);
    for (int i = 0; i < 200 && ::ioctl(tty0, VT_DISALLOCATE, vt) != 0; ++i) sleep_ms(10);
  }};
  if (vcsu < 0 || vcsa < 0) throw Skip("the console's vcsu or vcsa device cannot be read: " + std::string(std::strerror(errno)));
  winsize ws{};
  if (::ioctl(tty, TIOCGWINSZ, &ws) != 0 || ws.ws_row != kRows || ws.ws_col != kCols) {
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (::ioctl(tty, TIOCSWINSZ, &ws) != 0) throw Skip("the console cannot be made 80x25");
  }
  // Nothing is typed into the console if the kernel refuses it (TIOCSTI).
  if (read_file("/proc/sys/dev/tty/legacy_tiocsti").starts_with("0") && ::geteuid() != 0)
    throw Skip("keys cannot be typed into the console (dev.tty.legacy_tiocsti is 0)");

  const std::vector<Expected> want = expectations(o.examples);
  Options linux_o = o;
  if (linux_o.term.empty()) linux_o.term = "linux";
  const Spawned vt_start = spawn({*openvt, "-c", n, "-f", "--", "sh", "-c", session_command(linux_o, dir)},
                                 clean_env({}), true);
  const RunResult started = [&] {
    RunResult r;
    int st = 0;
    ::waitpid(vt_start.pid, &st, 0);
    char buf[4096];
    ssize_t k;
    while ((k = ::read(vt_start.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(k));
    ::close(vt_start.out);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }();
  if (started.status != 0) throw Skip("openvt cannot start the program on console " + n + ": " + started.out);
  Grid last;
  drive(dir, Driver{{},
                    [&](const Step& st) {
                      for (const char* c = st.bytes; *c; ++c)
                        if (::ioctl(tty, TIOCSTI, c) != 0)
                          throw Failure(std::string("keys cannot be typed into the console: ") + std::strerror(errno));
                    },
                    [&](std::size_t i) {
                      last = console_grid(vcsu, vcsa);
                      return compare(want[i].grid, last);
                    },
                    [&](std::size_t i) {
                      return expected_text(want[i]) + "seen (the console's vcsu):\n" + grid_text(last);
                    }});
}

// ---- X terminals under Xvfb, against the reference painter.

// A screenshot as xwd writes it: the header (big-endian), the colour map,
// then the pixels row by row.
struct Shot {
  std::string raw;
  std::uint32_t width = 0, height = 0, bytes_per_line = 0, bits_per_pixel = 0;
  std::size_t data = 0;
  [[nodiscard]] bool ok() const { return data != 0 && raw.size() >= data + std::size_t{height} * bytes_per_line; }
  [[nodiscard]] std::string_view row(std::uint32_t y) const {
    return std::string_view(raw).substr(data + std::size_t{y} * bytes_per_line, bytes_per_line);
  }
};

Shot parse_xwd(std::string raw) {
  Shot s;
  s.raw = std::move(raw);
  auto field = [&](int i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.raw.data()) + 4 * i;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (s.raw.size() < 100) return s;
  const std::uint32_t header = field(0);
  s.width = field(4);
  s.height = field(5);
  s.bits_per_pixel = field(11);
  s.bytes_per_line = field(12);
  const std::uint32_t ncolours = field(19);
  s.data = std::size_t{header} + std::size_t{ncolours} * 12;
  return s;
}

struct X11Display {
  pid_t server = -1;
  std::string name;  // ":N"
  ~X11Display() { stop(server); }
};

// Starts Xvfb on a free display number (it says which when it is ready).
void start_xvfb(X11Display& d, const std::string& xvfb, const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  d.server = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                    "-noreset"},
                   clean_env({}), false, fds[1])
                 .pid;
  ::close(fds[1]);
  std::string got;
  const std::int64_t until = now_ms() + 20000;
  char buf[32];
  while (got.find('\n') == std::string::npos && now_ms() < until) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (got.find('\n') == std::string::npos) throw Skip("Xvfb does not start here");
  d.name = ":" + got.substr(0, got.find('\n'));
}

// A terminal program for X: how to start it at 80x25 in the top-left
// corner with a fixed font, no scroll bar, bell or blinking cursor (a
// screenshot would depend on its moment), running a command.
struct XTerminal {
  const char* name;     // the case's name
  const char* program;  // the program's name
  const char* package;  // Debian's package
  int border;           // pixels between the window's edge and the cells (for messages)
  // The command line up to the shell command it runs. wide: the case with
  // ambiguous-width characters two columns wide. home: the case's own HOME
  // (and XDG_CONFIG_HOME below it), for configuration files it writes.
  std::function<std::vector<std::string>(const std::string& path, const std::string& display, bool wide,
                                         const fs::path& home)>
      argv;
  std::vector<std::string> env = {};  // more of its environment
  const char* screen = "640x480x24";  // the Xvfb screen it fits on
  // The terminal ignores the line-drawing set in UTF-8 (PuTTY takes no
  // ESC ( 0 there, nor ESC % @ out of it): the painter paints the glyphs
  // without it.
  bool no_line_drawing = false;
};

// Written aside and renamed: a terminal of the case that is starting while
// the next one's settings are written reads them whole.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file.string() + ".tmp") << text;
  fs::rename(file.string() + ".tmp", file);
}

const XTerminal kXterm{"xterm", "xterm", "xterm", 2,
                       [](const std::string& path, const std::string& display, bool wide, const fs::path&) {
                         std::vector<std::string> a = {
                             path, "-display", display, "-geometry", "80x25+0+0", "-fn",
                             "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1", "-b", "2", "-bw", "0",
                             "+sb", "-tn", "xterm-256color", "-u8",
                             "-xrm", "XTerm*showBlinkAsBold: true", "-xrm", "XTerm*cursorBlink: false"};
                         if (wide) a.emplace_back("-cjk_width");
                         a.emplace_back("-e");
                         return a;
                       }};
const XTerminal kUrxvt{"urxvt", "urxvt", "rxvt-unicode", 2,
                       [](const std::string& path, const std::string& display, bool, const fs::path&) {
                         return std::vector<std::string>{
                             path, "-display", display, "-geometry", "80x25+0+0", "-fn",
                             "xft:DejaVu Sans Mono:pixelsize=12:antialias=false:hinting=false", "-b", "2", "-bw", "0",
                             "+sb", "-tn", "rxvt-unicode-256color", "+bc", "-e"};
                       }};
const XTerminal kSt{"st", "st", "stterm", 2, [](const std::string& path, const std::string&, bool, const fs::path&) {
                      // st takes the display from DISPLAY.
                      return std::vector<std::string>{path, "-g", "80x25+0+0", "-f",
                                                      "DejaVu Sans Mono:pixelsize=12:antialias=false:hinting=false",
                                                      "-e"};
                    }};
// VTE, as xfce4-terminal: its settings file, "Wide" the ambiguous width.
const XTerminal kVte{"vte", "xfce4-terminal", "xfce4-terminal", 0,
                     [](const std::string& path, const std::string& display, bool wide, const fs::path& home) {
                       write_text(home / ".config/xfce4/terminal/terminalrc",
                                  std::string("[Configuration]\nFontName=DejaVu Sans Mono 9\nFontUseSystem=FALSE\n"
                                              "MiscAlwaysShowTabs=FALSE\nMiscBell=FALSE\nMiscBellUrgent=FALSE\n"
                                              "MiscCursorBlinks=FALSE\nMiscMenubarDefault=FALSE\n"
                                              "MiscToolbarDefault=FALSE\nMiscBordersDefault=FALSE\n"
                                              "ScrollingBar=TERMINAL_SCROLLBAR_NONE\nMiscMouseAutohide=FALSE\n"
                                              "TextBlinkMode=TERMINAL_TEXT_BLINK_MODE_NEVER\nMiscConfirmClose=FALSE\n"
                                              "MiscShowUnsafePasteDialog=FALSE\n") +
                                      "BindingAmbiguousWidth=TERMINAL_AMBIGUOUS_WIDTH_BINDING_" +
                                      (wide ? "WIDE" : "NARROW") + "\n");
                       return std::vector<std::string>{path,           "--disable-server", "--display",
                                                       display,        "--geometry",       "80x25+0+0",
                                                       "--hide-menubar", "--hide-toolbar", "--hide-scrollbar",
                                                       "--font",       "DejaVu Sans Mono 9", "-x"};
                     },
                     {"NO_AT_BRIDGE=1", "GTK_OVERLAY_SCROLLING=0"}};
const XTerminal kKonsole{"konsole", "konsole", "konsole", 0,
                         [](const std::string& path, const std::string& display, bool, const fs::path& home) {
                           write_text(home / ".local/share/konsole/qv.profile",
                                      "[Appearance]\nFont=DejaVu Sans Mono,9,-1,5,50,0,0,0,0,0\n"
                                      "[General]\nName=qv\nParent=FALLBACK/\nTerminalColumns=80\nTerminalRows=25\n"
                                      "TerminalMargin=1\nTerminalCenter=false\n"
                                      "[Scrolling]\nScrollBarPosition=2\n"
                                      "[Terminal Features]\nBlinkingCursorEnabled=false\nBlinkingTextEnabled=false\n"
                                      "BellMode=3\nUrlHintsModifiers=0\n");
                           write_text(home / ".config/konsolerc",
                                      "[Desktop Entry]\nDefaultProfile=qv.profile\n"
                                      "[MainWindow]\nMenuBar=Disabled\nToolBarsMovable=Disabled\n"
                                      "[TabBar]\nTabBarVisibility=0\n[KonsoleWindow]\nShowWindowTitleOnTitleBar=false\n"
                                      "RememberWindowSize=false\n");
                           return std::vector<std::string>{path, "-display", display, "--profile", "qv",
                                                           "--hide-menubar", "--hide-tabbar", "--nofork",
                                                           "--notransparency", "-e"};
                         },
                         {"QT_QPA_PLATFORM=xcb", "KDE_FULL_SESSION=", "QT_ACCESSIBILITY=0"}};
// kitty and alacritty draw with OpenGL: Mesa's software renderer here.
const XTerminal kKitty{"kitty", "kitty", "kitty", 0,
                       [](const std::string& path, const std::string&, bool, const fs::path& home) {
                         write_text(home / "kitty.conf",
                                    "font_family DejaVu Sans Mono\nfont_size 9.0\ncursor_blink_interval 0\n"
                                    "enable_audio_bell no\nvisual_bell_duration 0\nremember_window_size no\n"
                                    "initial_window_width 80c\ninitial_window_height 25c\nwindow_padding_width 0\n"
                                    "placement_strategy top-left\nupdate_check_interval 0\n"
                                    "hide_window_decorations yes\nsync_to_monitor no\n"
                                    "disable_ligatures always\nallow_remote_control no\nshell_integration disabled\n");
                         return std::vector<std::string>{path, "--config", (home / "kitty.conf").string()};
                       },
                       {"LIBGL_ALWAYS_SOFTWARE=1", "KITTY_DISABLE_WAYLAND=1"}};
const XTerminal kAlacritty{"alacritty", "alacritty", "alacritty", 0,
                           [](const std::string& path, const std::string&, bool, const fs::path& home) {
                             write_text(home / "alacritty.yml",
                                        "window:\n  dimensions:\n    columns: 80\n    lines: 25\n"
                                        "  position:\n    x: 0\n    y: 0\n  padding:\n    x: 0\n    y: 0\n"
                                        "  decorations: none\n"
                                        "font:\n  normal:\n    family: DejaVu Sans Mono\n  size: 9.0\n"
                                        "cursor:\n  style:\n    blinking: Never\n"
                                        "bell:\n  duration: 0\n");
                             return std::vector<std::string>{path, "--config-file",
                                                             (home / "alacritty.yml").string(), "-e"};
                           },
                           {"LIBGL_ALWAYS_SOFTWARE=1", "WINIT_UNIX_BACKEND=x11"}};
// PuTTY's pterm: its settings as the "Default Settings" session in the
// case's HOME; the wide case with CJKAmbigWide.
const XTerminal kPterm{"pterm", "pterm", "pterm", 0,
                       [](const std::string& path, const std::string&, bool wide, const fs::path& home) {
                         write_text(home / ".putty/sessions/Default%20Settings",
                                    std::string("BlinkCur=0\nBlinkText=0\nBellType=0\nScrollBar=0\nWindowBorder=0\n"
                                                "CJKAmbigWide=") +
                                        (wide ? "1" : "0") + "\n");
                         // pterm takes the display from DISPLAY.
                         return std::vector<std::string>{
                             path, "-geometry", "80x25+0+0", "-fn",
                             "server:-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1", "-sb-", "-e"};
                       },
                       {},
                       "640x480x24",
                       true};
// mlterm, with a bitmap font (Terminus): its drawing of other fonts lets
// glyphs reach into the next cell, so that what shows depends on the order
// cells were drawn in. The wide case with -a 2 (ambiguous width two
// columns).
const XTerminal kMlterm{"mlterm", "mlterm", "mlterm", 0,
                        [](const std::string& path, const std::string& display, bool wide, const fs::path& home) {
                          write_text(home / ".mlterm/aafont", "DEFAULT=Terminus\nISO10646_UCS4_1=Terminus\n");
                          write_text(home / ".mlterm/main", "");
                          std::vector<std::string> a = {path, "--display", display, "-g", "80x25+0+0",
                                                        "--sb=false", "--bel=none", "--blink=false", "-w", "14",
                                                        "--im=none", "--logmsg=false", "--restart=false",
                                                        "--border=0"};
                          if (wide) a.insert(a.end(), {"-a", "2"});
                          a.emplace_back("-e");
                          return a;
                        }};
const XTerminal kZutty{"zutty", "zutty", "zutty", 0,
                       [](const std::string& path, const std::string& display, bool, const fs::path&) {
                         return std::vector<std::string>{path, "-display", display, "-geometry", "80x25+0+0",
                                                         "-font", "DejaVuSansMono", "-fontsize", "12",
                                                         "-fontpath", "/usr/share/fonts/truetype/dejavu",
                                                         "-border", "0", "-e"};
                       },
                       {"LIBGL_ALWAYS_SOFTWARE=1"}};

const std::vector<const XTerminal*>& x_terminals() {
  static const std::vector<const XTerminal*> all = {&kXterm, &kUrxvt,    &kSt,    &kVte,    &kKonsole,
                                                    &kKitty, &kAlacritty, &kPterm, &kMlterm, &kZutty};
  return all;
}

// One terminal window on a display, running a shell command; its window id
// comes from the shell (WINDOWID).
struct XWindow {
  pid_t pid = -1;
  std::string window;
  ~XWindow() { stop(pid); }
};

void start_x_terminal(XWindow& w, const XTerminal& kind, const std::string& path, const X11Display& d, bool wide,
                      const fs::path& dir, const std::string& tag, const std::string& command) {
  const fs::path wid = dir / (tag + ".wid");
  const fs::path home = dir / "home";
  fs::create_directories(home / ".config");
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> argv = kind.argv(path, d.name, wide, home);
  argv.insert(argv.end(), {"sh", "-c", "echo $WINDOWID >'" + wid.string() + ".tmp' && mv '" + wid.string() +
                                           ".tmp' '" + wid.string() + "' && " + command});
  std::vector<std::string> env = {"DISPLAY=" + d.name, "HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                  "XDG_RUNTIME_DIR=" + home.string()};
  env.insert(env.end(), kind.env.begin(), kind.env.end());
  // Its messages are kept, for the reason should it not start.
  const fs::path log = dir / (tag + ".log");
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  w.pid = spawn(argv, clean_env(env), false, -1, log_fd).pid;
  if (log_fd >= 0) ::close(log_fd);
  auto said = [&] {
    std::string text = read_file(log);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t from = text.size() > 300 ? text.size() - 300 : 0;
    return text.empty() ? std::string() : ":\n" + text.substr(from);
  };
  const std::int64_t until = now_ms() + 30000;
  while (now_ms() < until) {
    std::string id = read_file(wid);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) {
      w.window = id;
      return;
    }
    int st = 0;
    if (::waitpid(w.pid, &st, WNOHANG) == w.pid) {
      w.pid = -1;
      throw Skip(std::string(kind.program) + " does not start on Xvfb here" + said());
    }
    sleep_ms(10);
  }
  throw Skip(std::string(kind.program) + " started no shell within 30 s" + said());
}

Shot screenshot(const std::string& xwd, const X11Display& d, const XWindow& w) {
  return parse_xwd(run({xwd, "-display", d.name, "-id", w.window, "-silent"}, clean_env({})).out);
}

// The cells a painter paints for the expected screen: each CP437 code and
// attribute, and the cursor.
void write_paint_file(const fs::path& file, const Expected& e, bool closing) {
  std::ofstream f(file);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const qv::Cell& cell = e.model.screen.at(c, r);
      f << int{cell.ch} << ' ' << int{cell.attr} << '\n';
    }
  const qv::CursorState& cur = e.model.cursor;
  // After the end the terminal has its own cursor back, at the program's last place.
  const int style = closing ? 0 : cur.shape.first >= 6 ? 4 : 2;
  f << cur.col << ' ' << cur.row << ' ' << (closing || !cur.shape.hidden() ? 1 : 0) << ' ' << style << '\n';
}

// Where two screenshots first differ: the pixel row, and the expected cells
// of the text row it lies in.
std::string pixel_difference(const Shot& want, const Shot& got, const Expected& e, int border) {
  if (!got.ok() || !want.ok()) return "  no screenshot could be read\n";
  if (want.width != got.width || want.height != got.height)
    return "  the windows differ in size: " + std::to_string(want.width) + "x" + std::to_string(want.height) +
           " expected, " + std::to_string(got.width) + "x" + std::to_string(got.height) + " seen\n";
  for (std::uint32_t y = 0; y < want.height; ++y) {
    const std::string_view a = want.row(y), b = got.row(y);
    if (a == b) continue;
    std::size_t x = 0;
    while (x < a.size() && a[x] == b[x]) ++x;
    const std::uint32_t bpp = std::max<std::uint32_t>(1, want.bits_per_pixel / 8);
    const int px = static_cast<int>(x / bpp);
    const int cell_w = (static_cast<int>(want.width) - 2 * border) / kCols;
    const int cell_h = (static_cast<int>(want.height) - 2 * border) / kRows;
    const int row = std::clamp((static_cast<int>(y) - border) / std::max(cell_h, 1) + 1, 1, kRows);
    const int col = std::clamp((px - border) / std::max(cell_w, 1) + 1, 1, kCols);
    std::ostringstream out;
    out << "  first differing pixel row " << y << " (text row " << row << "), from x " << px << " (column " << col
        << ")\n  expected cells of row " << row << " from column " << col << ":";
    for (int c = col; c <= std::min(kCols, col + 7); ++c) {
      const qv::Cell& cell = e.model.screen.at(c, row);
      out << " U+" << hex(static_cast<unsigned>(qv::shown_unicode(cell.ch)), 4) << "/" << hex(cell.attr, 2);
    }
    out << "\n  expected row " << row << ":\n";
    std::string line;
    for (int c = 1; c <= kCols; ++c) qv::append_utf8(line, at(e.grid, row, c).ch);
    out << "  |" << line << "\n";
    return out.str();
  }
  return {};
}

void run_x_terminal(const Options& o, const XTerminal& kind, bool wide) {
  const std::optional<std::string> term = find_program(kind.program), xvfb = find_program("Xvfb"),
                                   xwd = find_program("xwd"), xdotool = find_program("xdotool");
  if (!term) throw Skip(std::string(kind.program) + " is not installed (Debian: " + kind.package + ")");
  if (!xvfb || !xwd || !xdotool) throw Skip("Xvfb, xwd or xdotool is not installed (Debian: xvfb x11-apps xdotool)");
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const std::vector<Expected> want = expectations(o.examples);
  // The program and the painter each on a display of their own, so that
  // both windows have the pointer and the focus alike.
  X11Display program_display, painter_display;
  start_xvfb(program_display, *xvfb, kind.screen);
  start_xvfb(painter_display, *xvfb, kind.screen);
  XWindow program_window;
  start_x_terminal(program_window, kind, *term, program_display, wide, dir, "program", session_command(o, dir));
  const std::vector<std::string> xenv = clean_env({"DISPLAY=" + program_display.name});
  // Keys go where the pointer is: over the program's window; the painter's
  // has it too, to look focused alike.
  run({*xdotool, "mousemove", "100", "100"}, xenv);
  run({*xdotool, "mousemove", "100", "100"}, clean_env({"DISPLAY=" + painter_display.name}));
  const std::string tag = std::string(kind.name) + (wide ? "-wide" : "");

  // Each step's cells painted in a window of their own, before its key.
  std::optional<XWindow> painter;
  Shot reference, seen;
  auto begin = [&](std::size_t i) {
    const fs::path paint = dir / ("step" + std::to_string(i));
    write_paint_file(paint, want[i], i + 1 == want.size());
    painter.reset();
    painter.emplace();
    start_x_terminal(*painter, kind, *term, painter_display, wide, dir, "painter" + std::to_string(i),
                     (o.term.empty() ? std::string() : "TERM='" + o.term + "' ") + "'" + o.self + "' paint '" +
                         paint.string() + "'" + (wide ? " --narrow" : "") +
                         (kind.no_line_drawing ? " --no-line-drawing" : "") +
                         (o.codepage.empty() ? "" : " --codepage " + o.codepage));
    const std::int64_t until = now_ms() + kStepTimeoutMs;
    while (!fs::exists(paint.string() + ".ready") && now_ms() < until) sleep_ms(10);
    if (!fs::exists(paint.string() + ".ready")) throw Failure("the reference painter did not finish", static_cast<int>(i));
    const std::string painted = read_file(paint.string() + ".ready");
    if (painted != "ready\n")
      throw Failure("step '" + std::string(session()[i].what) +
                        "': the reference painter cannot paint the expected cells one column each here:\n" + painted,
                    static_cast<int>(i));
    reference = screenshot(*xwd, painter_display, *painter);
  };
  auto look = [&](std::size_t i) {
    seen = screenshot(*xwd, program_display, program_window);
    if (seen.ok() && reference.ok() && seen.raw.substr(seen.data) == reference.raw.substr(reference.data))
      return std::string();
    // The painter's window may not have been drawn in full when it was taken.
    reference = screenshot(*xwd, painter_display, *painter);
    return pixel_difference(reference, seen, want[i], kind.border);
  };
  auto describe = [&](std::size_t i) {
    const std::string base = tag + "-step" + std::to_string(i);
    std::ofstream(base + "-seen.xwd", std::ios::binary) << seen.raw;
    std::ofstream(base + "-expected.xwd", std::ios::binary) << reference.raw;
    return "  (the program's screenshot and the painter's are kept as " + base + "-{seen,expected}.xwd in " +
           fs::current_path().string() + ")\n";
  };
  drive(dir, Driver{begin, [&](const Step& st) { run({*xdotool, "key", "--clearmodifiers", st.x_key}, xenv); }, look,
                    describe});
}

// The painter's terminal: bytes out, and the column a position report gives.
struct PainterTty {
  bool tty = false;
  PainterTty() {
    termios raw{};
    tty = ::tcgetattr(0, &raw) == 0;
    if (!tty) return;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
  }
  bool write_all(std::string_view s) const {
    for (std::size_t done = 0; done < s.size();) {
      const ssize_t n = ::write(1, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Asks where the cursor is; the column, once the terminal has taken every
  // byte before the question (0 without an answer).
  int column() const {
    if (!tty || !write_all("\x1b[6n")) return 0;
    std::string reply;
    char ch = 0;
    while (::read(0, &ch, 1) == 1 && ch != 'R') reply += ch;
    const std::size_t semi = reply.rfind(';');
    return semi == std::string::npos ? 0 : std::atoi(reply.c_str() + semi + 1);
  }
};

// The colours TERM's terminfo entry gives (tput's answer; 8 without one).
int terminfo_colours() {
  FILE* p = ::popen("tput colors 2>/dev/null", "r");
  if (!p) return 8;
  char buf[32] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  return got && std::atoi(buf) > 0 ? std::atoi(buf) : 8;
}

// A glyph with the character set it needs selected first (G0 is left as
// `acs` says). Every glyph not of the line-drawing set is painted outside
// it, even those the set is meant to show the same (mlterm -a 2 does not).
std::string glyph_bytes(const qv::Glyph& g, bool& acs) {
  std::string out;
  const bool want_acs = g.set == qv::GlyphSet::Acs;
  if (want_acs != acs) {
    out += want_acs ? "\x1b(0" : "\x1b(B";
    acs = want_acs;
  }
  out += g.invert ? std::string_view(" ") : g.text();
  return out;
}

// The reference painter: every cell by itself, one cursor move, the colours
// and the character, then the cursor; then it tells it is done (once the
// terminal has answered a position query, it has taken every byte before)
// and waits to be ended. First it makes sure each glyph it paints takes one
// column on this terminal; the cells of one that does not cannot be painted,
// and the ready file names it instead.
int paint_main(const std::string& file, bool narrow, bool may_draw_lines) {
  std::ifstream f(file);
  std::vector<std::pair<int, int>> cells;  // code, attribute
  for (int k = 0; k < kRows * kCols; ++k) {
    int code = 0, attr = 0;
    f >> code >> attr;
    cells.emplace_back(code, attr);
  }
  int col = 1, row = 1, visible = 0, style = 0;
  f >> col >> row >> visible >> style;
  const qv::Encoding enc = narrow ? qv::Encoding::Ascii : qv::Encoding::Utf8;
  const PainterTty term;
  bool acs = false;

  // The program uses the line-drawing set only where it draws one column
  // wide; the painter does the same, and looks again without it otherwise.
  // 1: a glyph of the line-drawing set is wide; -1: the terminal is lost.
  auto measure = [&](bool line_drawing, std::string& wide) {
    std::vector<bool> measured(256, false);
    bool acs_wide = false;
    for (const auto& [code, attr] : cells) {
      if (measured[static_cast<std::size_t>(code)]) continue;
      measured[static_cast<std::size_t>(code)] = true;
      const qv::Glyph& g = qv::glyph_for(static_cast<std::uint8_t>(code), enc, false, line_drawing);
      if (!term.write_all("\x1b[H" + glyph_bytes(g, acs))) return -1;
      const int width = term.column() - 1;
      if (term.tty && width != 1) {
        acs_wide = acs_wide || g.set == qv::GlyphSet::Acs;
        wide += "U+" + hex(static_cast<unsigned>(qv::shown_unicode(static_cast<std::uint8_t>(code))), 4) +
                " as '" + std::string(g.text()) + "'" +
                (g.set == qv::GlyphSet::Acs ? " of the line-drawing set" : "") + " takes " +
                std::to_string(width) + " columns\n";
      }
    }
    return acs_wide ? 1 : 0;
  };
  std::string wide;
  bool line_drawing = may_draw_lines;
  int measured = measure(line_drawing, wide);
  if (measured == 1 && line_drawing) {
    if (!term.write_all("\x1b(B")) return 1;
    acs = false;
    wide.clear();
    line_drawing = false;
    measured = measure(line_drawing, wide);
  }
  if (measured < 0) return 1;

  // The PC's colours: on a terminal with the 256-colour table each as the
  // entry nearest to it, or in 24 bits where COLORTERM says the terminal
  // takes them; else as the terminal's 16 (TERM as the program's).
  const std::string colourterm = std::getenv("COLORTERM") ? std::getenv("COLORTERM") : "";
  const int colours = terminfo_colours();
  const bool rgb = colours >= 256 && (colourterm == "truecolor" || colourterm == "24bit");
  auto sgr_colour = [&](int pc, bool fg) {
    if (colours < 256) {
      const int ansi = pc_of_ansi(pc & 7);  // the order is its own inverse
      return std::to_string((fg ? 30 : 40) + ansi + ((pc & 8) ? 60 : 0));
    }
    if (rgb)
      return std::string(fg ? "38;2;" : "48;2;") + std::to_string(qv::test::kVga[pc][0]) + ";" +
             std::to_string(qv::test::kVga[pc][1]) + ";" + std::to_string(qv::test::kVga[pc][2]);
    return std::string(fg ? "38;5;" : "48;5;") + std::to_string(qv::test::xterm256_nearest(pc));
  };
  std::string out = "\x1b[?25l";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const auto [code, attr] = cells[static_cast<std::size_t>((r - 1) * kCols + (c - 1))];
      const qv::Glyph& g = qv::glyph_for(static_cast<std::uint8_t>(code), enc, false, line_drawing);
      const int fg = attr & 15, bg = (attr >> 4) & 7;
      out += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H\x1b[0;" + sgr_colour(fg, true) + ";" +
             sgr_colour(bg, false) + ((attr & 0x80) ? ";5" : "") + (g.invert ? ";7" : "") + "m" + glyph_bytes(g, acs);
    }
  if (acs) out += "\x1b(B";
  out += "\x1b[0m\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  if (visible) {
    if (style) out += "\x1b[" + std::to_string(style) + " q";
    out += "\x1b[?25h";
  }
  if (!term.write_all(out)) return 1;
  term.column();
  // Whole when it appears: written aside, then renamed.
  std::ofstream(file + ".ready.tmp") << (wide.empty() ? "ready\n" : wide);
  fs::rename(file + ".ready.tmp", file + ".ready");
  for (;;) ::pause();
}

// A failure at this step is the known one: at the step named, or later.
bool known(const Options& o, int step) {
  if (o.known_failure.empty()) return false;
  if (o.known_from.empty()) return true;
  const auto& steps = session();
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (o.known_from == steps[i].what) return step >= static_cast<int>(i);
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: qv_real_terminals --program P --examples DIR [--remote] [--codepage N] [--known-failure WHY [--known-from STEP]] "
               "[--term TERM] [--slow-link MS] (tmux TERM | screen TERM | linux | X-TERMINAL [--wide])\n"
               "  X-TERMINAL: xterm urxvt st vte konsole kitty alacritty pterm mlterm zutty\n"
               "       qv_real_terminals paint FILE [--narrow] [--no-line-drawing] [--codepage N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "paint") {
    if (args.size() < 2) return usage();
    bool narrow = false, line_drawing = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--narrow") narrow = true;
      else if (args[i] == "--no-line-drawing") line_drawing = false;
      // The painter shows the page's glyphs as the program does.
      else if (args[i] == "--codepage" && i + 1 < args.size() && !qv::use_code_page(args[++i]).empty()) return 1;
    }
    return paint_main(args[1], narrow, line_drawing);
  }
  Options o;
  o.self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--program" && i + 1 < args.size()) o.program = fs::absolute(args[++i]).string();
    else if (args[i] == "--examples" && i + 1 < args.size()) o.examples = fs::absolute(args[++i]).string();
    else if (args[i] == "--known-failure" && i + 1 < args.size()) o.known_failure = args[++i];
    else if (args[i] == "--known-from" && i + 1 < args.size()) o.known_from = args[++i];
    else if (args[i] == "--remote") o.remote = true;
    else if (args[i] == "--codepage" && i + 1 < args.size()) o.codepage = args[++i];
    else if (args[i] == "--term" && i + 1 < args.size()) o.term = args[++i];
    else if (args[i] == "--slow-link" && i + 1 < args.size()) o.slow_link_ms = std::atoi(args[++i].c_str());
    else rest.push_back(args[i]);
  }
  if (o.program.empty() || o.examples.empty() || rest.empty()) return usage();
  ::signal(SIGPIPE, SIG_IGN);
  if (!o.codepage.empty()) {
    // The expected glyphs from the iconv command; the painter's and the
    // failure messages' from the program's own tables.
    g_page = qv::test::iconv_table(std::atoi(o.codepage.c_str()));
    const std::string said = qv::use_code_page(o.codepage);
    if (!g_page || !said.empty()) {
      std::printf("SKIP: code page %s is not available here\n", o.codepage.c_str());
      return kSkip;
    }
  }
  try {
    if (rest[0] == "tmux" && rest.size() == 2) run_tmux(o, rest[1]);
    else if (rest[0] == "screen" && rest.size() == 2) run_screen(o, rest[1]);
    else if (rest[0] == "linux" && rest.size() == 1) run_linux_console(o);
    else {
      const auto& kinds = x_terminals();
      const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const XTerminal* k) { return rest[0] == k->name; });
      if (kind == kinds.end()) return usage();
      run_x_terminal(o, **kind, rest.size() > 1 && (rest[1] == "--wide" || rest[1] == "--cjk-width"));
    }
  } catch (const Skip& e) {
    std::printf("SKIP: %s\n", e.what());
    return kSkip;
  } catch (const Failure& e) {
    std::printf("FAILED: %s\n", e.what());
    if (known(o, e.step)) {
      // Printed in the summary's list of skipped tests, by name.
      std::printf("SKIP: known failure: %s\n", o.known_failure.c_str());
      return kSkip;
    }
    return 1;
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
  if (!o.known_failure.empty()) std::printf("note: the known failure (%s) no longer happens\n", o.known_failure.c_str());
  std::printf("passed\n");
  return 0;
}
