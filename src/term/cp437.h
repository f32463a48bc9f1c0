// Code page 437, the PC's character set, and Unicode.
#pragma once

#include <cstdint>

namespace qv {

// The Unicode character a PC shows for a code; 0 and 255 show as blanks
// (U+0020 and U+00A0), 1 to 31 and 127 as the PC's glyphs.
char32_t cp437_to_unicode(std::uint8_t code);

// The code whose glyph is the Unicode character, or -1 when the PC has none.
// Printable ASCII maps to itself; U+0000 to 0 is not offered (-1).
int unicode_to_cp437(char32_t u);

}  // namespace qv
