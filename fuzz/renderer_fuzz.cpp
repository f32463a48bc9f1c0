// Random cells, cursors and terminal sizes through the renderer, frame after
// frame: every byte sent is part of a well-formed escape sequence of the
// kinds the renderer uses, a valid UTF-8 character (or a CP437 byte where
// the encoding is CP437), or one of CR, LF and BS. Nothing else reaches the
// terminal, whatever the cells hold.
#include <cstdlib>
#include <string>

#include "term/render/renderer.h"

namespace {

// Returns the length of the escape sequence at s[i], or 0 when it is not one
// the renderer may send.
std::size_t escape_length(const std::string& s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  const char k = s[i + 1];
  if (k == '(') return (i + 2 < s.size() && (s[i + 2] == '0' || s[i + 2] == 'B')) ? 3 : 0;
  if (k != '[') return 0;
  std::size_t j = i + 2;
  if (j < s.size() && s[j] == '?') ++j;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
  if (j < s.size() && s[j] == ' ') {  // DECSCUSR
    ++j;
    return (j < s.size() && s[j] == 'q') ? j + 1 - i : 0;
  }
  if (j >= s.size()) return 0;
  const char f = s[j];
  // Cursor moves, erase (ED, EL, ECH), repeat, scroll, SGR, scroll region, modes.
  const std::string finals = "ABCDGHJKSTXbdfmrhl";
  if (finals.find(f) == std::string::npos) return 0;
  return j + 1 - i;
}

// The length of the UTF-8 character at s[i], or 0 when it is not valid.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  if (b >= 0xF5 || n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

void check(const std::string& out, qv::Encoding enc, bool c1_glyphs) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      const std::size_t n = escape_length(out, i);
      if (n == 0) std::abort();
      i += n;
    } else if (b == '\r' || b == '\n' || b == '\b' || b == 0x07) {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      std::abort();  // a control byte of the cells' own
    } else if (b < 0x80) {
      ++i;
    } else if (enc == qv::Encoding::Utf8) {
      const std::size_t n = utf8_length(out, i);
      if (n == 0) std::abort();
      i += n;
    } else if (enc == qv::Encoding::Cp437) {
      if (b == 0xFF) std::abort();  // shown as a blank, never raw
      if (b < 0xA0 && !c1_glyphs) std::abort();  // a C1 control on most terminals
      ++i;
    } else {
      std::abort();  // ASCII output holds no 8-bit byte
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 4) return 0;
  RendererOptions opt;
  opt.encoding = static_cast<Encoding>(data[0] % 3);
  opt.colours = static_cast<ColourCaps>(data[1] % 3);
  opt.cursor_style = (data[2] & 1) != 0;
  opt.column_address = (data[2] & 2) != 0;
  opt.synchronized = (data[2] & 4) != 0;
  opt.c1_glyphs = (data[2] & 8) != 0;
  opt.bce = (data[2] & 16) != 0;
  opt.ech = (data[2] & 32) != 0;
  opt.rep = (data[2] & 64) != 0;
  const int sizes[][2] = {{80, 25}, {80, 24}, {132, 43}, {60, 20}, {80, 50}};
  const auto* sz = sizes[data[3] % 5];
  Renderer r(opt, sz[0], sz[1]);
  ScreenBuffer screen;
  WriteLog written;
  std::string out;
  std::size_t i = 4;
  while (i + 5 <= size) {
    const int op = data[i] % 8;
    const int col = data[i + 1] % kScreenCols + 1;
    const int row = data[i + 2] % kScreenRows + 1;
    if (op < 5) {
      screen.set(col, row, Cell{data[i + 3], data[i + 4]});
      written.mark(col, row);
    } else if (op == 5) {
      screen.scroll_up(1, 1, kScreenCols, kScreenRows, data[i + 3]);
      written.scroll_up(1, 1, kScreenCols, kScreenRows);
    } else if (op == 6) {
      for (int rr = 1; rr <= kScreenRows; ++rr)
        for (int cc = 1; cc <= kScreenCols; ++cc) screen.set(cc, rr, Cell{data[i + 3], data[i + 4]});
      written.mark(1, 1, kScreenCols, kScreenRows);
    } else {
      out.clear();
      CursorState cur{col, row, CursorShape{static_cast<std::uint8_t>(data[i + 3] & 0x3F), data[i + 4]}};
      r.render(screen, written, cur, out);
      check(out, opt.encoding, opt.c1_glyphs);
      if (data[i + 3] & 0x40) r.set_size(sizes[data[i + 4] % 5][0], sizes[data[i + 4] % 5][1]);
    }
    i += 5;
  }
  out.clear();
  r.render(screen, written, CursorState{}, out);
  check(out, opt.encoding, opt.c1_glyphs);
  check(r.restore_string(), opt.encoding, opt.c1_glyphs);
  return 0;
}
