// Code page 437, the PC's character set, and Unicode; and the code page in use
// for file text.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

// The Unicode character a PC shows for a code; 0 and 255 show as blanks
// (U+0020 and U+00A0), 1 to 31 and 127 as the PC's glyphs.
char32_t cp437_to_unicode(std::uint8_t code);

// A code page's characters for the codes 0x80-0xFF, one per code.
using UpperHalf = std::array<char32_t, 128>;

// The Unicode character the program shows for a code under the code page in
// use for file text (437 unless QUORVEL_CODEPAGE chose another): code page
// 437's, with the chosen page's letters and signs at
// 0x80-0xAF and 0xE0-0xFF. The frames, shades and blocks (0xB0-0xDF) and
// the glyphs below 0x20 and of 0x7F are always 437's.
char32_t shown_unicode(std::uint8_t code);
// Puts a page's upper half in place for shown_unicode (see code_page.h,
// which checks it first). Code page 437's own table is the default.
void set_shown_upper(const UpperHalf& upper);
// Code page 437's upper half.
UpperHalf cp437_upper();

// The code whose glyph is the Unicode character, or -1 when the PC has none.
// Printable ASCII maps to itself; U+0000 to 0 is not offered (-1).
int unicode_to_cp437(char32_t u);

}  // namespace qv
