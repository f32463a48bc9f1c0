// An emulated terminal (libvterm) fed in memory, for the renderer tests: the
// cells, the pen as SGR codes, the cursor, and every sequence the emulator
// did not understand, so that tests can assert what a terminal shows.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  VtermView(int cols, int rows, bool utf8) : cols_(cols), rows_(rows) {
    // The callbacks hold this object's address: it never moves.
    vt_.reset(vterm_new(rows, cols));
    vterm_set_utf8(vt_.get(), utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_.get());
    state_ = vterm_obtain_state(vt_.get());
    // libvterm keeps the pointer to this table, not a copy, so the table is static. All views
    // share it, and the user argument tells them apart.
    static const VTermScreenCallbacks screen_cb = [] {
      VTermScreenCallbacks cb{};
      cb.settermprop = &VtermView::on_prop;
      cb.bell = [](void* user) {
        ++static_cast<VtermView*>(user)->bells;
        return 1;
      };
      return cb;
    }();
    vterm_screen_set_callbacks(screen_, &screen_cb, this);
    static const VTermParserCallbacks unknown = [] {
      VTermParserCallbacks cb{};
      cb.control = [](unsigned char c, void* user) {
        static_cast<VtermView*>(user)->errors.push_back("control byte " + std::to_string(c));
        return 1;
      };
      cb.escape = [](const char* bytes, size_t len, void* user) {
        static_cast<VtermView*>(user)->errors.push_back("ESC " + std::string(bytes, len));
        return 1;
      };
      // The numeric arguments are dropped and only the leader, intermediates and final byte are
      // kept, so an unknown CSI ?12z is logged as "CSI ?z". Leader and intermediates may be null.
      cb.csi = [](const char* leader, const long[], int, const char* inter, char command, void* user) {
        static_cast<VtermView*>(user)->errors.push_back(std::string("CSI ") + (leader ? leader : "") +
                                                         (inter ? inter : "") + command);
        return 1;
      };
      return cb;
    }();
    vterm_screen_set_unrecognised_fallbacks(screen_, &unknown, this);
    // Resets last, with the callbacks in place, so that on_prop hears the cursor properties the
    // reset sets.
    vterm_screen_reset(screen_, 1);
  }

  // Deleting the copies also suppresses the implicit moves.
  VtermView(const VtermView&) = delete;
  VtermView& operator=(const VtermView&) = delete;

  // Grows across feeds and resizes; nothing in this class clears it.
  std::vector<std::string> errors;
  int bells = 0;
  bool cursor_visible = true;
  int cursor_style = 0;  // as DECSCUSR numbers it: 2 a steady block, 4 a steady underline

  [[nodiscard]] int cols() const { return cols_; }
  [[nodiscard]] int rows() const { return rows_; }

  // The parser keeps its state between calls, so a sequence may be split across two feeds.
  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

  void resize(int cols, int rows) {
    // text() and shell_line() take their width from cols_, so it must change together with the
    // emulator's size.
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_.get(), rows, cols);
  }

  // Writes a row as a shell left it, in the default colours; the cursor and
  // pen stay as they were.
  void shell_line(int row, const std::string& text) {
    // ESC 7 and ESC 8 save and restore the cursor and pen. The literals are split because "\x1b7"
    // would read the 7 as another hex digit. Cutting the text to cols_ bytes keeps ASCII from
    // wrapping onto the next row.
    feed("\x1b" "7\x1b[0m\x1b[" + std::to_string(row) + "H\x1b[2K" + text.substr(0, static_cast<std::size_t>(cols_)) +
         "\x1b" "8");
  }

  [[nodiscard]] TermCell at(int col, int row) const {
    VTermScreenCell c{};
    // Callers count from 1, as the escape sequences do, and libvterm from 0: at(1, 1) reads {0,
    // 0}.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    TermCell t;
    // A cell never written holds 0 and reads as a space. Only the first code point is kept, so
    // combining marks are not seen.
    t.ch = c.chars[0] != 0 ? static_cast<char32_t>(c.chars[0]) : U' ';
    t.sgr.fg = code_of(c.fg, true);
    t.sgr.bg = code_of(c.bg, false);
    t.sgr.bold = c.attrs.bold != 0;
    // Any underline style counts, single or not.
    t.sgr.under = c.attrs.underline != 0;
    t.sgr.blink = c.attrs.blink != 0;
    t.sgr.rev = c.attrs.reverse != 0;
    return t;
  }

  // The row's characters from..to, '?' for anything beyond ASCII.
  [[nodiscard]] std::string text(int row, int from = 1, int to = -1) const {
    // Both ends are included: text(1, 3, 5) gives three characters.
    if (to < 0) to = cols_;
    std::string s;
    for (int c = from; c <= to; ++c) {
      const char32_t ch = at(c, row).ch;
      s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return s;
  }

  [[nodiscard]] int row() const { return cursor().row + 1; }
  [[nodiscard]] int col() const { return cursor().col + 1; }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };

  [[nodiscard]] VTermPos cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p;
  }

  // Maps palette index 1 to 31 or 41 and index 9 to 91 or 101. RGB colours and indexes from 16 up
  // give -2, which equals neither the default nor a code.
  static int code_of(const VTermColor& c, bool fg) {
    // Tested first, since a default colour also carries an indexed or RGB type.
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (!VTERM_COLOR_IS_INDEXED(&c)) return -2;
    const int i = c.indexed.idx;
    if (i < 8) return (fg ? 30 : 40) + i;
    if (i < 16) return (fg ? 90 : 100) + i - 8;
    return -2;
  }

  static int on_prop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VtermView*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->shape_ = val->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->blink_ = val->boolean != 0;
    // Shape and blink arrive as separate events, so either one recomputes the style from both
    // stored values: a steady underline is 3 + 1 = 4, a blinking block 1 + 0 = 1.
    if (prop == VTERM_PROP_CURSORSHAPE || prop == VTERM_PROP_CURSORBLINK)
      self->cursor_style = (self->shape_ == VTERM_PROP_CURSORSHAPE_UNDERLINE ? 3 : 1) + (self->blink_ ? 0 : 1);
    return 1;
  }

  std::unique_ptr<VTerm, Free> vt_;
  // Borrowed from vt_, as is state_: vterm_free releases both.
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int cols_;
  int rows_;
  int shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool blink_ = true;
};

}  // namespace qv::test
