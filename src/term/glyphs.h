// How each code of the PC character set is shown on a terminal, for the
// three output encodings the terminal layer uses. Every cell goes through
// these tables, so no byte from a file reaches the terminal unmapped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "term/cp437.h"

namespace qv {

enum class Encoding : std::uint8_t {
  Utf8,   // the PC glyphs as Unicode characters, UTF-8 encoded
  Cp437,  // the code page's own bytes, for PC-ANSI terminals (0x80-0x9F see glyph_for)
  Ascii,  // plain ASCII, with the VT100 line-drawing set for frames and shades
};

// Which character set G0 must hold when the glyph's bytes are sent (Ascii
// encoding only; the others never switch).
enum class GlyphSet : std::uint8_t {
  Any,    // an encoding that never switches (UTF-8, CP437); ASCII where one does
  Ascii,  // needs the ASCII set
  Acs,    // needs the VT100 line-drawing set: nothing else is drawn inside it
};

struct Glyph {
  char bytes[4] = {' ', 0, 0, 0};
  std::uint8_t len = 1;
  GlyphSet set = GlyphSet::Any;
  // Shown as a blank in reverse video (a full block where the encoding has none).
  bool invert = false;

  [[nodiscard]] std::string_view text() const { return {bytes, len}; }
  // A blank that looks the same whatever the foreground colour.
  [[nodiscard]] bool blank() const { return len == 1 && bytes[0] == ' ' && !invert; }
};

// The glyph for a code in an encoding. What it sends is always printable:
// never a control character of the terminal (C0, DEL or C1). In CP437 the
// codes 0x80-0x9F (Ç ü é ...) are the bytes a terminal that honours 8-bit
// controls takes as C1 (0x9B as CSI): they go raw only with c1_glyphs, for a
// terminal known to show them as letters, and as look-alikes otherwise.
// In the ASCII encoding a terminal without the line-drawing set gets ASCII
// look-alikes for frames and shades too (line_drawing false).
const Glyph& glyph_for(std::uint8_t code, Encoding enc, bool c1_glyphs = false, bool line_drawing = true);

// Puts a code page's upper half in place (shown_unicode) and makes every
// encoding's table from it: UTF-8 shows its characters, the ASCII encoding
// their look-alikes, and the raw bytes of the CP437 encoding go out as they
// are (the terminal's font decides) with look-alikes in the C1 range. A
// reference from glyph_for stays valid and shows the new page.
void set_code_page_glyphs(const UpperHalf& upper);

// The plain ASCII character nearest a Unicode letter or sign of the code
// pages (Latin-1's accented letters and signs, Greek, Cyrillic and Hebrew
// letters, and the pages' few other signs): '?' for a gap among them, 0
// for a character outside them.
char ascii_lookalike(char32_t u);

// Appends the UTF-8 form of a Unicode character (at most 4 bytes to out).
void append_utf8(char32_t u, char* out, std::uint8_t& len);
void append_utf8(std::string& out, char32_t u);

}  // namespace qv
