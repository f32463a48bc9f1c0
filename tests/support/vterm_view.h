// The emulated terminal as the renderer tests read it: frames fed in memory,
// cells back with their pen as SGR codes, the cursor, and every sequence the
// terminal did not understand, so that a test asserts what a terminal shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"

namespace qv::test {

// A cell's attributes as SGR codes: fg 30-37/90-97, bg 40-47, -1 the default.
struct Sgr {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool under = false;
  bool blink = false;
  bool rev = false;
  friend bool operator==(const Sgr&, const Sgr&) = default;
};

struct TermCell {
  char32_t ch = U' ';
  Sgr sgr{};
  friend bool operator==(const TermCell&, const TermCell&) = default;
};

class VtermView {
 public:
  VtermView(int cols, int rows, bool utf8) : term_(cols, rows, utf8), errors(term_.unknown()) {}

  VtermView(const VtermView&) = delete;
  VtermView& operator=(const VtermView&) = delete;

 private:
  e2e::Emulator term_;

 public:
  // What the terminal did not understand.
  const std::vector<std::string>& errors;

  [[nodiscard]] int cols() const { return term_.cols(); }
  [[nodiscard]] int rows() const { return term_.rows(); }
  [[nodiscard]] int bells() const { return term_.bell_count(); }
  [[nodiscard]] bool cursor_visible() const { return term_.cursor_visible(); }
  // As DECSCUSR numbers it: 1 a blinking block, 2 a steady block, 3 and 4 an underline.
  [[nodiscard]] int cursor_style() const {
    return (term_.cursor_shape() == 2 ? 3 : 1) + (term_.cursor_blink() ? 0 : 1);
  }

  void feed(std::string_view bytes) { term_.feed(bytes); }
  void resize(int cols, int rows) { term_.resize(cols, rows); }

  // Writes a row as a shell left it, in the default colours; the cursor and
  // pen stay as they were.
  void shell_line(int row, const std::string& text) {
    feed("\x1b" "7\x1b[0m\x1b[" + std::to_string(row) + "H\x1b[2K" +
         text.substr(0, static_cast<std::size_t>(cols())) + "\x1b" "8");
  }

  [[nodiscard]] TermCell at(int col, int row) const {
    const e2e::CellLook c = term_.look(row, col);
    TermCell t;
    t.ch = c.ch;
    t.sgr.fg = code_of(c.fg, true);
    t.sgr.bg = code_of(c.bg, false);
    t.sgr.bold = c.bold;
    t.sgr.under = c.underline;
    t.sgr.blink = c.blink;
    t.sgr.rev = c.reverse;
    return t;
  }

  // The row's characters from..to, '?' for anything beyond ASCII.
  [[nodiscard]] std::string text(int row, int from = 1, int to = -1) const {
    if (to < 0) to = cols();
    std::string s;
    for (int c = from; c <= to; ++c) {
      const char32_t ch = at(c, row).ch;
      s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return s;
  }

  [[nodiscard]] int row() const { return term_.cursor().row; }
  [[nodiscard]] int col() const { return term_.cursor().col; }

 private:
  static int code_of(const e2e::Colour& c, bool fg) {
    if (c.kind == e2e::Colour::Kind::Default) return -1;
    if (c.kind != e2e::Colour::Kind::Indexed) return -2;
    const int i = c.index;
    if (i < 8) return (fg ? 30 : 40) + i;
    if (i < 16) return (fg ? 90 : 100) + i - 8;
    return -2;
  }
};

}  // namespace qv::test
