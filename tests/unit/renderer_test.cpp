/*
 * Runs the renderer against a simulated terminal and checks what that terminal ends up showing,
 * or, where economy matters, the exact bytes sent. A Rig ties the parts together: a test writes
 * cells to the screen, frame() renders them to bytes, feeds those bytes to TermSim and returns
 * them. TermSim keeps its cells, cursor and modes from one frame to the next and collects errors
 * for sequences it does not know. looks_right then compares a terminal cell with expect_cell,
 * which works out the colours from the attribute without asking the renderer. Tests of incremental
 * output must first let one frame settle, because the bytes of a frame depend on the state the
 * previous one left.
 */
#include "platform/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/glyphs.h"
#include "ui/screen.h"

namespace qv {
namespace {

// ------------------------------------------------------------------------
// A small terminal that understands exactly the sequences the renderer may
// send and flags anything else, so that tests can assert cells, attributes
// and the cursor instead of bytes.

struct Sgr {
  // Colours are kept as the SGR number that set them, such as 93 or 44, and -1 stands for the
  // terminal's own default. Tests can therefore tell an explicit black background (40) from one
  // that was not set.
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool under = false;
  bool blink = false;
  bool rev = false;
  // Compares all six fields, so a stray attribute on a cell fails a test even when the character
  // is right.
  friend bool operator==(const Sgr&, const Sgr&) = default;
};

struct TermCell {
  // A Unicode code point after decoding. When the terminal is not UTF-8 it is the raw byte, or the
  // line-drawing character that the byte selects.
  char32_t ch = ' ';
  Sgr sgr{};
};

class TermSim {
 public:
  TermSim(int cols, int rows, bool utf8) : cols_(cols), rows_(rows), utf8_(utf8), grid_(cols * rows) {}

  // Collected instead of asserted on the spot, so a test must look at this list to notice a
  // sequence the simulator rejected.
  std::vector<std::string> errors;
  int bells = 0;
  bool cursor_visible = true;
  int cursor_style = 0;
  // Column and row count from 1, as in the escape sequences. After a character in the last column,
  // col stays there and pending_wrap_ records the difference.
  int col = 1;
  int row = 1;
  // Starts on, as a shell leaves it. A frame that forgets to switch it off would wrap, and perhaps
  // scroll, after painting the last column.
  bool autowrap = true;
  bool acs = false;
  int sync_depth = 0;
  int scroll_top = 1;
  int scroll_bottom = 0;  // 0: the last row

  // Takes 1-based coordinates and does no range check. On 80 columns, column 3 of row 2 is index 1
  // * 80 + 2 = 82.
  TermCell& at(int c, int r) { return grid_[static_cast<std::size_t>((r - 1) * cols_ + (c - 1))]; }
  [[nodiscard]] int cols() const { return cols_; }
  [[nodiscard]] int rows() const { return rows_; }

  // Fills a row with text, as a shell left it.
  void shell_line(int r, const std::string& text) {
    // Writes straight into the grid without moving the cursor or telling the renderer. Text past
    // the right edge is cut, and a shorter text is padded with blanks in default colours.
    for (int c = 1; c <= cols_; ++c) at(c, r) = TermCell{c <= static_cast<int>(text.size()) ? char32_t(text[c - 1]) : U' ', {}};
  }
  // Both ends are included, and a negative end means the whole row. Characters outside ASCII come
  // back as '?', so line drawing has to be checked through at() instead.
  std::string text(int r, int from = 1, int to = -1) {
    if (to < 0) to = cols_;
    std::string s;
    for (int c = from; c <= to; ++c) {
      char32_t ch = at(c, r).ch;
      s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return s;
  }

  void feed(const std::string& bytes) {
    // step returns the index of the next unread byte, which is past i on each path, so the loop
    // ends. The pen, cursor and modes carry over to the next call, but a sequence split between
    // two calls is not joined; it is reported as cut short.
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }

 private:
  int bottom() const { return scroll_bottom == 0 ? rows_ : scroll_bottom; }

  void error(const std::string& what) { errors.push_back(what); }

  // At the bottom margin the rows of the scroll region move up; elsewhere the cursor just goes
  // down, stopping at the last row. The column is kept, so a caller that wants column 1 has to
  // send a carriage return as well.
  void line_feed() {
    if (row == bottom()) {
      for (int r = scroll_top; r < bottom(); ++r)
        for (int c = 1; c <= cols_; ++c) at(c, r) = at(c, r + 1);
      // The new row takes the background of the current pen, as terminals with background colour
      // erase do. A renderer that scrolls without resetting its colours first leaves a coloured
      // line here.
      for (int c = 1; c <= cols_; ++c) at(c, bottom()) = TermCell{U' ', Sgr{-1, sgr_.bg}};
    } else if (row < rows_) {
      ++row;
    }
  }

  void print(char32_t ch) {
    // The wrap is delayed: the character in the last column leaves the cursor in place, and the
    // next printed one moves to the following row first. Filling the last cell of the screen
    // therefore does not scroll by itself.
    if (pending_wrap_) {
      pending_wrap_ = false;
      col = 1;
      line_feed();
    }
    if (acs) ch = dec_graphics(ch);
    if (col < 1 || col > cols_ || row < 1 || row > rows_) {
      error("print outside the screen");
      return;
    }
    at(col, row) = TermCell{ch, sgr_};
    if (col == cols_) {
      // With autowrap off nothing is marked, and a further character overwrites the last column.
      if (autowrap) pending_wrap_ = true;
    } else {
      ++col;
    }
  }

  static char32_t dec_graphics(char32_t c) {
    switch (c) {
      case 'j': return 0x2518;
      case 'k': return 0x2510;
      case 'l': return 0x250C;
      case 'm': return 0x2514;
      case 'n': return 0x253C;
      case 'q': return 0x2500;
      case 't': return 0x251C;
      case 'u': return 0x2524;
      case 'v': return 0x2534;
      case 'w': return 0x252C;
      case 'x': return 0x2502;
      case 'a': return 0x2592;
      case '`': return 0x25C6;
      case 'f': return 0x00B0;
      case 'g': return 0x00B1;
      case 'y': return 0x2264;
      case 'z': return 0x2265;
      case '{': return 0x03C0;
      case '|': return 0x2260;
      case '}': return 0x00A3;
      case '~': return 0x00B7;
      case '_': return U' ';
      // The Linux console's additions, which a renderer must not rely on.
      case '+': return 0x2192;
      case ',': return 0x2190;
      case '-': return 0x2191;
      case '.': return 0x2193;
      case '0': return 0x2588;
      default:
        // Letters of the line-drawing range that are not listed become U+FFFD. A lower-case letter
        // sent without leaving the set then differs from what the test expects.
        if (c >= 0x60 && c <= 0x7E) return 0xFFFD;
        return c;
    }
  }

  // An empty list is a plain reset, and a parameter left out arrives as -1 and resets as well. The
  // rest apply from left to right, so 0;4 clears bold and then turns underline on. Bright
  // backgrounds (100 to 107) are not accepted and count as errors.
  void sgr(const std::vector<int>& ps) {
    if (ps.empty()) {
      sgr_ = Sgr{};
      return;
    }
    for (int p : ps) {
      if (p == 0 || p == -1) sgr_ = Sgr{};
      else if (p == 1) sgr_.bold = true;
      else if (p == 22) sgr_.bold = false;
      else if (p == 4) sgr_.under = true;
      else if (p == 24) sgr_.under = false;
      else if (p == 5) sgr_.blink = true;
      else if (p == 25) sgr_.blink = false;
      else if (p == 7) sgr_.rev = true;
      else if (p == 27) sgr_.rev = false;
      else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) sgr_.fg = p;
      else if (p == 39) sgr_.fg = -1;
      else if (p >= 40 && p <= 47) sgr_.bg = p;
      else if (p == 49) sgr_.bg = -1;
      else error("SGR " + std::to_string(p));
    }
  }

  // i is the index just after the bracket, and the result is the index just after the final byte.
  // Parameters are read first, then intermediate bytes, then the final byte that picks the action.
  std::size_t csi(const std::string& b, std::size_t i) {
    bool priv = false;
    if (i < b.size() && b[i] == '?') {
      priv = true;
      ++i;
    }
    std::vector<int> ps;
    int cur = -1;
    while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
      if (b[i] == ';') {
        ps.push_back(cur);
        cur = -1;
      } else {
        // cur is -1 until a digit arrives, which tells a missing parameter from a zero. For 5;10
        // the 5 is stored at the semicolon, then 1 and 0 build 1 * 10 + 0 = 10.
        cur = (cur < 0 ? 0 : cur * 10) + (b[i] - '0');
      }
      ++i;
    }
    // The last parameter has no semicolon after it, so it is stored here. With no parameters at
    // all the list stays empty, which sgr and the scroll region rely on.
    if (cur >= 0 || !ps.empty()) ps.push_back(cur);
    std::string inter;
    while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F) inter += b[i++];
    if (i >= b.size()) {
      error("CSI cut short");
      return i;
    }
    const char final = b[i++];
    // A missing or zero parameter gives the default, as terminals do for cursor moves: a move
    // right by 0 counts as 1.
    auto p = [&ps](std::size_t k, int def) { return k < ps.size() && ps[k] > 0 ? ps[k] : def; };
    // A colour change keeps a delayed wrap alive; other control sequences cancel it, including the
    // private modes handled below.
    pending_wrap_ = pending_wrap_ && final == 'm';
    if (priv) {
      if (final != 'h' && final != 'l') {
        error(std::string("CSI ? ") + final);
        return i;
      }
      const bool on = final == 'h';
      for (int m : ps) {
        // Modes 25, 7 and 2026 are cursor visibility, autowrap and synchronized output. The last
        // one is counted, so an unmatched begin or end leaves sync_depth away from zero.
        if (m == 25) cursor_visible = on;
        else if (m == 7) autowrap = on;
        else if (m == 2026) sync_depth += on ? 1 : -1;
        else error("mode " + std::to_string(m));
      }
      return i;
    }
    // The cursor style sequence has a blank as its intermediate byte, which is what separates it
    // from other sequences ending in q.
    if (inter == " " && final == 'q') {
      cursor_style = p(0, 0);
      if (!ps.empty() && ps[0] == 0) cursor_style = 0;
      return i;
    }
    if (!inter.empty()) {
      error("intermediate " + inter);
      return i;
    }
    switch (final) {
      case 'H':
        // Moves are clamped to the screen, so a position that is too large lands on the edge and
        // shows up as a wrong cell, not as an error.
        row = std::min(p(0, 1), rows_);
        col = std::min(p(1, 1), cols_);
        break;
      case 'G':
        col = std::min(p(0, 1), cols_);
        break;
      case 'C':
        col = std::min(col + p(0, 1), cols_);
        break;
      case 'D':
        col = std::max(col - p(0, 1), 1);
        break;
      case 'J':
        if (p(0, 0) != 2) error("ED other than 2");
        // Erasing uses the background of the pen and leaves the cursor where it is. Colours still
        // set from an earlier frame would therefore tint the whole terminal.
        for (auto& c : grid_) c = TermCell{U' ', Sgr{-1, sgr_.bg}};
        break;
      case 'm':
        sgr(ps);
        break;
      case 'r':
        // Without parameters the region is the whole screen again, with scroll_bottom back to 0.
        // Setting a region also homes the cursor, so a renderer has to position it anew
        // afterwards.
        scroll_top = p(0, 1);
        scroll_bottom = ps.size() > 1 && ps[1] > 0 ? ps[1] : 0;
        row = col = 1;
        break;
      default:
        error(std::string("CSI ") + final);
    }
    return i;
  }

  // Handles one character, control byte or escape sequence starting at i and returns the index
  // after it. Errors skip what was read, so one bad sequence does not hide those that follow.
  std::size_t step(const std::string& b, std::size_t i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B) {
      if (i + 1 >= b.size()) {
        error("ESC at the end");
        return i + 1;
      }
      if (b[i + 1] == '[') return csi(b, i + 2);
      if (b[i + 1] == '(' && i + 2 < b.size()) {
        if (b[i + 2] == '0') acs = true;
        else if (b[i + 2] == 'B') acs = false;
        else error("charset");
        return i + 3;
      }
      error("ESC " + std::string(1, b[i + 1]));
      return i + 2;
    }
    if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\r':
          col = 1;
          pending_wrap_ = false;
          break;
        case '\n':
          pending_wrap_ = false;
          line_feed();
          break;
        case '\b':
          pending_wrap_ = false;
          if (col > 1) --col;
          break;
        case '\a':
          ++bells;
          break;
        default:
          error("control byte " + std::to_string(c));
      }
      return i + 1;
    }
    // Outside UTF-8 each byte from 0x80 up is a character of its own. The grid then holds that
    // byte, which is why shown_char returns the glyph's byte for those encodings.
    if (!utf8_ || c < 0x80) {
      print(c);
      return i + 1;
    }
    // The lead byte gives the length. A byte from 0x80 to 0xBF cannot start a character and gives
    // 0, which is an error, as is a character that runs past the end of the input.
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + static_cast<std::size_t>(n) > b.size()) {
      error("bad UTF-8");
      return i + 1;
    }
    // The mask keeps the payload bits of the lead byte, and each further byte adds six more. E2 94
    // 80 gives 2, then 0x94, then 0x2500, the horizontal line.
    char32_t u = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (int k = 1; k < n; ++k) u = (u << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    // U+0080 to U+009F are control codes even when they are encoded properly, so sending one as
    // text could make a terminal act on it.
    if (u >= 0x80 && u < 0xA0) error("C1 control");
    print(u);
    return i + static_cast<std::size_t>(n);
  }

  int cols_;
  int rows_;
  bool utf8_;
  std::vector<TermCell> grid_;
  // The pen: it is copied into each printed cell, and its background is used for erased and
  // scrolled-in cells.
  Sgr sgr_{};
  bool pending_wrap_ = false;
};

// ------------------------------------------------------------------------
// What a cell should look like, worked out independently of the renderer.

constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Expect {
  char32_t ch;
  Sgr sgr;
};

// For UTF-8 the character comes from the code page table and not from glyph_for, so a wrong glyph
// there is caught. Codes 0 and 255 must look like a blank. The other encodings take the first byte
// of the glyph, which for a line-drawing glyph is still the letter that selects it.
char32_t shown_char(std::uint8_t code, Encoding enc) {
  const Glyph& g = glyph_for(code, enc);
  if (enc == Encoding::Utf8) return (code == 0 || code == 255) ? U' ' : cp437_to_unicode(code);
  return static_cast<unsigned char>(g.bytes[0]);
}

Expect expect_cell(const Cell& c, const RendererOptions& o) {
  Expect e{shown_char(c.ch, o.encoding), {}};
  // The low four bits are the foreground with its bright bit, the next three the background, and
  // the top bit is blink. kAnsiOf swaps the PC's colour order for the ANSI one: 0x1E has
  // foreground 14, giving 90 + 3 = 93, and background 1, giving 40 + 4 = 44.
  const int fg = c.attr & 15;
  const int bg = (c.attr >> 4) & 7;
  const bool blink = (c.attr & 0x80) != 0;
  switch (o.colours) {
    case ColourCaps::Sixteen:
      e.sgr = Sgr{(fg & 8 ? 90 : 30) + kAnsiOf[fg & 7], 40 + kAnsiOf[bg], false, false, blink, false};
      break;
    case ColourCaps::Eight:
      // With eight colours the bright bit turns into bold on the base colour, so 0x0E is 33 with
      // bold instead of 93.
      e.sgr = Sgr{30 + kAnsiOf[fg & 7], 40 + kAnsiOf[bg], (fg & 8) != 0, false, blink, false};
      break;
    case ColourCaps::Mono:
      // Equal foreground and background, or both black apart from the bright bit, show nothing.
      // Returning here also keeps the full-block rule below from turning an invisible 219 into a
      // lit cell. 0x77 is still a reversed blank, since its background is light.
      if (fg == bg || (c.attr & 0x77) == 0) return Expect{U' ', Sgr{-1, -1, false, false, false, bg == 7}};
      // A foreground whose low three bits are 1 is underlined, and a background of 7 is reversed.
      // Other colours look alike, so 0x1F is just bold.
      e.sgr = Sgr{-1, -1, (fg & 8) != 0, (fg & 7) == 1, blink, bg == 7};
      break;
  }
  if (o.encoding == Encoding::Ascii && c.ch == 219) {
    e.ch = U' ';
    // Flipped and not simply set: on a monochrome 0x70 the cell is reversed already, and a full
    // block in its dark foreground has to come out unreversed.
    e.sgr.rev = !e.sgr.rev;
  }
  if (o.encoding == Encoding::Ascii && glyph_for(c.ch, o.encoding).set == GlyphSet::Acs) {
    // What the line-drawing set shows for the letter.
    TermSim t(1, 1, false);
    // A one-cell terminal does the translation. Code 196 has the letter q as its glyph, and
    // feeding that inside the set leaves U+2500 in the cell.
    t.feed(std::string("\x1b(0") + static_cast<char>(e.ch));
    e.ch = t.at(1, 1).ch;
  }
  return e;
}

// The terminal shows the cell as expected; a blank's foreground does not show.
::testing::AssertionResult looks_right(TermSim& t, int col, int row, const Cell& c, const RendererOptions& o) {
  const Expect e = expect_cell(c, o);
  const TermCell& got = t.at(col, row);
  bool same = got.ch == e.ch;
  // Blink and, outside reverse video, foreground and bold cannot be seen on a blank. They are not
  // compared, which leaves the renderer free to skip sending them.
  if (same && e.ch == U' ') {
    // A blank shows its background, or in reverse video its foreground.
    same = got.sgr.rev == e.sgr.rev && got.sgr.under == e.sgr.under &&
           (e.sgr.rev ? (got.sgr.fg == e.sgr.fg && got.sgr.bold == e.sgr.bold) : got.sgr.bg == e.sgr.bg);
  } else if (same) {
    same = got.sgr == e.sgr;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cell " << col << "," << row << " code " << int(c.ch) << " attr "
                                       << int(c.attr) << ": got U+" << std::hex << unsigned(got.ch) << " fg "
                                       << std::dec << got.sgr.fg << " bg " << got.sgr.bg << " bold " << got.sgr.bold
                                       << " under " << got.sgr.under << " rev " << got.sgr.rev << ", want U+" << std::hex
                                       << unsigned(e.ch) << std::dec << " fg " << e.sgr.fg << " bg " << e.sgr.bg
                                       << " bold " << e.sgr.bold << " under " << e.sgr.under << " rev " << e.sgr.rev;
}

// Each byte of the text becomes one character code, starting at the given column, and the cells
// are marked known. Cells around the text keep their state, so unknown ones stay unknown.
void put(ScreenBuffer& s, int col, int row, const std::string& text, std::uint8_t attr = 7) {
  for (std::size_t i = 0; i < text.size(); ++i)
    s.set(col + static_cast<int>(i), row, Cell{static_cast<std::uint8_t>(text[i]), attr, true});
}

// Plays the part of the program clearing its screen, after which no cell is unknown. The frame
// after the first such clear is expected to erase the terminal too.
void fill(ScreenBuffer& s, std::uint8_t ch, std::uint8_t attr) {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.set(c, r, Cell{ch, attr, true});
  s.note_all_known();
}

// A renderer, the terminal it drives and the screen it shows.
struct Rig {
  // Both the renderer and the terminal get the same size and encoding. A mismatch would make the
  // terminal read multi-byte characters as single ones, or the reverse.
  explicit Rig(RendererOptions o = {}, int cols = 80, int rows = 25)
      : opt(o), r(o, cols, rows), term(cols, rows, o.encoding == Encoding::Utf8) {}

  // The returned bytes have already been fed to the terminal, so a test must not feed them again.
  // An empty result means the renderer found nothing to change.
  std::string frame(CursorState cur = hidden_cursor()) {
    std::string out;
    r.render(screen, cur, out);
    term.feed(out);
    return out;
  }
  // A frame that starts from a screen the program has cleared, then
  // forgets the bytes; the next frame is what a test looks at.
  void settle(std::uint8_t ch = ' ', std::uint8_t attr = 7) {
    fill(screen, ch, attr);
    frame();
  }
  void resize(int cols, int rows) {
    r.set_size(cols, rows);
    // A TermSim has a fixed grid, so a new one is made and the overlapping part copied: from 80x25
    // to 60x20, that is 20 rows of 60 cells. Cursor position, pen and error list start afresh, so
    // a check of errors after a resize covers just what was sent since then.
    TermSim fresh(cols, rows, opt.encoding == Encoding::Utf8);
    for (int rr = 1; rr <= std::min(rows, term.rows()); ++rr)
      for (int c = 1; c <= std::min(cols, term.cols()); ++c) fresh.at(c, rr) = term.at(c, rr);
    fresh.autowrap = term.autowrap;
    fresh.cursor_visible = term.cursor_visible;
    term = fresh;
  }
  static CursorState hidden_cursor() {
    CursorState c;
    // A start line of 0x20 is the PC's way of switching the cursor off; the cursor test expects it
    // to hide the terminal's cursor.
    c.shape = CursorShape{0x20, 0};
    return c;
  }

  RendererOptions opt;
  Renderer r;
  TermSim term;
  ScreenBuffer screen;
};

RendererOptions opts(Encoding e, ColourCaps c) {
  RendererOptions o;
  o.encoding = e;
  o.colours = c;
  return o;
}

// ------------------------------------------------------------------------

TEST(RendererFrames, ChangedCellsOnlyWithTheCheapestMoves) {
  Rig rig;
  rig.settle();
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // columns on row 5, written as 'X'
    std::string want;
  };
  // After the frame that settled, the cursor is hidden and stands after the
  // last cell painted (its column unknown at the right edge); the blanks
  // left the foreground as it was, so the first letter sets it.
  const std::vector<Case> cases = {
      {"one cell: a full move", {{10, 5}}, "\x1b[5;10H\x1b[37mX"},
      {"the next cell: no move", {{10, 5}, {11, 5}}, "\x1b[5;10H\x1b[37mXX"},
      {"a one-cell gap is re-sent", {{10, 5}, {12, 5}}, "\x1b[5;10H\x1b[37mX X"},
      {"a long gap is skipped", {{10, 5}, {20, 5}}, "\x1b[5;10H\x1b[37mX\x1b[9CX"},
      {"back within a row", {{10, 5}, {3, 5}}, "\x1b[5;3H\x1b[37mX\x1b[6CX"},
  };
  for (const auto& c : cases) {
    Rig t;
    t.settle();
    // The order of the writes does not matter. The last case sets column 10 before column 3, yet
    // column 3 is painted first and the cursor then moves from 4 to 10, six columns right.
    for (auto [col, row] : c.cells) t.screen.set(col, row, Cell{'X', 7, true});
    EXPECT_EQ(t.frame(), c.want) << c.name;
  }
}

TEST(RendererFrames, MovesBetweenRowsAndColumns) {
  // Rows below by line feeds when shorter than a full move, CHA or CUB
  // within the row when those are shorter.
  Rig t;
  t.settle();
  t.screen.set(70, 5, Cell{'A', 7, true});
  t.screen.set(70, 6, Cell{'B', 7, true});
  t.screen.set(5, 6, Cell{'C', 7, true});
  // Row 6 is walked left to right: C at 5, then B at 70.
  EXPECT_EQ(t.frame(), "\x1b[5;70H\x1b[37mA\n\x1b[5GC\x1b[64CB");

  // B left the cursor in column 71 of row 6. Re-sending the blank there takes one byte and reaches
  // 72, where even the shortest relative move takes three.
  t.screen.set(72, 6, Cell{'D', 7, true});
  t.screen.set(2, 7, Cell{'E', 7, true});
  EXPECT_EQ(t.frame(), " D\n\x1b[2GE") << "a blank re-sent, a line feed and CHA";

  // E left the cursor in column 3 of row 7. Two line feeds keep the column, so G needs no move
  // within the row; from 4 it is 36 to H at 40, and from 41 it is 38 to F at 79.
  t.screen.set(79, 9, Cell{'F', 7, true});
  t.screen.set(3, 9, Cell{'G', 7, true});
  t.screen.set(40, 9, Cell{'H', 7, true});
  EXPECT_EQ(t.frame(), "\n\nG\x1b[36CH\x1b[38CF");

  // Without CHA a column-only move is relative.
  RendererOptions o;
  // The way back to column 2 is then a carriage return and one step right, since the absolute
  // column move must not be used.
  o.column_address = false;
  Rig n(o);
  n.settle();
  n.screen.set(72, 6, Cell{'D', 7, true});
  n.screen.set(2, 7, Cell{'E', 7, true});
  EXPECT_EQ(n.frame(), "\x1b[6;72H\x1b[37mD\n\r\x1b[CE");
  EXPECT_TRUE(n.term.errors.empty());
}

TEST(RendererFrames, SgrSendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::uint8_t from;
    std::uint8_t to;
    ColourCaps caps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"foreground", 0x07, 0x0E, ColourCaps::Sixteen, "\x1b[93m"},
      {"background", 0x07, 0x17, ColourCaps::Sixteen, "\x1b[44m"},
      {"both", 0x07, 0x1E, ColourCaps::Sixteen, "\x1b[93;44m"},
      {"blink on", 0x07, 0x87, ColourCaps::Sixteen, "\x1b[5m"},
      {"blink off", 0x87, 0x07, ColourCaps::Sixteen, "\x1b[25m"},
      {"eight colours: bright is bold", 0x07, 0x0F, ColourCaps::Eight, "\x1b[1m"},
      {"eight colours: bold off", 0x0F, 0x07, ColourCaps::Eight, "\x1b[22m"},
      {"eight colours: the same base colour", 0x06, 0x0E, ColourCaps::Eight, "\x1b[1m"},
      {"mono: bright", 0x07, 0x0F, ColourCaps::Mono, "\x1b[1m"},
      {"mono: blue is underlined", 0x07, 0x01, ColourCaps::Mono, "\x1b[4m"},
      {"mono: light background", 0x07, 0x70, ColourCaps::Mono, "\x1b[7m"},
      {"mono: off by a reset", 0x0F, 0x07, ColourCaps::Mono, "\x1b[0m"},
      {"mono: reset and on again", 0x0F, 0x01, ColourCaps::Mono, "\x1b[0;4m"},
  };
  for (const auto& c : cases) {
    Rig t(opts(Encoding::Utf8, c.caps));
    // The fill is a visible letter, because blanks would leave the foreground unsent and the
    // starting state unclear.
    t.settle('x', c.from);
    t.screen.set(10, 5, Cell{'x', c.to, true});
    // The second cell has the same attribute, so the expected bytes also show that the colours are
    // not repeated between neighbours.
    t.screen.set(11, 5, Cell{'x', c.to, true});
    EXPECT_EQ(t.frame(), "\x1b[5;10H" + c.want + "xx") << c.name;
    EXPECT_TRUE(looks_right(t.term, 11, 5, t.screen.at(11, 5), t.opt)) << c.name;
  }
  // Colours that a monochrome terminal shows alike are not sent again.
  Rig m(opts(Encoding::Utf8, ColourCaps::Mono));
  m.settle('x', 0x07);
  m.screen.set(10, 5, Cell{'x', 0x02, true});
  EXPECT_EQ(m.frame(), "");
}

TEST(RendererFrames, BlanksIgnoreTheForeground) {
  Rig t;
  t.settle(' ', 0x17);
  // Blanks that only change foreground look the same: nothing is sent.
  for (int c = 1; c <= 80; ++c) t.screen.set(c, 3, Cell{' ', 0x1E, true});
  EXPECT_EQ(t.frame(), "");
  // Painting a blank keeps whatever foreground is set.
  t.screen.set(5, 4, Cell{'A', 0x1E, true});
  t.screen.set(6, 4, Cell{' ', 0x07, true});
  // The background of 0x1E is still set from the fill, so A needs just its foreground. The blank
  // then needs black behind it, and its foreground 7 is not sent.
  EXPECT_EQ(t.frame(), "\x1b[4;5H\x1b[93mA\x1b[40m ");
}

TEST(RendererFrames, UnknownCellsAreNeverPainted) {
  Rig t;
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "$ shell line " + std::to_string(r));
  put(t.screen, 1, 20, "Banner");
  put(t.screen, 30, 21, "x");
  const std::string out = t.frame();
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  // Six letters replace the first six characters of the shell's line; the l and the blank after
  // them are the shell's own.
  EXPECT_EQ(t.term.text(20, 1, 8), "Bannerl ");
  EXPECT_EQ(t.term.text(21, 1, 16), "$ shell line 21 ");
  EXPECT_EQ(t.term.text(21, 30, 30), "x");
  for (int r = 1; r <= 19; ++r) EXPECT_EQ(t.term.text(r, 1, 14), ("$ shell line " + std::to_string(r)).substr(0, 14));
  EXPECT_TRUE(t.term.errors.empty());
}

TEST(RendererFrames, ShellLinesScrollWithTheScreenUntilTheFirstClear) {
  for (int rows : {25, 24, 40}) {
    Rig t({}, 80, rows);
    for (int r = 1; r <= rows; ++r) t.term.shell_line(r, "shell " + std::to_string(r));
    put(t.screen, 1, 22, "banner one");
    t.frame();
    // Two more lines than fit: the program's screen scrolls twice.
    put(t.screen, 1, 23, "banner two");
    // The second banner has not been rendered yet when the screen scrolls. It must still arrive
    // two rows higher, at 21, while the first one moves from 22 to 20 along with the shell's
    // lines.
    t.screen.scroll_up(1, 1, 80, 25, 7);
    t.screen.scroll_up(1, 1, 80, 25, 7);
    put(t.screen, 1, 23, "loading");
    t.frame();
    EXPECT_EQ(t.term.text(1, 1, 7), "shell 3") << rows;
    EXPECT_EQ(t.term.text(19, 1, 8), "shell 21") << rows;
    EXPECT_EQ(t.term.text(20, 1, 10), "banner one") << rows;
    EXPECT_EQ(t.term.text(21, 1, 10), "banner two") << rows;
    EXPECT_EQ(t.term.text(22, 1, 8), "shell 24") << rows;
    EXPECT_EQ(t.term.text(23, 1, 7), "loading") << rows;
    EXPECT_EQ(t.term.text(24, 1, 8), std::string(8, ' ')) << rows;
    if (rows > 25) {
      // Rows below the PC screen stay as they were.
      EXPECT_EQ(t.term.text(26, 1, 8), "shell 26") << rows;
      // A scroll region is needed to hold rows 26 and below still. Left in place, it would confine
      // the shell's scrolling after the program ends.
      EXPECT_EQ(t.term.scroll_bottom, 0) << "scroll region reset";
    }
    EXPECT_TRUE(t.term.errors.empty()) << rows;

    // The first clear of the whole screen clears the terminal: the shell's
    // lines go, the rest of a larger terminal stays blank.
    fill(t.screen, ' ', 0x17);
    const std::string out = t.frame();
    EXPECT_NE(out.find("\x1b[H\x1b[2J"), std::string::npos);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= 80; ++c) {
        if (r <= 25) {
          ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));
        } else {
          ASSERT_EQ(t.term.at(c, r).ch, U' ');
        }
      }

    // After that a full scroll is just cells.
    t.screen.scroll_up(1, 1, 80, 25, 0x17);
    put(t.screen, 1, 25, "bottom", 0x17);
    t.frame();
    for (int r = 1; r <= std::min(rows, 25); ++r)
      for (int c = 1; c <= 80; ++c) ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));
    EXPECT_TRUE(t.term.errors.empty()) << rows;
  }
}

TEST(RendererFrames, WritesBeforeAScrollAreNotLost) {
  // A cell written and then scrolled onto a row whose old content it
  // equals leaves no damage there; the terminal, scrolled, shows otherwise.
  Rig t;
  put(t.screen, 1, 21, "AAAA");
  put(t.screen, 1, 22, "BBBB");
  t.frame();
  // The new AAAA moves to row 21, where the screen held AAAA before, so comparing the two finds no
  // change. The terminal's own scroll brings BBBB to row 21, and the frame has to correct that.
  put(t.screen, 1, 22, "AAAA");
  t.screen.scroll_up(1, 1, 80, 25, 7);
  t.frame();
  EXPECT_EQ(t.term.text(21, 1, 4), "AAAA");
  EXPECT_EQ(t.term.text(20, 1, 4), "AAAA");
}

TEST(RendererFrames, LinesScrolledInTakeTheTerminalsOwnColours) {
  // On 80x24 the screen's row 25 is out of view: scrolled up unwritten, it
  // stays unknown, and the line the terminal scrolls in must not carry the
  // last colour sent.
  Rig t({}, 80, 24);
  put(t.screen, 1, 20, "X", 0x4F);
  t.frame();
  t.screen.scroll_up(1, 1, 80, 25, 0x4F);
  t.frame();
  EXPECT_FALSE(t.screen.at(1, 24).known);
  // The X left a red background in the pen, and the simulator fills a scrolled-in row with the
  // pen's background. The cells match a default Sgr just when the colours were reset before the
  // scroll.
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(t.term.at(c, 24).sgr, Sgr{}) << c;
  EXPECT_TRUE(looks_right(t.term, 1, 19, t.screen.at(1, 19), t.opt));
}

// Random writes and full scrolls while the shell's lines are still in view:
// known cells show the screen, the others what the shell left, moved up.
TEST(RendererFrames, RandomFramesBeforeTheFirstClear) {
  // The seed is fixed, so a failing frame comes back on the next run.
  std::mt19937 rng(777);
  for (int rows : {24, 25, 30}) {
    Rig t({}, 80, rows);
    // The rows in view. Below them a larger terminal must keep its lines; on 24 rows, row 25 is
    // written out of sight and can scroll into view later.
    const int v = std::min(rows, 25);
    // Holds one string per row, with index 0 unused so that rows count from 1. It models the
    // shell's text alone; program text is checked against the screen instead.
    std::vector<std::string> shell(static_cast<std::size_t>(rows) + 1);
    for (int r = 1; r <= rows; ++r) {
      shell[r] = "shell line " + std::to_string(r) + " " + std::string(60, static_cast<char>('a' + r % 26));
      shell[r].resize(80, ' ');
      t.term.shell_line(r, shell[r]);
    }
    const std::vector<std::string> below = shell;
    for (int frame = 0; frame < 80; ++frame) {
      const int writes = static_cast<int>(rng() % 6);
      for (int k = 0; k < writes; ++k) {
        // Columns up to 70 and texts of at most 10 characters end by column 79, so a write does
        // not pass the right edge.
        const int col = static_cast<int>(rng() % 70) + 1;
        const int row = static_cast<int>(rng() % 25) + 1;
        put(t.screen, col, row, std::string(1 + rng() % 10, static_cast<char>('A' + rng() % 26)),
            static_cast<std::uint8_t>(rng() % 256));
      }
      const int scrolls = rng() % 3 == 0 ? static_cast<int>(rng() % 3) + 1 : 0;
      for (int k = 0; k < scrolls; ++k) {
        t.screen.scroll_up(1, 1, 80, 25, static_cast<std::uint8_t>(rng() % 128));
        // Keeps the model in step with the screen: each line moves up one, and a blank one enters
        // at the last row in view.
        for (int r = 1; r <= v; ++r) shell[r] = r < v ? shell[r + 1] : std::string(80, ' ');
        if (rng() % 2) put(t.screen, 1, 25, "after the scroll");
      }
      t.frame();
      ASSERT_TRUE(t.term.errors.empty()) << t.term.errors.front();
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 80; ++c) {
          if (r > v) {
            ASSERT_EQ(t.term.at(c, r).ch, char32_t(below[r][c - 1])) << c << "," << r;
          } else if (t.screen.at(c, r).known) {
            ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt)) << "frame " << frame;
          } else {
            ASSERT_EQ(t.term.at(c, r).ch, char32_t(shell[r][c - 1])) << c << "," << r << " frame " << frame;
            // Lines scrolled in are blank in the terminal's own colours.
            ASSERT_EQ(t.term.at(c, r).sgr, Sgr{}) << c << "," << r << " frame " << frame;
          }
        }
    }
  }
}

TEST(RendererFrames, ScreenOnAWideTerminalIsTheTopLeft) {
  Rig t({}, 132, 50);
  for (int r = 1; r <= 50; ++r) t.term.shell_line(r, std::string(132, 's'));
  fill(t.screen, 'p', 0x1F);
  t.frame();
  for (int r = 1; r <= 50; ++r)
    for (int c = 1; c <= 132; ++c) {
      if (r <= 25 && c <= 80) {
        ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));
      } else {
        // The first clear erases the entire terminal, so the shell's text must also be gone to the
        // right of and below the 80x25 screen.
        ASSERT_EQ(t.term.at(c, r).ch, U' ') << c << "," << r;
      }
    }
}

TEST(RendererFrames, EightyByTwentyFourShowsRowsOneToTwentyFour) {
  Rig t({}, 80, 24);
  fill(t.screen, 'a', 7);
  CursorState cur;
  cur.col = 5;
  cur.row = 25;  // below the rows in view: hidden
  t.frame(cur);
  EXPECT_TRUE(t.term.errors.empty());
  EXPECT_FALSE(t.term.cursor_visible);
  // Row 25 has no place on this terminal, so changing it must send nothing. Painting it anyway
  // would overwrite row 24, because moves are clamped.
  for (int c = 1; c <= 80; ++c) t.screen.set(c, 25, Cell{'z', 7, true});
  EXPECT_EQ(t.frame(cur), "");
  cur.row = 24;
  t.frame(cur);
  EXPECT_TRUE(t.term.cursor_visible);
  EXPECT_EQ(t.term.row, 24);
  EXPECT_EQ(t.term.col, 5);
}

TEST(RendererFrames, SmallTerminalGetsANoticeAndTheScreenComesBack) {
  Rig t({}, 80, 25);
  fill(t.screen, 'q', 0x1E);
  t.frame();
  t.resize(60, 20);
  // Written while the notice covers the terminal. It must not appear now, but must be there when
  // the screen comes back.
  put(t.screen, 1, 1, "hidden meanwhile", 0x1E);
  const std::string out = t.frame();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  // The notice, word-wrapped to the width and centred.
  std::string joined;
  int first_row = 0;
  for (int r = 1; r <= 20; ++r) {
    const std::string text = t.term.text(r);
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (first_row == 0) first_row = r;
    const std::size_t last = text.find_last_not_of(' ');
    const std::size_t right = text.size() - 1 - last;
    // The margins may differ by one when the spare columns are odd: 55 characters on 60 columns
    // leave 2 and 3.
    EXPECT_LE(first > right ? first - right : right - first, 1u) << text;
    if (!joined.empty()) joined += ' ';
    joined += text.substr(first, last - first + 1);
  }
  EXPECT_EQ(joined,
            "Quorvel needs a terminal of at least 80x24; this one is 60x20. Enlarge the terminal, or press Ctrl-C "
            "to quit.");
  EXPECT_GT(first_row, 5);
  EXPECT_FALSE(t.term.cursor_visible);
  // Nothing else while small.
  put(t.screen, 1, 2, "still hidden", 0x1E);
  EXPECT_EQ(t.frame(), "");

  // The rows that return must be complete, including both texts written while the terminal was too
  // small. With 24 rows the last screen row stays out of view.
  t.resize(80, 24);
  t.frame();
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));
  EXPECT_TRUE(t.term.errors.empty());
}

TEST(RendererFrames, ResizeAndInvalidateRepaintEverything) {
  Rig t;
  fill(t.screen, 'k', 0x4F);
  t.frame();
  // Changes the terminal behind the renderer's back. Its record of what is shown is now wrong, and
  // without invalidate() the next frame would find nothing to send.
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "garbage from the shell");
  t.r.invalidate();
  std::string out = t.frame();
  EXPECT_NE(out.find("\x1b[?7l"), std::string::npos) << "modes sent again";
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));

  t.resize(100, 30);
  // No invalidate() this time: the new size alone must cause a full repaint, as a terminal may
  // rearrange its lines when resized.
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "reflowed");
  out = t.frame();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_TRUE(looks_right(t.term, c, r, t.screen.at(c, r), t.opt));
  EXPECT_EQ(t.term.text(26, 1, 10), std::string(10, ' '));
  t.r.set_size(100, 30);
  EXPECT_EQ(t.frame(), "") << "the same size changes nothing";
}

TEST(RendererFrames, CursorVisibilityAndShape) {
  Rig t;
  t.settle();
  CursorState cur;
  cur.col = 10;
  cur.row = 3;
  cur.shape = CursorShape{6, 7};
  // The move comes first, then the style, then the cursor is shown, so it does not flash at an old
  // place or in an old shape. Style 4 is a steady underline and 2 a steady block.
  EXPECT_EQ(t.frame(cur), "\x1b[3;10H\x1b[4 q\x1b[?25h");
  EXPECT_EQ(t.frame(cur), "") << "nothing changed";
  cur.shape = CursorShape{6, 6};
  EXPECT_EQ(t.frame(cur), "") << "another short shape is still a line";
  cur.shape = CursorShape{2, 7};
  EXPECT_EQ(t.frame(cur), "\x1b[2 q");
  cur.shape = CursorShape{0x20, 0};
  EXPECT_EQ(t.frame(cur), "\x1b[?25l");
  cur.shape = CursorShape{6, 7};
  cur.col = 11;
  EXPECT_EQ(t.frame(cur), " \x1b[4 q\x1b[?25h") << "one blank re-sent is the cheapest move";
  EXPECT_EQ(t.term.cursor_style, 4);

  // Monochrome scan lines: 12-12 and 11-12 are lines, 2-12 a block.
  Rig m(opts(Encoding::Utf8, ColourCaps::Mono));
  m.settle();
  cur.shape = CursorShape{11, 12};
  m.frame(cur);
  EXPECT_EQ(m.term.cursor_style, 4);
  // The start line alone does not decide: 6 with an end of 7 was a line in colour mode, while 6 to
  // 12 here is tall enough for a block.
  cur.shape = CursorShape{6, 12};
  m.frame(cur);
  EXPECT_EQ(m.term.cursor_style, 2);

  // No DECSCUSR where the terminal does not know it.
  RendererOptions o;
  o.cursor_style = false;
  Rig n(o);
  n.settle();
  // The screen holds nothing but blanks, so a blank followed by q could come from a style sequence
  // alone.
  EXPECT_EQ(n.frame(cur).find(" q"), std::string::npos);
}

TEST(RendererFrames, RestoreString) {
  Rig t;
  EXPECT_EQ(t.r.restore_string(), "\x1b[0m\x1b(B\x1b[?25h") << "before any frame";
  t.settle();
  CursorState cur;
  cur.col = 1;
  cur.row = 20;
  cur.shape = CursorShape{0x20, 0};
  // The cursor is hidden but its position still counts: the string returned below ends at row 20,
  // where the shell's prompt is to go on.
  t.frame(cur);
  EXPECT_EQ(t.r.restore_string(), "\x1b[0m\x1b(B\x1b[?7h\x1b[20H\x1b[?25h") << "style never changed";
  cur.shape = CursorShape{6, 6};
  cur.col = 7;
  t.frame(cur);
  // The style reset appears now because a style was sent. Terminals without that change get no
  // needless sequence.
  EXPECT_EQ(t.r.restore_string(), "\x1b[0m\x1b(B\x1b[?7h\x1b[20;7H\x1b[0 q\x1b[?25h");

  // Below the rows in view: the shell goes on on a fresh line.
  Rig s({}, 80, 24);
  s.settle();
  cur.row = 25;
  s.frame(cur);
  // Works on a copy of the terminal, so the marker row and the restore string do not disturb the
  // rig.
  TermSim after = s.term;
  // Marks the last row in view. Restoring must scroll it up to row 23 and leave the cursor on an
  // empty row 24, not on top of it.
  for (int c = 1; c <= 80; ++c) after.at(c, 24) = TermCell{U'L', {}};
  after.feed(s.r.restore_string());
  EXPECT_EQ(after.row, 24);
  EXPECT_EQ(after.col, 1);
  EXPECT_EQ(after.text(23, 1, 1), "L") << "the last line moved up";
  EXPECT_TRUE(after.autowrap);
  EXPECT_TRUE(after.cursor_visible);
}

TEST(RendererFrames, LineDrawingSetOnlyWhenNeeded) {
  Rig t(opts(Encoding::Ascii, ColourCaps::Sixteen));
  t.settle();
  // ╔══╗ a ║ b: frame pieces, a blank between them needs no switch, the
  // lower-case letters do.
  const std::string row = {char(201), char(205), char(205), char(187), ' ', char(186), 'A', 'b'};
  put(t.screen, 1, 2, row);
  // The A goes out inside the line-drawing set because upper-case letters look the same there; b
  // does not, so the set is left just before it. Double-line codes 201, 205, 187 and 186 share the
  // single-line letters l, q, k and x.
  EXPECT_EQ(t.frame(), "\x1b[2H\x1b(0\x1b[37mlqqk xA\x1b(Bb");
  EXPECT_EQ(t.term.text(2, 7, 8), "Ab");
  // '+' and '-' are not sent inside the line-drawing set.
  put(t.screen, 1, 3, {char(196), '+', '-', char(196)});
  EXPECT_EQ(t.frame(), "\n\r\x1b(0q\x1b(B+-\x1b(0q");
  EXPECT_EQ(t.term.text(3, 2, 3), "+-");
  EXPECT_TRUE(t.term.errors.empty());
  // The last frame ended inside the line-drawing set. Without the switch back, the shell's
  // lower-case letters would show as line pieces.
  EXPECT_NE(t.r.restore_string().find("\x1b(B"), std::string::npos);
}

TEST(RendererFrames, FullBlockWithoutAGlyphIsAReverseBlank) {
  Rig t(opts(Encoding::Ascii, ColourCaps::Sixteen));
  t.settle();
  t.screen.set(3, 3, Cell{219, 0x1E, true});
  t.frame();
  EXPECT_EQ(t.term.at(3, 3).ch, U' ');
  EXPECT_TRUE(t.term.at(3, 3).sgr.rev);
  // Reverse video shows the foreground across the whole cell, so the block gets its colour 14,
  // sent as 93, without any block character.
  EXPECT_EQ(t.term.at(3, 3).sgr.fg, 93);
}

TEST(RendererFrames, MonochromeLikeTheMonochromeAdapter) {
  struct Case {
    std::uint8_t attr;
    char32_t ch;
    Sgr want;
  };
  const std::vector<Case> cases = {
      {0x07, 'x', {}},
      {0x0F, 'x', {-1, -1, true, false, false, false}},
      {0x01, 'x', {-1, -1, false, true, false, false}},
      {0x09, 'x', {-1, -1, true, true, false, false}},
      {0x70, 'x', {-1, -1, false, false, false, true}},
      {0x71, 'x', {-1, -1, false, true, false, true}},
      {0x87, 'x', {-1, -1, false, false, true, false}},
      {0x1F, 'x', {-1, -1, true, false, false, false}},
      {0x00, ' ', {}},
      {0x08, ' ', {}},
      {0x44, ' ', {}},
      {0x77, ' ', {-1, -1, false, false, false, true}},
  };
  for (const auto& c : cases) {
    Rig t(opts(Encoding::Utf8, ColourCaps::Mono));
    // The dots make sure that a cell expected to be blank really was painted over and not just
    // left as it was.
    t.settle('.', 0x07);
    t.screen.set(4, 4, Cell{'x', c.attr, true});
    t.frame();
    EXPECT_EQ(t.term.at(4, 4).ch, c.ch) << int(c.attr);
    // On an unreversed blank the attributes cannot be seen, so the renderer may leave any in
    // place. A reversed one shows as a lit cell and is compared.
    if (c.ch != U' ' || c.want.rev) {
      EXPECT_EQ(t.term.at(4, 4).sgr, c.want) << int(c.attr);
    }
    EXPECT_TRUE(t.term.errors.empty());
  }
}

TEST(RendererFrames, SynchronizedOutputForLargeFrames) {
  RendererOptions o;
  o.synchronized = true;
  Rig t(o);
  t.settle();
  t.screen.set(1, 1, Cell{'a', 7, true});
  EXPECT_EQ(t.frame(), "\x1b[H\x1b[37ma") << "small frames are not wrapped";
  fill(t.screen, 'b', 0x1F);
  const std::string out = t.frame();
  EXPECT_EQ(out.substr(0, 8), "\x1b[?2026h");
  EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?2026l");
  // Ending at zero shows that each begin had its end. A terminal left in this mode could hold back
  // later output.
  EXPECT_EQ(t.term.sync_depth, 0);
  // The end of synchronized output comes first, so a program stopped in the middle of a frame
  // still has the rest of the restore string shown at once.
  EXPECT_EQ(t.r.restore_string().substr(0, 8), "\x1b[?2026l");
}

// Every code in every encoding and colour mode, through random frames: what
// the terminal shows is what the screen holds, and nothing the terminal
// does not understand is ever sent.
TEST(RendererFrames, RandomFramesMatchTheScreen) {
  const Encoding encs[] = {Encoding::Utf8, Encoding::Cp437, Encoding::Ascii};
  const ColourCaps caps[] = {ColourCaps::Sixteen, ColourCaps::Eight, ColourCaps::Mono};
  std::mt19937 rng(12345);
  for (Encoding e : encs)
    for (ColourCaps c : caps)
      for (bool cha : {true, false}) {
        RendererOptions o = opts(e, c);
        o.column_address = cha;
        Rig t(o);
        // Starts from a cleared screen, so each cell is known and can be compared after each
        // frame.
        fill(t.screen, ' ', 7);
        t.frame();
        for (int frame = 0; frame < 60; ++frame) {
          const int changes = static_cast<int>(rng() % 200);
          for (int k = 0; k < changes; ++k) {
            const int col = static_cast<int>(rng() % 80) + 1;
            const int row = static_cast<int>(rng() % 25) + 1;
            const int len = static_cast<int>(rng() % 12) + 1;
            // One run in four takes any attribute; the others pick 0x07, 0x18 or 0x29. The small
            // choice makes neighbouring runs share colours, which exercises the paths that skip
            // sending them.
            const auto attr = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : (rng() % 3) * 0x11 + 7);
            for (int i = 0; i < len && col + i <= 80; ++i)
              t.screen.set(col + i, row, Cell{static_cast<std::uint8_t>(rng() % 256), attr, true});
          }
          // A partial scroll cannot be done by scrolling the terminal as a whole, since the
          // columns beside it stay still. It is mixed with full scrolls so that both meet pending
          // writes.
          if (rng() % 8 == 0) t.screen.scroll_up(1 + static_cast<int>(rng() % 10), 3, 70, 20, 0x17);
          if (rng() % 10 == 0) t.screen.scroll_up(1, 1, 80, 25, 0x07);
          CursorState cur;
          cur.col = static_cast<int>(rng() % 80) + 1;
          cur.row = static_cast<int>(rng() % 25) + 1;
          cur.shape = rng() % 3 == 0 ? CursorShape{0x20, 0} : CursorShape{6, 7};
          t.frame(cur);
          ASSERT_TRUE(t.term.errors.empty()) << t.term.errors.front();
          for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) ASSERT_TRUE(looks_right(t.term, col, row, t.screen.at(col, row), o));
          ASSERT_EQ(t.term.cursor_visible, !cur.shape.hidden());
          if (!cur.shape.hidden()) {
            // Checked just for a visible cursor, as a hidden one may rest wherever painting ended.
            // Column 80 is the hard case: after painting there the position is uncertain, so it
            // has to be set explicitly.
            ASSERT_EQ(t.term.col, cur.col);
            ASSERT_EQ(t.term.row, cur.row);
          }
        }
      }
}

}  // namespace
}  // namespace qv
