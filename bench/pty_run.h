// A program on a pseudo-terminal for the benchmarks: an 80x25 emulated
// terminal (libvterm) that answers the program's queries as a terminal does,
// types keys in the terminal's current key mode, and records every byte the
// program writes with the time it arrived. It knows when the program is
// waiting for a key (blocked in poll or select with no output pending), so a
// change can be measured from the key to the end of its output without fixed
// sleeps.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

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
  // (TERM=xterm-256color, LANG and LC_ALL C.UTF-8); the emulated terminal
  // decodes UTF-8 unless LC_ALL names another character set.
  PtyProgram(const std::string& path, const std::string& cwd, int cols = 80, int rows = 25,
             const std::vector<std::string>& env = {});
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::int64_t spawn_ns() const { return spawn_ns_; }

  void key(Key k);
  void text(std::string_view s);

  // Reads what the program wrote, waiting up to timeout_ms for the first byte.
  void pump(int timeout_ms);
  // Waits until the program has written at least min_bytes since `mark` and
  // then waits for a key. False on timeout.
  bool settle(std::size_t mark, std::size_t min_bytes = 1, int timeout_ms = 5000);
  // Waits until the screen shows text; its time is that of the bytes that
  // brought it. False on timeout.
  bool wait_text(std::string_view text, int timeout_ms, std::int64_t* when_ns = nullptr);
  // The program is blocked waiting for input and has nothing more to write.
  bool waiting();

  [[nodiscard]] std::size_t bytes() const { return raw_.size(); }
  [[nodiscard]] const std::string& raw() const { return raw_; }
  [[nodiscard]] std::int64_t last_output_ns() const { return last_output_ns_; }
  [[nodiscard]] bool screen_has(std::string_view text) const;
  [[nodiscard]] std::string row_text(int row) const;
  [[nodiscard]] Snapshot snapshot() const;

  // Processor time the program has used, all its threads, in ns.
  [[nodiscard]] std::int64_t cpu_ns() const;
  // Peak resident memory so far (VmHWM), in KiB.
  [[nodiscard]] long vm_hwm_kib() const;

  // Waits for the end; the status and the resource use of the program.
  int wait_exit(int timeout_ms, struct rusage* ru = nullptr);
  [[nodiscard]] bool exited() const { return exited_; }

  void on_terminal_output(const char* s, std::size_t len);

 private:
  void write_master(std::string_view s);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  int rows_;
  int cols_;
  bool exited_ = false;
  bool vt_home_end_ = false;  // Home and End as CSI 1 ~ and CSI 4 ~
  std::int64_t spawn_ns_ = 0;
  std::int64_t last_output_ns_ = 0;
  std::string raw_;
  std::string to_child_;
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
