#include "util/cursor.h"

#include <array>

namespace qv {

void set_cursor_kind(Console& con, std::uint8_t kind) {
  // First and last scan line per kind: monochrome cells have 14 lines, colour 8.
  static constexpr std::array<CursorShape, 4> kMono = {{{32, 0}, {12, 12}, {11, 12}, {2, 12}}};
  static constexpr std::array<CursorShape, 4> kColour = {{{32, 0}, {6, 6}, {6, 7}, {2, 7}}};
  if (kind > 3) return;
  const bool mono = con.display_kind() == DisplayKind::Monochrome;
  con.set_cursor_shape(mono ? kMono[kind] : kColour[kind]);
}

void beep(Console& con, std::uint16_t hz, std::uint16_t ms) {
  con.tone_on(hz);
  con.wait_ms(ms);
  con.tone_off();
}

}  // namespace qv
