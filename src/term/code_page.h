// The DOS code page file text is shown in (QUORVEL_CODEPAGE). The pages on
// offer keep code page 437's frames, shades and blocks (0xB0-0xDF) where
// they are, so the program's own windows look the same in every one; only
// the letters and signs differ. The tables come from the system's own
// converter, once, at start-up.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "term/cp437.h"

namespace qv {

inline constexpr std::array<int, 8> kCodePages = {437, 737, 860, 861, 862, 863, 865, 866};
// The values QUORVEL_CODEPAGE accepts, for the message about a wrong one.
inline constexpr const char* kCodePageValues = "437, 737, 860, 861, 862, 863, 865 or 866";

// The page a QUORVEL_CODEPAGE value names (an empty value is 437), or 0.
int parse_code_page(std::string_view value);

// What the system's converter gives for the codes 0x80-0xFF of a page, 0
// for a code it cannot convert; false when the system lacks the page.
// Defined by the system's side: iconv (os/posix/code_page.cpp) or
// MultiByteToWideChar (os/win32/code_page.cpp).
bool system_code_page(int page, UpperHalf& upper);
using CodePageLoader = bool (*)(int page, UpperHalf& upper);

// The converter's table made safe to show: 437's characters at 0xB0-0xDF
// whatever the converter says, and '?' for a code it could not convert or
// converted to a control character.
UpperHalf checked_upper(const UpperHalf& converted);

// Chooses the page from QUORVEL_CODEPAGE's value, loads it and puts it in
// place for every glyph table. Returns the line for standard error (without
// its newline) when the value is wrong or the system lacks the page, in
// which case 437 is used; empty otherwise. Code page 437 needs no converter.
std::string use_code_page(std::string_view value, CodePageLoader load = &system_code_page);

}  // namespace qv
