// Runs a real program on a pseudo-terminal for the end-to-end tests and the
// benchmarks: shows its output on an emulated terminal (emulator.h) and lets
// the caller type keys, send signals, resize, wait for a screen or for the
// program's key wait, and read back cells, the cursor, the raw bytes, the
// terminal modes and the exit status.
//
// The program runs the way a shell runs a job: a small session leader owns
// the terminal and the program is the foreground process group beneath it, so
// terminal signals (Ctrl-C, Ctrl-Z) and job control behave as they do for a
// user. Every wait is bounded; a program that hangs is killed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/repeat_filter.h"
#include "emulator.h"

namespace qv::e2e {

// Raised when the harness itself cannot do its job (no pty, exec failed...).
struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Stream : std::uint8_t {
  Pty,      // the terminal
  Null,     // /dev/null
  Capture,  // a pipe the harness reads (stdout and stderr only)
};

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;                // empty: the test's working directory
  int cols = 80;
  int rows = 25;
  // Bytes the terminal showed before the program started (lines a shell
  // printed); the program's output appears after them.
  std::string prefeed;
  // Environment: the test's own, minus `unset`, plus `env` (which wins);
  // without inherit_env only `env`.
  bool inherit_env = true;
  std::vector<std::pair<std::string, std::string>> env = {
      {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  // Variables that would make a run depend on the machine it runs on.
  std::vector<std::string> unset = {"NO_COLOR",  "ESCDELAY",        "COLUMNS",     "LINES",    "SSH_CONNECTION",
                                    "SSH_TTY",   "SSH_CLIENT",      "TMUX",        "STY",      "WSL_DISTRO_NAME",
                                    "WSL_INTEROP", "LC_CTYPE",      "LC_MESSAGES", "LANGUAGE", "COLORTERM",
                                    "TERM_PROGRAM", "VTE_VERSION", "QUORVEL_CODEPAGE"};
  // Resource limits for the program (soft limits; the hard ones stay).
  std::vector<std::pair<int, rlim_t>> limits;
  // DEC private modes the emulated terminal has beyond what libvterm knows,
  // with their state at the start: the harness answers mode queries
  // (DECRQM) for them itself and tracks them (see PtySession::dec_mode).
  std::map<int, bool> extra_modes;
  // The terminal saves and restores modes (XTSAVE, XTRESTORE), as xterm does.
  bool saves_modes = false;
  // Queries the terminal ignores (sent whole, such as "\x1b[>c"): they never
  // reach the emulator, so nothing answers them.
  std::vector<std::string> ignored_queries;
  // What REP (CSI n b) repeats: everything, as libvterm does; only ASCII
  // characters, as tmux does; or nothing, as screen.
  using Repeats = test::RepeatFilter::Repeats;
  Repeats repeats = Repeats::All;
  // The emulated terminal decodes UTF-8 (else it takes bytes as Latin-1),
  // and has a second screen (DEC mode 1049).
  bool utf8 = true;
  bool altscreen = true;
  // The program runs as a shell's foreground job under a session leader;
  // without job control it leads its own session on the terminal (one fork
  // less, as the benchmarks want it, and usage() reports its resource use).
  bool job_control = true;
  Stream in = Stream::Pty;  // Pty or Null
  Stream out = Stream::Pty;
  Stream err = Stream::Pty;

  // Sets (or replaces) one variable.
  SpawnOptions& set_env(std::string name, std::string value);
  // Removes one variable from the program's environment.
  SpawnOptions& unset_env(const std::string& name);
};

// Exit statuses as wait_exit reports them: 0..255 for a normal end, -signal
// for a death by signal, kTimedOut when the harness had to kill the program.
constexpr int kTimedOut = -1000;
// "exit 3", "killed by SIGTERM", "timed out": for failure messages.
std::string describe_status(int status);

// The termios fields that decide how a terminal behaves: flags, control
// characters, speeds. Empty when a and b agree, else a list of differences.
std::string termios_difference(const termios& a, const termios& b);

// Default bound for each wait, in milliseconds.
constexpr int kDefaultTimeoutMs = 5000;

// Whether every thread of the process sleeps in an input wait such as poll
// (true), some thread runs or works (false), or /proc cannot tell (nothing).
std::optional<bool> asleep_in_input_wait(pid_t pid);

class PtySession {
 public:
  explicit PtySession(const SpawnOptions& opt);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // ---- Input to the program.
  // Writes bytes to the terminal as keystrokes (all of them, or throws).
  void send(std::string_view bytes);
  // A key, or text, typed on the emulated terminal: the bytes it sends for
  // them in its current modes (application cursor keys and the like).
  void press(TermKey k);
  void type(std::string_view text);
  // Sends a signal to the program (kill(2) on its process). After SIGCONT
  // it counts as running at once (stopped() is false).
  void signal(int sig);
  // Changes the terminal's size: the kernel tells the program (SIGWINCH) and
  // the emulated screen takes the new size.
  void resize(int cols, int rows);
  // Feeds bytes to the emulated terminal as if the program had written them
  // (to spoil the screen, e.g. while the program is stopped). Not recorded in
  // raw_output().
  void feed_local(std::string_view bytes);
  // Closes the terminal's master side, as when the terminal window is closed:
  // the program's terminal hangs up. Nothing can be sent or resized after it
  // (those throw) and the screen keeps what it last showed; wait_exit and
  // exited() still report the end. A hung-up terminal has no modes to read:
  // current_termios() and unread_input() throw.
  void hang_up();

  // ---- Waiting. Each returns false (or kTimedOut) when the time runs out.
  // Processes output until pred() holds.
  bool wait_until(const std::function<bool()>& pred, int timeout_ms = kDefaultTimeoutMs);
  bool wait_for_text(std::string_view text, int timeout_ms = kDefaultTimeoutMs);
  // Waits until the program sits in its key wait with nothing left to do:
  // every byte sent to it read (and a lone ESC's pause over), every byte it
  // wrote shown, and the program asleep in poll or select on the terminal.
  // False when the time runs out, or when the program stopped or ended.
  bool wait_idle(int timeout_ms = kDefaultTimeoutMs);
  // True when the program is in that state now (a single look).
  bool idle_now();
  // Waits until the program has read every byte sent to it (by its own
  // count of bytes read), whatever it does with them.
  bool wait_read(int timeout_ms = kDefaultTimeoutMs);
  // Processes output for quiet_ms and tells whether none came: for the checks
  // where a stray late write is the thing tested.
  bool quiet_for(int quiet_ms);
  // Old name: processes output until none has come for quiet_ms (a quiet
  // spell, which proves nothing on a loaded machine). Use wait_idle,
  // wait_for_text or wait_until instead; quiet_for where silence is tested.
  bool settle(int quiet_ms = 150, int timeout_ms = kDefaultTimeoutMs);
  // Processes whatever output is ready, waiting at most timeout_ms for some.
  void pump(int timeout_ms = 0);
  // Waits for the program to end; on timeout kills it (SIGKILL) and returns
  // kTimedOut. Every byte the program wrote is shown when it returns.
  int wait_exit(int timeout_ms = kDefaultTimeoutMs);
  // Waits, once the program has ended, until no process is left in its
  // process group: what it started there and left behind (wine's console
  // host puts the terminal's modes back after the program has gone). What
  // they write meanwhile is shown. False when the time runs out.
  bool wait_group_gone(int timeout_ms = kDefaultTimeoutMs);
  // Waits until the program is stopped by a signal (job control), and what
  // it wrote before it stopped is shown.
  bool wait_stopped(int timeout_ms = kDefaultTimeoutMs);
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] bool exited() const { return exit_status_.has_value(); }
  // The signal that last stopped the program.
  [[nodiscard]] int stop_signal() const { return stop_signal_; }

  // ---- The emulated screen (1-based rows and columns).
  [[nodiscard]] const Emulator& terminal() const { return emu_; }
  [[nodiscard]] int rows() const { return emu_.rows(); }
  [[nodiscard]] int cols() const { return emu_.cols(); }
  [[nodiscard]] ScreenCell cell(int row, int col) const { return emu_.cell(row, col); }
  // The row's characters, one per column (blanks for empty cells).
  [[nodiscard]] std::string row_text(int row) const { return emu_.row_text(row); }
  // The row without trailing blanks.
  [[nodiscard]] std::string row_trimmed(int row) const { return emu_.row_trimmed(row); }
  // The whole screen, rows trimmed, joined by newlines (for messages).
  [[nodiscard]] std::string screen_text() const { return emu_.screen_text(); }
  // Where text first appears on one row, or nothing.
  [[nodiscard]] std::optional<Position> find_text(std::string_view text) const { return emu_.find_text(text); }
  // Lines that scrolled off the top, oldest first, trimmed.
  [[nodiscard]] const std::vector<std::string>& scrollback() const { return emu_.scrollback(); }

  [[nodiscard]] Position cursor() const { return emu_.cursor(); }
  [[nodiscard]] bool cursor_visible() const { return emu_.cursor_visible(); }
  // DECSCUSR as the terminal took it: 1 block, 2 underline, 3 bar.
  [[nodiscard]] int cursor_shape() const { return emu_.cursor_shape(); }
  [[nodiscard]] bool cursor_blink() const { return emu_.cursor_blink(); }
  [[nodiscard]] Pen pen() const { return emu_.pen(); }
  [[nodiscard]] int bell_count() const { return emu_.bell_count(); }
  // A DEC private mode as the program's bytes left it (set, reset, saved and
  // restored), starting from libvterm's defaults for autowrap (7) and the
  // cursor (25) and the extra modes; nothing for a mode never seen.
  [[nodiscard]] std::optional<bool> dec_mode(int mode) const;

  // ---- Bytes and modes.
  // Every byte the program wrote to the terminal, in order.
  [[nodiscard]] const std::string& raw_output() const { return raw_; }
  [[nodiscard]] const std::string& captured_stdout() const { return out_text_; }
  [[nodiscard]] const std::string& captured_stderr() const { return err_text_; }
  // When output last came, and when the program was started (CLOCK_MONOTONIC, ns).
  [[nodiscard]] std::int64_t last_output_ns() const { return last_data_ns_; }
  [[nodiscard]] std::int64_t spawn_ns() const { return spawn_ns_; }
  // The terminal's modes when it was made (before the program ran) and now.
  [[nodiscard]] const termios& initial_termios() const { return initial_tio_; }
  [[nodiscard]] termios current_termios() const;
  // Bytes typed but not read by anyone: what would spill into the shell.
  [[nodiscard]] int unread_input() const;
  // The program's resource use, once it has ended (SpawnOptions::job_control
  // off only; zeros otherwise).
  [[nodiscard]] const struct rusage& usage() const { return usage_; }

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // Bytes for the terminal: tracks the modes, answers the mode queries the
  // harness answers itself and shows the rest on the emulator (pty_screen.cpp).
  void show_output(std::string_view bytes);
  // Output read from the program: recorded and shown.
  void take_output(std::string_view bytes);
  // Writes a marker to the terminal behind the program's bytes and pumps
  // until it has come through (it is taken out again): then every byte the
  // program wrote before is shown. False when it could not be.
  bool sync_output(int timeout_ms);
  // Pumps until every byte the program has written is shown.
  void drain_output();

  void spawn(const SpawnOptions& opt);
  void queue_input(std::string_view bytes);
  void flush_input(int timeout_ms);
  void handle_status_message(int kind, int value);
  void check_child();
  void reap_leader();
  void kill_program();

  Emulator emu_;
  bool job_control_ = true;
  int master_ = -1;
  int slave_ = -1;     // kept open so the terminal outlives the program
  int status_fd_ = -1; // messages from the session leader
  int out_fd_ = -1;
  int err_fd_ = -1;
  pid_t leader_ = -1;
  pid_t pid_ = -1;
  std::string raw_;
  std::map<int, bool> modes_;           // DEC private modes as the bytes left them
  std::map<int, bool> saved_modes_;     // XTSAVE's copy
  std::map<int, bool> extra_modes_;     // the ones the harness answers for (their keys)
  bool saves_modes_ = false;
  std::vector<std::string> ignored_queries_;
  test::RepeatFilter repeats_;
  // What the terminal takes of the program's bytes: the ignored queries and
  // the repeats it does not do are dropped.
  std::string as_terminal_takes(std::string_view bytes);
  std::string held_output_;             // the start of a sequence the next read completes
  std::string out_text_, err_text_;
  std::string pending_input_;
  std::string status_buf_;
  termios initial_tio_{};
  bool stopped_ = false;
  int stop_signal_ = 0;
  std::optional<int> exit_status_;
  std::string marker_;       // the marker on its way through the terminal, if one is
  std::string held_marker_;  // output that may be the start of it
  int markers_ = 0;
  struct rusage usage_ {};
  std::int64_t spawn_ns_ = 0;
  std::int64_t last_data_ns_ = 0;  // when output last came
  std::int64_t exit_ns_ = 0;       // when the end was reported
  // Input the program has not been seen to read: its read count must reach
  // read_target_ (bytes read by it when the first of them was written, plus
  // their number); read_confirmed_ns_ is when it was seen to.
  std::uint64_t read_target_ = 0;
  bool read_pending_ = false;
  bool last_sent_esc_ = false;  // the last byte written was an ESC
  std::int64_t read_confirmed_ns_ = 0;
  int esc_pause_ms_ = 100;      // the longest pause the program gives a lone ESC
};

// A run with no terminal at all: a new session without a controlling
// terminal, stdin from /dev/null, stdout and stderr captured.
struct DetachedResult {
  int status = kTimedOut;
  std::string out;
  std::string err;
};
DetachedResult run_without_terminal(const SpawnOptions& opt, int timeout_ms = kDefaultTimeoutMs);

}  // namespace qv::e2e
