// The exact bytes of whole sessions of frames, for a table of terminals:
// a change inside the renderer that is meant to leave its output alone must
// leave every byte as it was. Each session's bytes are summed up as a length
// and a 64-bit FNV-1a hash; a deliberate change of the output updates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "term/render/renderer.h"
#include "ui/screen.h"

namespace qv {
namespace {

// The program's screen and the renderer it goes through, with every frame's
// bytes summed up.
struct Session {
  Session(RendererOptions o, int cols, int rows) : r(o, cols, rows) {}

  void set(int col, int row, Cell c) {
    screen.set(col, row, c);
    log.mark(col, row);
  }
  void put(int col, int row, std::string_view text, std::uint8_t attr) {
    for (std::size_t i = 0; i < text.size() && col + static_cast<int>(i) <= kScreenCols; ++i)
      set(col + static_cast<int>(i), row, Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
  void box(int left, int top, int right, int bottom, std::uint8_t ch, std::uint8_t attr) {
    for (int row = top; row <= bottom; ++row)
      for (int col = left; col <= right; ++col) screen.set(col, row, Cell{ch, attr});
    log.mark(left, top, right, bottom);
  }
  void frame(CursorState cur = CursorState{1, 1, CursorShape{0x20, 0}}) {
    std::string out;
    r.render(screen, log, cur, out);
    length += out.size();
    for (unsigned char b : out) hash = (hash ^ b) * 1099511628211ULL;
  }

  Renderer r;
  ScreenBuffer screen;
  WriteLog log;
  std::size_t length = 0;
  std::uint64_t hash = 1469598103934665603ULL;
};

// A menu as the program draws one: shades behind a title bar, a framed list
// of tags whose selection stays on the middle row while the list scrolls,
// and a prompt across the middle of the screen.
struct Menu {
  static constexpr int kRows = 17;
  std::vector<std::string> tags;
  int sel = 8;
  int top = 0;

  explicit Menu(int n) {
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i) {
      std::string t = "ECHO_";
      for (auto k = rng() % 12 + 2; k > 0; --k) t += static_cast<char>('A' + rng() % 26);
      tags.push_back(t);
    }
  }
  void screen(Session& s) const {
    s.box(1, 1, 80, 25, 177, 0x07);
    s.box(1, 1, 80, 1, ' ', 0x1E);
    s.put(1, 1, "Echo list browser", 0x1E);
    s.put(1, 12, "    <- Choose an echo tag from the menu to the left   ", 0x0A);
    s.box(1, 25, 80, 25, ' ', 0x07);
    s.put(70, 24, "ESC - EXIT!", 0x09);
    s.box(5, 3, 26, 21, ' ', 0x07);
    s.box(5, 3, 26, 3, 205, 0x07);
    s.box(5, 21, 26, 21, 205, 0x07);
    s.box(5, 3, 5, 21, 186, 0x07);
    s.box(26, 3, 26, 21, 186, 0x07);
    s.box(27, 4, 28, 22, 177, 0x08);
    s.put(7, 3, "Available Echos", 0x09);
  }
  void rows(Session& s) const {
    s.box(6, 4, 25, 20, ' ', 0x07);
    for (int r = 0; r < kRows && top + r < static_cast<int>(tags.size()); ++r)
      s.put(6, 4 + r, tags[static_cast<std::size_t>(top + r)].substr(0, 20), top + r == sel ? 0x1F : 0x07);
  }
  void down() {
    if (sel + 1 >= static_cast<int>(tags.size())) return;
    ++sel;
    if (sel > top + 8 && sel < static_cast<int>(tags.size()) - 8) ++top;
  }
  void up() {
    if (sel == 0) return;
    --sel;
    if (sel >= 8 && sel < top + 8) --top;
  }
  void page(int by) {
    const int last = static_cast<int>(tags.size()) - 1;
    sel = std::clamp(sel + by, 0, last);
    top = std::clamp(sel - 8, 0, last - kRows + 1);
  }
};

// The menu's keys, an information window over it and back, and random
// writes, scrolls and a resize: the frames a session of the program makes.
void session(Session& s) {
  Menu m(300);
  m.screen(s);
  m.rows(s);
  s.frame();
  for (int i = 0; i < 40; ++i) {
    m.down();
    m.rows(s);
    s.frame();
  }
  for (int i = 0; i < 12; ++i) {
    m.up();
    m.rows(s);
    s.frame();
  }
  for (int by : {15, 15, -15, 200, -400}) {
    m.page(by);
    m.rows(s);
    s.frame();
  }
  // An information window, its text, and the menu back.
  s.box(20, 8, 62, 16, ' ', 0x1F);
  s.box(20, 8, 62, 8, 196, 0x1F);
  s.put(24, 10, "Echo: " + m.tags[static_cast<std::size_t>(m.sel)], 0x1E);
  s.put(24, 12, "Look it up in the EList? (Y/N)", 0x1F);
  s.frame(CursorState{55, 12, CursorShape{6, 7}});
  m.screen(s);
  m.rows(s);
  s.frame();
  // A viewer over the whole screen, scrolled a line at a time.
  s.box(1, 1, 80, 25, ' ', 0x17);
  for (int line = 0; line < 40; ++line) {
    if (line >= 23) {
      s.screen.scroll_up(1, 2, 80, 24, 0x17);
      s.log.scroll_up(1, 2, 80, 24);
    }
    s.put(2, std::min(line + 2, 24), m.tags[static_cast<std::size_t>(line)] + " entry line " + std::to_string(line),
          0x17);
    if (line % 3 == 0) s.frame();
  }
  s.frame();
  std::mt19937 rng(99);
  for (int f = 0; f < 40; ++f) {
    for (int k = static_cast<int>(rng() % 60); k > 0; --k) {
      const int col = static_cast<int>(rng() % 80) + 1;
      const int row = static_cast<int>(rng() % 25) + 1;
      const auto attr = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : (rng() % 3) * 0x11 + 7);
      for (int i = static_cast<int>(rng() % 10); i >= 0 && col + i <= 80; --i)
        s.set(col + i, row, Cell{static_cast<std::uint8_t>(rng() % 256), attr});
    }
    if (rng() % 6 == 0) {
      s.screen.scroll_up(1, 1, 80, 25, 0x07);
      s.log.scroll_up(1, 1, 80, 25);
    }
    if (f == 20) s.r.set_size(s.r.cols() + 1, s.r.rows());
    s.frame(CursorState{static_cast<int>(rng() % 80) + 1, static_cast<int>(rng() % 25) + 1, CursorShape{6, 7}});
  }
}

// Before the program clears the screen: lines written under the shell's
// and scrolled up with it.
void shell_lines(Session& s) {
  for (int i = 0; i < 30; ++i) {
    s.put(1, 25, "Reading line " + std::to_string(i), 0x07);
    s.frame(CursorState{1, 25, CursorShape{6, 7}});
    s.screen.scroll_up(1, 1, 80, 25, 0x07);
    s.log.scroll_up(1, 1, 80, 25);
  }
  Menu m(40);
  m.screen(s);
  m.rows(s);
  s.frame();
  for (int i = 0; i < 30; ++i) {
    m.down();
    m.rows(s);
    s.frame();
  }
}

struct Terminal {
  const char* name;
  RendererOptions opt;
  int cols;
  int rows;
  std::size_t length;  // the bytes of session, then of shell_lines
  std::uint64_t hash;
  std::size_t shell_length;
  std::uint64_t shell_hash;
};

RendererOptions options(Encoding e, ColourCaps c, bool cha, bool erase, bool rep, bool sync = false) {
  RendererOptions o;
  o.encoding = e;
  o.colours = c;
  o.column_address = cha;
  o.bce = o.ech = erase;
  // REP after a multibyte glyph too, where REP is on: as on a terminal
  // that has shown it repeats any character.
  o.rep = o.rep_multibyte = rep;
  o.synchronized = sync;
  return o;
}

TEST(RendererBytes, WholeSessionsByteForByte) {
  const Terminal terminals[] = {
      {"xterm-like", options(Encoding::Utf8, ColourCaps::Sixteen, true, true, true, true), 80, 25,
       59738, 12139108362352638237ULL, 9240, 12518730221958197337ULL},
      {"tmux-like", options(Encoding::Utf8, ColourCaps::Sixteen, true, false, false), 80, 25,
       59248, 14022401118238395700ULL, 15121, 9484145815775357535ULL},
      {"linux-like", options(Encoding::Utf8, ColourCaps::Eight, true, true, false), 80, 25,
       65801, 7724647210006286322ULL, 12782, 13364270100015503703ULL},
      {"raw CP437", options(Encoding::Cp437, ColourCaps::Sixteen, true, true, true), 80, 25,
       45802, 1198583031270495080ULL, 6439, 18327227112287287684ULL},
      {"ASCII monochrome", options(Encoding::Ascii, ColourCaps::Mono, true, false, false), 80, 25,
       49331, 10374665243033029513ULL, 9024, 7894392888531407857ULL},
      {"no CHA", options(Encoding::Utf8, ColourCaps::Sixteen, false, false, false), 80, 25,
       77417, 15758568165398924795ULL, 15130, 14269484026934033393ULL},
      {"wide and tall", options(Encoding::Utf8, ColourCaps::Sixteen, true, true, true), 100, 30,
       50190, 8873338809970056062ULL, 9343, 15392797756301548264ULL},
      {"80x24", options(Encoding::Utf8, ColourCaps::Sixteen, true, true, false), 80, 24,
       62879, 8427998602417649612ULL, 12630, 2186049985115095005ULL},
  };
  for (const Terminal& t : terminals) {
    Session a(t.opt, t.cols, t.rows);
    session(a);
    EXPECT_EQ(a.length, t.length) << t.name;
    EXPECT_EQ(a.hash, t.hash) << t.name;
    Session b(t.opt, t.cols, t.rows);
    shell_lines(b);
    EXPECT_EQ(b.length, t.shell_length) << t.name << ", shell lines";
    EXPECT_EQ(b.hash, t.shell_hash) << t.name << ", shell lines";
  }
}

}  // namespace
}  // namespace qv
