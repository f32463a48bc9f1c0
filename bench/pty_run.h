// A program on a pseudo-terminal for the benchmarks: the tests' session
// (tests/support/pty_harness.h) without job control, so the program leads its
// own session and its resource use can be had. An 80x25 emulated terminal
// answers the program's queries as a terminal does, keys go in the
// terminal's current key mode, and every byte the program writes is recorded
// with the time it came. A change is measured from the key to the end of its
// output, and the wait ends when the program sits in its key wait, without
// fixed sleeps.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.h"

namespace qvb {

std::int64_t now_ns();

enum class Key { Up, Down, Left, Right, PgUp, PgDn, Home, End, Enter, Esc };

// One cell as the emulated terminal shows it, for comparing two programs.
struct SeenCell {
  std::uint32_t ch = ' ';
  std::uint32_t fg = 0;  // RGB
  std::uint32_t bg = 0;
  bool blink = false;
  bool reverse = false;
  friend bool operator==(const SeenCell&, const SeenCell&) = default;
};
using Snapshot = std::vector<SeenCell>;

class PtyProgram {
 public:
  // env: NAME=value entries that replace those of the clean environment
  // (TERM=xterm-256color, LANG and LC_ALL C.UTF-8, PATH and HOME); the
  // emulated terminal decodes UTF-8 unless LC_ALL names another character set.
  // args follow the program's name on its command line. The emulated
  // terminal repeats (REP) only what `repeats` says, as tmux or screen would.
  PtyProgram(const std::string& path, const std::string& cwd, int cols = 80, int rows = 25,
             const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
             qv::test::RepeatFilter::Repeats repeats = qv::test::RepeatFilter::Repeats::All);

  [[nodiscard]] pid_t pid() const { return s_->pid(); }
  [[nodiscard]] std::int64_t spawn_ns() const { return s_->spawn_ns(); }

  void key(Key k);
  void text(std::string_view s) { s_->type(s); }

  // Reads what the program wrote, waiting up to timeout_ms for the first byte.
  void pump(int timeout_ms) { s_->pump(timeout_ms); }
  // Waits until the program has written at least min_bytes since `mark` and
  // then waits for a key. False on timeout.
  bool settle(std::size_t mark, std::size_t min_bytes = 1, int timeout_ms = 5000);
  // Waits until the screen shows text; its time is that of the bytes that
  // brought it. False on timeout.
  bool wait_text(std::string_view text, int timeout_ms, std::int64_t* when_ns = nullptr);

  [[nodiscard]] std::size_t bytes() const { return s_->raw_output().size(); }
  [[nodiscard]] const std::string& raw() const { return s_->raw_output(); }
  [[nodiscard]] std::int64_t last_output_ns() const { return s_->last_output_ns(); }
  // True once the terminal is in raw mode (no echo, no line editing): wine's
  // console takes keys only from then on.
  [[nodiscard]] bool terminal_raw() const;
  [[nodiscard]] bool screen_has(std::string_view text) const { return s_->find_text(text).has_value(); }
  [[nodiscard]] std::string row_text(int row) const { return s_->row_text(row); }
  [[nodiscard]] Snapshot snapshot() const;

  // Processor time the program has used, all its threads, in ns.
  [[nodiscard]] std::int64_t cpu_ns() const;
  // Peak resident memory so far (VmHWM), in KiB.
  [[nodiscard]] long vm_hwm_kib() const;

  // Waits for the end; the status and the resource use of the program.
  int wait_exit(int timeout_ms, struct rusage* ru = nullptr);
  [[nodiscard]] bool exited() const { return s_->exited(); }

 private:
  std::unique_ptr<qv::e2e::PtySession> s_;
  bool vt_home_end_ = false;  // Home and End as CSI 1 ~ and CSI 4 ~
};

// Runs a program without a terminal (output to /dev/null); the wall time in
// ns, the exit status and the resource use.
struct PlainRun {
  std::int64_t wall_ns = 0;
  int status = -1;
  struct rusage ru {};
};
PlainRun run_plain(const std::vector<std::string>& argv, const std::string& cwd = {});

}  // namespace qvb
