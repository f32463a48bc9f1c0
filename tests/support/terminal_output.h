// What a program may send a terminal, checked byte by byte: its own escape
// sequences (cursor moves, erasing, colours, the modes it sets, its queries)
// and the glyphs of the encoding, nothing that came from a file unmapped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "support/iconv_table.h"
#include "term/cp437.h"

namespace qv::e2e {

// Bytes for a failure message: printable ASCII as it is, the rest as <XX>.
inline std::string show_bytes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 0x21 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return out;
}

// How the terminal is written to: UTF-8, 7-bit ASCII, or raw code page bytes.
enum class Out { Utf8, Ascii, Cp437 };

// The program's own CSI sequences: cursor moves and positions, erasing
// (ED, EL, ECH), repeating (REP), colours, the scroll region, DEC modes it sets (autowrap, cursor, Alt as
// ESC, synchronized output), the cursor style, the position query, the
// mode query and the questions about who the terminal is.
inline bool own_csi(std::string_view params, std::string_view inter, char final) {
  const auto digits = [](std::string_view p, bool semicolons) {
    return std::all_of(p.begin(), p.end(), [&](char c) { return (c >= '0' && c <= '9') || (semicolons && c == ';'); });
  };
  if (inter.empty() && std::string_view("ABCDGHJKXbmr").find(final) != std::string_view::npos) return digits(params, true);
  if (inter.empty() && (final == 'h' || final == 'l'))
    return params == "?7" || params == "?25" || params == "?1036" || params == "?2026";
  if (inter == " " && final == 'q') return params.size() <= 1 && digits(params, false);
  if (inter.empty() && final == 'n') return params == "6";
  // Who the terminal is: secondary DA and XTVERSION.
  if (inter.empty() && (final == 'c' || final == 'q')) return params == ">";
  // Mode queries (DECRQM), and saving and restoring modes (XTSAVE, XTRESTORE).
  if (inter == "$" && final == 'p') return params == "?7" || params == "?25" || params == "?1036" || params == "?2026";
  if (inter.empty() && (final == 's' || final == 'r')) return params == "?7;25" || params == "?7;25;1036";
  return false;
}

// What in the bytes sent to the terminal is not the program's own: a control
// byte other than ESC, CR, LF, BS and BEL; DEL; an escape sequence that is
// not one of its own (OSC, DCS, APC, a foreign CSI...); a byte that is no
// glyph of the encoding (in UTF-8: a malformed sequence, a C1 control, a
// character that is not one of the code page's glyphs: 437's, or page's from
// 0x80 on). Empty when clean.
inline std::string stray_output(std::string_view raw, Out enc, const test::PageChars* page = nullptr) {
  std::set<char32_t> glyphs;
  for (int b = 1; b < 255; ++b)
    glyphs.insert(page != nullptr && b >= 0x80 ? (*page)[static_cast<std::size_t>(b)]
                                               : cp437_to_unicode(static_cast<std::uint8_t>(b)));
  auto at = [&](std::size_t i, const std::string& what) {
    const std::size_t from = i < 12 ? 0 : i - 12;
    return what + " at byte " + std::to_string(i) + ": ..." + show_bytes(raw.substr(from, 28));
  };
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == 0x1b) {
      if (i + 1 >= raw.size()) return at(i, "ESC at the end");
      const char next = raw[i + 1];
      if (next == '(') {
        if (i + 2 < raw.size() && (raw[i + 2] == '0' || raw[i + 2] == 'B')) {
          i += 3;
          continue;
        }
        return at(i, "foreign character set");
      }
      if (next == '7' || next == '8') {  // the cursor saved and restored around the start-up probe
        i += 2;
        continue;
      }
      if (next != '[') return at(i, "foreign escape sequence");
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] >= 0x30 && raw[j] <= 0x3f) ++j;
      const std::size_t inter_from = j;
      while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x2f) ++j;
      if (j >= raw.size()) return at(i, "unfinished CSI");
      if (!own_csi(raw.substr(i + 2, inter_from - i - 2), raw.substr(inter_from, j - inter_from), raw[j]))
        return at(i, "foreign CSI");
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      if (b == '\r' || b == '\n' || b == '\b' || b == '\a') {
        ++i;
        continue;
      }
      return at(i, "control byte");
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (enc == Out::Ascii) return at(i, "8-bit byte in 7-bit output");
    if (enc == Out::Cp437) {
      if (b == 0xff) return at(i, "byte 255 (no glyph)");
      ++i;
      continue;
    }
    // UTF-8: a well-formed, shortest encoding of one of the code page's glyphs.
    const int len = b >= 0xf0 && b < 0xf5 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 0;
    if (len == 0 || b >= 0xf5 || i + len > raw.size()) return at(i, "malformed UTF-8");
    char32_t u = b & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(raw[i + k]);
      if ((c & 0xc0) != 0x80) return at(i, "malformed UTF-8");
      u = (u << 6) | (c & 0x3f);
    }
    if ((len == 3 && u < 0x800) || (len == 4 && u < 0x10000)) return at(i, "overlong UTF-8");
    if (u >= 0x80 && u < 0xa0) return at(i, "C1 control");
    if (!glyphs.contains(u)) return at(i, "a character that is no PC glyph");
    i += static_cast<std::size_t>(len);
  }
  return "";
}

}  // namespace qv::e2e
