// What the browser's end-to-end tests share: the program under test, the
// sample data, and keys as an xterm sends them.
#pragma once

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

}  // namespace qv::e2e
