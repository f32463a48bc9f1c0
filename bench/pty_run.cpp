#include "pty_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qvb {
namespace {

// The same clean environment for every program measured, with the given
// entries in place of those of the same name.
std::vector<std::string> child_env(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  for (const std::string& e : extra) {
    // The name keeps its '=', so replacing TERM leaves an entry such as TERMINFO alone. Each extra
    // entry must therefore contain one. Of two extras with the same name the later wins.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.starts_with(name); });
    env.push_back(e);
  }
  return env;
}

// LC_ALL alone decides, because it overrides LANG and the other locale variables. The match is
// exact: a value spelled "utf8" does not count as UTF-8.
bool utf8_env(const std::vector<std::string>& env) {
  return std::none_of(env.begin(), env.end(), [](const std::string& e) {
    return e.starts_with("LC_ALL=") && e.find("UTF-8") == std::string::npos;
  });
}

// The pointers lead into v's own strings, so v must stay alive and unchanged while they are used.
// The null at the end is what exec needs to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::int64_t now_ns() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

PtyProgram::PtyProgram(const std::string& path, const std::string& cwd, int cols, int rows,
                       const std::vector<std::string>& extra_env, const std::vector<std::string>& extra_args,
                       qv::test::RepeatFilter::Repeats repeats) {
  qv::e2e::SpawnOptions o;
  o.repeats = repeats;
  o.argv = {path};
  o.argv.insert(o.argv.end(), extra_args.begin(), extra_args.end());
  o.cwd = cwd;
  o.cols = cols;
  o.rows = rows;
  o.inherit_env = false;
  o.env.clear();
  const std::vector<std::string> env = child_env(extra_env);
  for (const std::string& e : env) {
    // Splits at the first '=' only, so a value may contain more of them.
    const std::size_t eq = e.find('=');
    o.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  o.utf8 = utf8_env(env);
  o.altscreen = false;
  o.job_control = false;
  // Looks at the finished environment, so a TERM given by the caller counts, and by prefix, so
  // tmux-256color matches too.
  vt_home_end_ = std::any_of(env.begin(), env.end(), [](const std::string& e) {
    return e.starts_with("TERM=linux") || e.starts_with("TERM=tmux") || e.starts_with("TERM=screen");
  });
  s_ = std::make_unique<qv::e2e::PtySession>(o);
}

bool PtyProgram::terminal_raw() const { return (s_->current_termios().c_lflag & (ECHO | ICANON)) == 0; }

void PtyProgram::key(Key k) {
  // Home and End as the Linux console's, tmux's and screen's entries have them.
  if (vt_home_end_ && (k == Key::Home || k == Key::End)) {
    s_->send(k == Key::Home ? "\x1b[1~" : "\x1b[4~");
    return;
  }
  using qv::e2e::TermKey;
  // Indexed by the value of Key, so the order here must be that of Key's enumerators.
  static constexpr TermKey kKeys[] = {TermKey::Up,   TermKey::Down, TermKey::Left, TermKey::Right, TermKey::PgUp,
                                      TermKey::PgDn, TermKey::Home, TermKey::End,  TermKey::Enter, TermKey::Esc};
  s_->press(kKeys[static_cast<int>(k)]);
}

// Waits for min_bytes beyond mark first, since a program that has not yet reacted would already
// look idle. Both waits share one deadline: if the bytes take 300 ms of 1,000, about 700 remain
// for the output to fall quiet.
bool PtyProgram::settle(std::size_t mark, std::size_t min_bytes, int timeout_ms) {
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_ms) * 1000000;
  if (!s_->wait_until([&] { return bytes() - mark >= min_bytes; }, timeout_ms)) return false;
  const std::int64_t left_ms = (deadline - now_ns()) / 1000000;
  return left_ms > 0 && s_->wait_idle(static_cast<int>(left_ms));
}

bool PtyProgram::wait_text(std::string_view text, int timeout_ms, std::int64_t* when_ns) {
  if (!s_->wait_until([&] { return screen_has(text); }, timeout_ms)) return false;
  // Takes the time of the last output, not of the moment the text was noticed; on a timeout
  // *when_ns is left as it was.
  if (when_ns) *when_ns = last_output_ns();
  return true;
}

Snapshot PtyProgram::snapshot() const {
  const qv::e2e::Emulator& term = s_->terminal();
  Snapshot s;
  for (int r = 1; r <= term.rows(); ++r)
    for (int c = 1; c <= term.cols(); ++c) {
      const qv::e2e::CellLook cell = term.look(r, c);
      SeenCell sc;
      sc.ch = cell.ch;
      sc.reverse = cell.reverse;
      // Colours are stored resolved to RGB, so two snapshots compare by what is seen, not by how a
      // program chose its colours. Cells run row by row: with 80 columns, row 2 column 1 is at
      // index 80.
      sc.bg = term.rgb(cell.bg, false);
      // A blank's foreground and blinking do not show.
      if (sc.ch != ' ' || sc.reverse) {
        sc.fg = term.rgb(cell.fg, true);
        sc.blink = cell.blink;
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
  // Gives 0 when the clock cannot be read, for instance once the process is gone.
  if (clock_getcpuclockid(pid(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long PtyProgram::vm_hwm_kib() const {
  std::ifstream f("/proc/" + std::to_string(pid()) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // Peak resident memory: the number after the six characters of the label, with strtol skipping
    // the blanks and stopping at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int PtyProgram::wait_exit(int timeout_ms, struct rusage* ru) {
  const int status = s_->wait_exit(timeout_ms);
  if (ru) *ru = s_->usage();
  // -1000 cannot be confused with an exit code or a negated signal number.
  return status == qv::e2e::kTimedOut ? -1000 : status;
}

PlainRun run_plain(const std::vector<std::string>& argv_in, const std::string& cwd) {
  std::vector<std::string> env = child_env();
  std::vector<std::string> args = argv_in;
  std::vector<char*> envp = c_strings(env);
  std::vector<char*> argv = c_strings(args);
  PlainRun r;
  // The argument and environment lists are built before this, so the time covers fork, exec and
  // the run, not the preparation.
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
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise be flushed twice. 126 and 127 follow the shell's convention.
    _exit(127);
  }
  int st = 0;
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up all those
  // already waited for.
  wait4(pid, &st, 0, &r.ru);
  r.wall_ns = now_ns() - t0;
  // A program killed by signal 9 gives -9.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

}  // namespace qvb
