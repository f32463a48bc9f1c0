// Cursor shapes by kind, and the short beep.
#pragma once

#include <cstdint>

#include "ui/console.h"

namespace qv {

// 0 hidden, 1 thin line, 2 two lines at the bottom, 3 tall; other kinds change nothing.
void set_cursor_kind(Console& con, std::uint8_t kind);
inline void cursor_hidden(Console& con) { set_cursor_kind(con, 0); }
inline void cursor_normal(Console& con) { set_cursor_kind(con, 1); }

// Sounds the tone for the duration, then silence.
void beep(Console& con, std::uint16_t hz = 1600, std::uint16_t ms = 20);

}  // namespace qv
