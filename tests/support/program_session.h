// What the end-to-end tests of the browser share: the program under test and
// its sample data, keys as an xterm sends them, a session of the program in a
// directory, and the check that it handed the terminal back as it found it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pty_harness.h"

namespace qv::e2e {

inline const char* const kProgram = QV_PROGRAM_PATH;
inline const std::string kExamples = QV_EXAMPLES_DIR;

inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kHome = "\x1b[H";
inline constexpr const char* kEnd = "\x1b[F";
inline constexpr const char* kPgDn = "\x1b[6~";
inline constexpr const char* kAltX = "\x1bx";

// The program, started in dir on a terminal of the given size.
inline SpawnOptions program_in(const std::string& dir, int cols = 80, int rows = 25) {
  SpawnOptions o;
  o.argv = {kProgram};
  o.cwd = dir;
  o.cols = cols;
  o.rows = rows;
  return o;
}

// The terminal as the program found it: the same modes, its cursor visible,
// no attribute left set, and no typed key left over for the shell.
inline void expect_terminal_restored(const PtySession& s) {
  EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(s.pen().is_default());
  EXPECT_EQ(s.unread_input(), 0);
}

// The characters of columns from..from+len-1 of a row (as far as the screen goes).
inline std::string columns(const PtySession& s, int row, int from, int len) {
  std::string out;
  for (int c = from; c < from + len && c <= s.cols(); ++c) out += s.cell(row, c).text;
  return out;
}

}  // namespace qv::e2e
