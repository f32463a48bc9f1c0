// End-to-end test harness: runs a real program on a pseudo-terminal, shows
// its output on an emulated terminal (libvterm) and lets a test type keys,
// send signals, resize, and read back cells, the cursor, the raw bytes, the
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

struct VTerm;
struct VTermScreen;
struct VTermState;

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
  // Environment: the test's own, minus `unset`, plus `env` (which wins).
  std::vector<std::pair<std::string, std::string>> env = {
      {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  // Variables that would make a run depend on the machine it runs on.
  std::vector<std::string> unset = {"NO_COLOR",  "ESCDELAY",        "COLUMNS",     "LINES",    "SSH_CONNECTION",
                                    "SSH_TTY",   "SSH_CLIENT",      "TMUX",        "STY",      "WSL_DISTRO_NAME",
                                    "WSL_INTEROP", "LC_CTYPE",      "LC_MESSAGES", "LANGUAGE", "COLORTERM",
                                    "TERM_PROGRAM", "VTE_VERSION"};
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
  Stream in = Stream::Pty;  // Pty or Null
  Stream out = Stream::Pty;
  Stream err = Stream::Pty;

  // Sets (or replaces) one variable.
  SpawnOptions& set_env(std::string name, std::string value);
  // Removes one variable from the program's environment.
  SpawnOptions& unset_env(const std::string& name);
};

// A colour as the emulated terminal holds it.
struct Colour {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int index = -1;  // palette index (Indexed)
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct ScreenCell {
  std::string text = " ";  // the character as UTF-8; a blank for an empty cell
  char32_t ch = U' ';      // its first code point
  Colour fg, bg;
  // The PC colour 0..15 the terminal colour stands for (SGR 30-37/90-97 and
  // 40-47/100-107, or 256-colour and RGB values equal to the first 16 palette
  // entries); the default foreground counts as 7 and the default background
  // as 0; -1 where no PC colour matches.
  int pc_fg = 7;
  int pc_bg = 0;
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
  int width = 1;
  // The PC attribute byte (fg + 16*bg, blink as bit 7), or -1 when a colour
  // has no PC equivalent or the background is a bright one.
  [[nodiscard]] int pc_attr() const;
};

// The terminal's current drawing state: what the next character would get.
struct Pen {
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
  Colour fg, bg;
  // True when every attribute is the terminal's default (after SGR 0).
  [[nodiscard]] bool is_default() const;
};

struct Position {
  int row = 1;  // 1-based
  int col = 1;
  friend bool operator==(const Position&, const Position&) = default;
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

class PtySession {
 public:
  explicit PtySession(const SpawnOptions& opt);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // ---- Input to the program.
  // Writes bytes to the terminal as keystrokes (all of them, or throws).
  void send(std::string_view bytes);
  // Sends a signal to the program (kill(2) on its process).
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
  // Processes output until none has come for quiet_ms, counted from the call at
  // the earliest (bounded by timeout_ms).
  bool settle(int quiet_ms = 150, int timeout_ms = kDefaultTimeoutMs);
  // Processes whatever output is ready, waiting at most timeout_ms for some.
  void pump(int timeout_ms = 0);
  // Waits for the program to end; on timeout kills it (SIGKILL) and returns kTimedOut.
  int wait_exit(int timeout_ms = kDefaultTimeoutMs);
  // Waits until the program is stopped by a signal (job control).
  bool wait_stopped(int timeout_ms = kDefaultTimeoutMs);
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] bool exited() const { return exit_status_.has_value(); }
  // The signal that last stopped the program.
  [[nodiscard]] int stop_signal() const { return stop_signal_; }

  // ---- The emulated screen (1-based rows and columns).
  [[nodiscard]] int rows() const { return rows_; }
  [[nodiscard]] int cols() const { return cols_; }
  [[nodiscard]] ScreenCell cell(int row, int col) const;
  // The row's characters, one per column (blanks for empty cells).
  [[nodiscard]] std::string row_text(int row) const;
  // The row without trailing blanks.
  [[nodiscard]] std::string row_trimmed(int row) const;
  // The whole screen, rows trimmed, joined by newlines (for messages).
  [[nodiscard]] std::string screen_text() const;
  // Where text first appears on one row, or nothing.
  [[nodiscard]] std::optional<Position> find_text(std::string_view text) const;
  // Lines that scrolled off the top, oldest first, trimmed.
  [[nodiscard]] const std::vector<std::string>& scrollback() const { return scrollback_; }

  [[nodiscard]] Position cursor() const;
  [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }
  // DECSCUSR as the terminal took it: 1 block, 2 underline, 3 bar.
  [[nodiscard]] int cursor_shape() const { return cursor_shape_; }
  [[nodiscard]] bool cursor_blink() const { return cursor_blink_; }
  [[nodiscard]] Pen pen() const;
  [[nodiscard]] int bell_count() const { return bells_; }
  // A DEC private mode as the program's bytes left it (set, reset, saved and
  // restored), starting from libvterm's defaults for autowrap (7) and the
  // cursor (25) and the extra modes; nothing for a mode never seen.
  [[nodiscard]] std::optional<bool> dec_mode(int mode) const;

  // ---- Bytes and modes.
  // Every byte the program wrote to the terminal, in order.
  [[nodiscard]] const std::string& raw_output() const { return raw_; }
  [[nodiscard]] const std::string& captured_stdout() const { return out_text_; }
  [[nodiscard]] const std::string& captured_stderr() const { return err_text_; }
  // The terminal's modes when it was made (before the program ran) and now.
  [[nodiscard]] const termios& initial_termios() const { return initial_tio_; }
  [[nodiscard]] termios current_termios() const;
  // Bytes typed but not read by anyone: what would spill into the shell.
  [[nodiscard]] int unread_input() const;

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // The emulated terminal (pty_screen.cpp).
  void start_emulator(const SpawnOptions& opt);
  void stop_emulator();
  void resize_emulator(int cols, int rows);
  // Bytes for the terminal: tracks the modes, answers the mode queries the
  // harness answers itself and shows the rest on the emulator.
  void show_output(std::string_view bytes);
  // Output read from the program: recorded and shown.
  void take_output(std::string_view bytes);

  void queue_input(std::string_view bytes);
  void flush_input(int timeout_ms);
  void handle_status_message(int kind, int value);
  void reap_leader();
  void kill_program();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int rows_ = 25;
  int cols_ = 80;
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
  std::vector<std::string> scrollback_;
  termios initial_tio_{};
  bool cursor_visible_ = true;
  int cursor_shape_ = 1;
  bool cursor_blink_ = true;
  int bells_ = 0;
  bool stopped_ = false;
  int stop_signal_ = 0;
  std::optional<int> exit_status_;
  std::int64_t last_data_ms_ = 0;  // when output last came
  std::int64_t exit_ms_ = 0;       // when the end was reported

  friend struct VtCallbacks;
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
