// Frames shown on an emulated terminal: what the terminal shows after each
// frame, the bytes where the cheapest form matters, and nothing sent that the
// terminal does not understand.
#include "term/render/renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "term/glyphs.h"
#include "ui/screen.h"
#include "vterm_view.h"

namespace qv {
namespace {

using test::Sgr;
using test::TermCell;
using test::VtermView;

// Two terminal cells look the same to a user: a blank's foreground does not
// show (unless in reverse video).
bool look_alike(const TermCell& a, const TermCell& b) {
  if (a.ch != b.ch) return false;
  if (a.ch != U' ') return a.sgr == b.sgr;
  if (a.sgr.rev != b.sgr.rev || a.sgr.under != b.sgr.under) return false;
  return a.sgr.rev ? (a.sgr.fg == b.sgr.fg && a.sgr.bold == b.sgr.bold) : a.sgr.bg == b.sgr.bg;
}

// A renderer, the terminal it drives and the screen it shows, with the
// record of the cells written.
struct Rig {
  explicit Rig(RendererOptions o = {}, int cols = 80, int rows = 25)
      : opt(o), r(o, cols, rows), term(cols, rows, o.encoding == Encoding::Utf8) {}

  void set(int col, int row, Cell c) {
    screen.set(col, row, c);
    log.mark(col, row);
  }
  void put(int col, int row, const std::string& text, std::uint8_t attr = 7) {
    for (std::size_t i = 0; i < text.size(); ++i)
      set(col + static_cast<int>(i), row, Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
  void fill(std::uint8_t ch, std::uint8_t attr) {
    for (int row = 1; row <= kScreenRows; ++row)
      for (int col = 1; col <= kScreenCols; ++col) screen.set(col, row, Cell{ch, attr});
    log.mark(1, 1, kScreenCols, kScreenRows);
  }
  void scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
    screen.scroll_up(left, top, right, bottom, attr);
    log.scroll_up(left, top, right, bottom);
  }

  std::string frame(CursorState cur = hidden_cursor()) {
    std::string out;
    r.render(screen, log, cur, out);
    term.feed(out);
    return out;
  }
  // A frame that starts from a screen the program has cleared, then
  // forgets the bytes; the next frame is what a test looks at.
  void settle(std::uint8_t ch = ' ', std::uint8_t attr = 7) {
    fill(ch, attr);
    frame();
  }
  void resize(int cols, int rows) {
    r.set_size(cols, rows);
    term.resize(cols, rows);
  }
  static CursorState hidden_cursor() {
    CursorState c;
    c.shape = CursorShape{0x20, 0};
    return c;
  }

  // Every written cell in view looks as a fresh renderer shows the screen
  // on a terminal of its own.
  ::testing::AssertionResult shows_screen() const {
    // The reference paints cell by cell, without erasing or repeating.
    RendererOptions plain = opt;
    plain.bce = plain.ech = plain.rep = false;
    Renderer fresh(plain, term.cols(), term.rows());
    VtermView ref(term.cols(), term.rows(), opt.encoding == Encoding::Utf8);
    std::string out;
    fresh.render(screen, log, hidden_cursor(), out);
    ref.feed(out);
    for (int row = 1; row <= std::min(term.rows(), kScreenRows); ++row)
      for (int col = 1; col <= std::min(term.cols(), kScreenCols); ++col) {
        const TermCell got = term.at(col, row);
        const TermCell want = ref.at(col, row);
        if (!log.written(col, row) || look_alike(got, want)) continue;
        return ::testing::AssertionFailure()
               << "cell " << col << "," << row << " code " << int(screen.at(col, row).ch) << " attr "
               << int(screen.at(col, row).attr) << ": got U+" << std::hex << unsigned(got.ch) << " want U+"
               << unsigned(want.ch) << std::dec << "; fg " << got.sgr.fg << "/" << want.sgr.fg << " bg "
               << got.sgr.bg << "/" << want.sgr.bg << " bold " << got.sgr.bold << "/" << want.sgr.bold
               << " under " << got.sgr.under << "/" << want.sgr.under << " rev " << got.sgr.rev << "/"
               << want.sgr.rev;
      }
    return ::testing::AssertionSuccess();
  }

  RendererOptions opt;
  Renderer r;
  VtermView term;
  ScreenBuffer screen;
  WriteLog log;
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
    for (auto [col, row] : c.cells) t.set(col, row, Cell{'X', 7});
    EXPECT_EQ(t.frame(), c.want) << c.name;
  }
}

TEST(RendererFrames, MovesBetweenRowsAndColumns) {
  // Rows below by line feeds when shorter than a full move, CHA or CUB
  // within the row when those are shorter.
  Rig t;
  t.settle();
  t.set(70, 5, Cell{'A', 7});
  t.set(70, 6, Cell{'B', 7});
  t.set(5, 6, Cell{'C', 7});
  // Row 6 is walked left to right: C at 5, then B at 70.
  EXPECT_EQ(t.frame(), "\x1b[5;70H\x1b[37mA\n\x1b[5GC\x1b[64CB");

  t.set(72, 6, Cell{'D', 7});
  t.set(2, 7, Cell{'E', 7});
  EXPECT_EQ(t.frame(), " D\n\x1b[2GE") << "a blank re-sent, a line feed and CHA";

  t.set(79, 9, Cell{'F', 7});
  t.set(3, 9, Cell{'G', 7});
  t.set(40, 9, Cell{'H', 7});
  EXPECT_EQ(t.frame(), "\n\nG\x1b[36CH\x1b[38CF");

  // Without CHA a column-only move is relative.
  RendererOptions o;
  o.column_address = false;
  Rig n(o);
  n.settle();
  n.set(72, 6, Cell{'D', 7});
  n.set(2, 7, Cell{'E', 7});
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
    t.settle('x', c.from);
    t.set(10, 5, Cell{'x', c.to});
    t.set(11, 5, Cell{'x', c.to});
    EXPECT_EQ(t.frame(), "\x1b[5;10H" + c.want + "xx") << c.name;
    EXPECT_TRUE(t.shows_screen()) << c.name;
  }
  // Colours that a monochrome terminal shows alike are not sent again.
  Rig m(opts(Encoding::Utf8, ColourCaps::Mono));
  m.settle('x', 0x07);
  m.set(10, 5, Cell{'x', 0x02});
  EXPECT_EQ(m.frame(), "");
}

// The PC's colours (blue 1, green 2, cyan 3, red 4, magenta 5, brown 6,
// grey 7, bright ones 8-15) as the terminal shows them.
TEST(RendererFrames, PcColoursOnTheTerminal) {
  struct Case {
    std::uint8_t attr;
    ColourCaps caps;
    Sgr want;
  };
  const std::vector<Case> cases = {
      {0x1E, ColourCaps::Sixteen, {93, 44, false, false, false, false}},  // yellow on blue
      {0x4F, ColourCaps::Sixteen, {97, 41, false, false, false, false}},  // white on red
      {0x30, ColourCaps::Sixteen, {30, 46, false, false, false, false}},  // black on cyan
      {0x65, ColourCaps::Sixteen, {35, 43, false, false, false, false}},  // magenta on brown
      {0x8A, ColourCaps::Sixteen, {92, 40, false, false, true, false}},   // blinking light green
      {0x1E, ColourCaps::Eight, {33, 44, true, false, false, false}},     // bright as bold
      {0x27, ColourCaps::Eight, {37, 42, false, false, false, false}},
  };
  for (const auto& c : cases) {
    Rig t(opts(Encoding::Utf8, c.caps));
    t.settle();
    t.set(3, 3, Cell{'x', c.attr});
    t.frame();
    EXPECT_EQ(t.term.at(3, 3).sgr, c.want) << int(c.attr);
  }
}

TEST(RendererFrames, BlanksIgnoreTheForeground) {
  Rig t;
  t.settle(' ', 0x17);
  // Blanks that only change foreground look the same: nothing is sent.
  for (int c = 1; c <= 80; ++c) t.set(c, 3, Cell{' ', 0x1E});
  EXPECT_EQ(t.frame(), "");
  // Painting a blank keeps whatever foreground is set.
  t.set(5, 4, Cell{'A', 0x1E});
  t.set(6, 4, Cell{' ', 0x07});
  EXPECT_EQ(t.frame(), "\x1b[4;5H\x1b[93mA\x1b[40m ");
}

TEST(RendererFrames, UnknownCellsAreNeverPainted) {
  Rig t;
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "$ shell line " + std::to_string(r));
  t.put(1, 20, "Banner");
  t.put(30, 21, "x");
  const std::string out = t.frame();
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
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
    t.put(1, 22, "banner one");
    t.frame();
    // Two more lines than fit: the program's screen scrolls twice.
    t.put(1, 23, "banner two");
    t.scroll_up(1, 1, 80, 25, 7);
    t.scroll_up(1, 1, 80, 25, 7);
    t.put(1, 23, "loading");
    const std::string scrolled = t.frame();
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
      EXPECT_NE(scrolled.find("\x1b[r"), std::string::npos) << "scroll region reset";
    }
    EXPECT_TRUE(t.term.errors.empty()) << rows;

    // The first clear of the whole screen clears the terminal: the shell's
    // lines go, the rest of a larger terminal stays blank.
    t.fill(' ', 0x17);
    const std::string out = t.frame();
    EXPECT_NE(out.find("\x1b[H\x1b[2J"), std::string::npos);
    ASSERT_TRUE(t.shows_screen());
    for (int r = 26; r <= rows; ++r)
      for (int c = 1; c <= 80; ++c) ASSERT_EQ(t.term.at(c, r).ch, U' ');

    // After that a full scroll is just cells.
    t.scroll_up(1, 1, 80, 25, 0x17);
    t.put(1, 25, "bottom", 0x17);
    t.frame();
    ASSERT_TRUE(t.shows_screen());
    EXPECT_TRUE(t.term.errors.empty()) << rows;
  }
}

TEST(RendererFrames, WritesBeforeAScrollAreNotLost) {
  // A cell written and then scrolled onto a row whose old content it
  // equals leaves no damage there; the terminal, scrolled, shows otherwise.
  Rig t;
  t.put(1, 21, "AAAA");
  t.put(1, 22, "BBBB");
  t.frame();
  t.put(1, 22, "AAAA");
  t.scroll_up(1, 1, 80, 25, 7);
  t.frame();
  EXPECT_EQ(t.term.text(21, 1, 4), "AAAA");
  EXPECT_EQ(t.term.text(20, 1, 4), "AAAA");
}

TEST(RendererFrames, LinesScrolledInTakeTheTerminalsOwnColours) {
  // On 80x24 the screen's row 25 is out of view: scrolled up unwritten, it
  // stays unknown, and the line the terminal scrolls in must not carry the
  // last colour sent.
  Rig t({}, 80, 24);
  t.put(1, 20, "X", 0x4F);
  t.frame();
  t.scroll_up(1, 1, 80, 25, 0x4F);
  t.frame();
  EXPECT_FALSE(t.log.written(1, 24));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(t.term.at(c, 24).sgr, Sgr{}) << c;
  EXPECT_TRUE(t.shows_screen());
}

// Random writes and full scrolls while the shell's lines are still in view:
// known cells show the screen, the others what the shell left, moved up.
TEST(RendererFrames, RandomFramesBeforeTheFirstClear) {
  std::mt19937 rng(777);
  for (int rows : {24, 25, 30}) {
    Rig t({}, 80, rows);
    const int v = std::min(rows, 25);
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
        const int col = static_cast<int>(rng() % 70) + 1;
        const int row = static_cast<int>(rng() % 25) + 1;
        t.put(col, row, std::string(1 + rng() % 10, static_cast<char>('A' + rng() % 26)),
            static_cast<std::uint8_t>(rng() % 256));
      }
      const int scrolls = rng() % 3 == 0 ? static_cast<int>(rng() % 3) + 1 : 0;
      for (int k = 0; k < scrolls; ++k) {
        t.scroll_up(1, 1, 80, 25, static_cast<std::uint8_t>(rng() % 128));
        for (int r = 1; r <= v; ++r) shell[r] = r < v ? shell[r + 1] : std::string(80, ' ');
        if (rng() % 2) t.put(1, 25, "after the scroll");
      }
      t.frame();
      ASSERT_TRUE(t.term.errors.empty()) << t.term.errors.front();
      ASSERT_TRUE(t.shows_screen()) << "frame " << frame;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 80; ++c) {
          if (r > v) {
            ASSERT_EQ(t.term.at(c, r).ch, char32_t(below[r][c - 1])) << c << "," << r;
          } else if (!t.log.written(c, r)) {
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
  t.fill('p', 0x1F);
  t.frame();
  ASSERT_TRUE(t.shows_screen());
  for (int r = 1; r <= 50; ++r)
    for (int c = 1; c <= 132; ++c)
      if (r > 25 || c > 80) {
        ASSERT_EQ(t.term.at(c, r).ch, U' ') << c << "," << r;
      }
}

TEST(RendererFrames, EightyByTwentyFourShowsRowsOneToTwentyFour) {
  Rig t({}, 80, 24);
  t.fill('a', 7);
  CursorState cur;
  cur.col = 5;
  cur.row = 25;  // below the rows in view: hidden
  t.frame(cur);
  EXPECT_TRUE(t.term.errors.empty());
  EXPECT_FALSE(t.term.cursor_visible());
  for (int c = 1; c <= 80; ++c) t.set(c, 25, Cell{'z', 7});
  EXPECT_EQ(t.frame(cur), "");
  cur.row = 24;
  t.frame(cur);
  EXPECT_TRUE(t.term.cursor_visible());
  EXPECT_EQ(t.term.row(), 24);
  EXPECT_EQ(t.term.col(), 5);
}

TEST(RendererFrames, SmallTerminalGetsANoticeAndTheScreenComesBack) {
  Rig t({}, 80, 25);
  t.fill('q', 0x1E);
  t.frame();
  t.resize(60, 20);
  t.put(1, 1, "hidden meanwhile", 0x1E);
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
    EXPECT_LE(first > right ? first - right : right - first, 1u) << text;
    if (!joined.empty()) joined += ' ';
    joined += text.substr(first, last - first + 1);
  }
  EXPECT_EQ(joined,
            "Quorvel needs a terminal of at least 80x24; this one is 60x20. Enlarge the terminal, or press Ctrl-C "
            "to quit.");
  EXPECT_GT(first_row, 5);
  EXPECT_FALSE(t.term.cursor_visible());
  // Nothing else while small.
  t.put(1, 2, "still hidden", 0x1E);
  EXPECT_EQ(t.frame(), "");

  t.resize(80, 24);
  t.frame();
  ASSERT_TRUE(t.shows_screen());
  EXPECT_TRUE(t.term.errors.empty());
}

TEST(RendererFrames, ResizeAndInvalidateRepaintEverything) {
  Rig t;
  t.fill('k', 0x4F);
  t.frame();
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "garbage from the shell");
  t.r.invalidate();
  std::string out = t.frame();
  EXPECT_NE(out.find("\x1b[?7l"), std::string::npos) << "modes sent again";
  ASSERT_TRUE(t.shows_screen());

  t.resize(100, 30);
  for (int r = 1; r <= 25; ++r) t.term.shell_line(r, "reflowed");
  out = t.frame();
  ASSERT_TRUE(t.shows_screen());
  EXPECT_EQ(t.term.text(26, 1, 10), std::string(10, ' '));
  t.r.set_size(100, 30);
  EXPECT_EQ(t.frame(), "") << "the same size changes nothing";
}

// The device leaves out a frame that is not due: such a frame must be one
// that sends nothing, and any change the terminal has to show makes one due.
TEST(RendererFrames, AFrameIsDueWheneverItWouldSendSomething) {
  CursorState shown;
  shown.col = 10;
  shown.row = 5;
  struct Case {
    const char* name;
    std::function<void(Rig&, CursorState&)> change;
    bool due;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Rig&, CursorState&) {}, false},
      {"a cell written as it was", [](Rig& t, CursorState&) { t.set(3, 3, Cell{' ', 7}); }, false},
      {"a cell changed", [](Rig& t, CursorState&) { t.set(3, 3, Cell{'x', 7}); }, true},
      {"a cell's colour changed", [](Rig& t, CursorState&) { t.set(3, 3, Cell{'x', 0x1E}); }, true},
      {"the cursor moved", [](Rig&, CursorState& c) { c.col = 11; }, true},
      {"the cursor hidden", [](Rig&, CursorState& c) { c.shape = CursorShape{0x20, 0}; }, true},
      {"the cursor's shape changed", [](Rig&, CursorState& c) { c.shape = CursorShape{0, 7}; }, true},
      {"the screen scrolled", [](Rig& t, CursorState&) { t.scroll_up(1, 1, 80, 25, 7); }, true},
      {"the terminal forgotten", [](Rig& t, CursorState&) { t.r.invalidate(); }, true},
      {"the terminal resized", [](Rig& t, CursorState&) { t.resize(100, 30); }, true},
  };
  for (const Case& c : cases) {
    Rig t;
    t.settle();
    t.set(3, 3, Cell{'x', 7});
    t.set(40, 20, Cell{'y', 7});  // a scroll moves it
    CursorState cur = shown;
    t.frame(cur);
    t.set(3, 3, Cell{' ', 7});
    t.frame(cur);  // the screen as the cases start from it
    c.change(t, cur);
    t.r.take(t.screen, t.log);
    const bool due = t.r.frame_due(cur);
    EXPECT_EQ(due, c.due) << c.name;
    EXPECT_EQ(t.frame(cur).empty(), !due) << c.name << ": the frame sends nothing exactly when none is due";
  }
}

TEST(RendererFrames, CursorVisibilityAndShape) {
  Rig t;
  t.settle();
  CursorState cur;
  cur.col = 10;
  cur.row = 3;
  cur.shape = CursorShape{6, 7};
  // The blank beneath a shown cursor is sent again in its own colours: a
  // terminal may draw the cursor in them.
  EXPECT_EQ(t.frame(cur), "\x1b[3;10H\x1b[37m \b\x1b[4 q\x1b[?25h");
  EXPECT_EQ(t.frame(cur), "") << "nothing changed";
  cur.shape = CursorShape{6, 6};
  EXPECT_EQ(t.frame(cur), "") << "another short shape is still a line";
  cur.shape = CursorShape{2, 7};
  EXPECT_EQ(t.frame(cur), "\x1b[2 q");
  cur.shape = CursorShape{0x20, 0};
  EXPECT_EQ(t.frame(cur), "\x1b[?25l");
  cur.shape = CursorShape{6, 7};
  cur.col = 11;
  EXPECT_EQ(t.frame(cur), "  \b\x1b[4 q\x1b[?25h") << "one blank re-sent is the cheapest move";
  EXPECT_EQ(t.term.cursor_style(), 4);

  // Monochrome scan lines: 12-12 and 11-12 are lines, 2-12 a block.
  Rig m(opts(Encoding::Utf8, ColourCaps::Mono));
  m.settle();
  cur.shape = CursorShape{11, 12};
  m.frame(cur);
  EXPECT_EQ(m.term.cursor_style(), 4);
  cur.shape = CursorShape{6, 12};
  m.frame(cur);
  EXPECT_EQ(m.term.cursor_style(), 2);

  // No DECSCUSR where the terminal does not know it.
  RendererOptions o;
  o.cursor_style = false;
  Rig n(o);
  n.settle();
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
  t.frame(cur);
  EXPECT_EQ(t.r.restore_string(), "\x1b[0m\x1b(B\x1b[?7h\x1b[20H\x1b[?25h") << "style never changed";
  cur.shape = CursorShape{6, 6};
  cur.col = 7;
  t.frame(cur);
  EXPECT_EQ(t.r.restore_string(), "\x1b[0m\x1b(B\x1b[?7h\x1b[20;7H\x1b[0 q\x1b[?25h");

  // Below the rows in view: the shell goes on on a fresh line.
  Rig s({}, 80, 24);
  s.settle();
  cur.row = 25;
  s.frame(cur);
  VtermView& after = s.term;
  after.feed("\x1b[24H" + std::string(80, 'L'));
  after.feed(s.r.restore_string());
  EXPECT_EQ(after.row(), 24);
  EXPECT_EQ(after.col(), 1);
  EXPECT_EQ(after.text(23, 1, 1), "L") << "the last line moved up";
  EXPECT_TRUE(after.cursor_visible());
}

TEST(RendererFrames, LineDrawingSetOnlyWhenNeeded) {
  Rig t(opts(Encoding::Ascii, ColourCaps::Sixteen));
  t.settle();
  // ╔══╗ ║Ab: nothing but frame pieces inside the set, not even a blank
  // (the terminal's own blank is passed over); every letter switches back,
  // capitals too (a VT100 leaves them as they are in the set, mlterm draws
  // them and blanks as boxes).
  const std::string row = {char(201), char(205), char(205), char(187), ' ', char(186), 'A', 'b'};
  t.put(1, 2, row);
  EXPECT_EQ(t.frame(), "\x1b[2H\x1b(0\x1b[37mlqqk\x1b[Cx\x1b(BAb");
  EXPECT_EQ(t.term.text(2, 7, 8), "Ab");
  // '+' and '-' are not sent inside the line-drawing set.
  t.put(1, 3, {char(196), '+', '-', char(196)});
  EXPECT_EQ(t.frame(), "\n\r\x1b(0q\x1b(B+-\x1b(0q");
  EXPECT_EQ(t.term.text(3, 2, 3), "+-");
  EXPECT_TRUE(t.term.errors.empty());
  EXPECT_NE(t.r.restore_string().find("\x1b(B"), std::string::npos);
}

TEST(RendererFrames, FullBlockWithoutAGlyphIsAReverseBlank) {
  Rig t(opts(Encoding::Ascii, ColourCaps::Sixteen));
  t.settle();
  t.set(3, 3, Cell{219, 0x1E});
  t.frame();
  EXPECT_EQ(t.term.at(3, 3).ch, U' ');
  EXPECT_TRUE(t.term.at(3, 3).sgr.rev);
  EXPECT_EQ(t.term.at(3, 3).sgr.fg, 93);
}

// Monochrome as the monochrome adapter shows it (bright is bold, blue on
// black underlined), with rules that keep it readable: any background but
// black is reverse video, and neither a blank nor a frame piece is underlined.
TEST(RendererFrames, MonochromeLikeTheMonochromeAdapter) {
  struct Case {
    std::uint8_t ch;
    std::uint8_t attr;
    char32_t shows;
    Sgr want;
  };
  const Sgr plain{};
  const Sgr bold{-1, -1, true, false, false, false};
  const Sgr under{-1, -1, false, true, false, false};
  const Sgr rev{-1, -1, false, false, false, true};
  const Sgr bold_rev{-1, -1, true, false, false, true};
  const std::vector<Case> cases = {
      {'x', 0x07, 'x', plain},
      {'x', 0x0F, 'x', bold},
      {'x', 0x01, 'x', under},
      {'x', 0x09, 'x', {-1, -1, true, true, false, false}},
      {'x', 0x87, 'x', {-1, -1, false, false, true, false}},
      {'x', 0x00, ' ', plain},  // black on black, dark grey on black: nothing
      {'x', 0x08, ' ', plain},
      // Reverse video for every background but black.
      {'x', 0x70, 'x', rev},
      {'x', 0x1F, 'x', bold_rev},   // a title bar: white on blue
      {'x', 0x3E, 'x', bold_rev},   // yellow on cyan
      {'x', 0x17, 'x', rev},
      {'x', 0x71, 'x', rev},        // blue in reverse video is not underlined
      {'x', 0x44, ' ', rev},        // the foreground in the background's colour
      {' ', 0x77, ' ', rev},
      {' ', 0x1E, ' ', rev},
      // Blanks and frame pieces are never underlined.
      {' ', 0x01, ' ', plain},
      {' ', 0x09, ' ', plain},
      {196, 0x01, U'\u2500', plain},
      {186, 0x09, U'\u2551', bold},
  };
  for (const auto& c : cases) {
    Rig t(opts(Encoding::Utf8, ColourCaps::Mono));
    t.settle('.', 0x07);
    t.set(4, 4, Cell{c.ch, c.attr});
    t.frame();
    const TermCell got = t.term.at(4, 4);
    EXPECT_EQ(got.ch, c.shows) << int(c.ch) << " " << int(c.attr);
    EXPECT_EQ(got.sgr.rev, c.want.rev) << int(c.ch) << " " << int(c.attr);
    EXPECT_EQ(got.sgr.under, c.want.under) << int(c.ch) << " " << int(c.attr);
    if (c.shows != U' ') {
      EXPECT_EQ(got.sgr, c.want) << int(c.ch) << " " << int(c.attr);
    }
    EXPECT_TRUE(t.term.errors.empty());
  }
}

RendererOptions erasing(bool bce, bool ech, bool rep, ColourCaps caps = ColourCaps::Sixteen) {
  RendererOptions o = opts(Encoding::Utf8, caps);
  o.bce = bce;
  o.ech = ech;
  o.rep = rep;
  o.rep_multibyte = rep;
  return o;
}

// Where the terminal erases in the current background, the rest of a row
// is erased (EL) and a long run of blanks (ECH) instead of sent as blanks;
// elsewhere blanks are written, as a coloured erase would show the
// terminal's default background there.
TEST(RendererFrames, BlanksAreErasedWhereTheTerminalErasesInTheBackground) {
  struct Case {
    const char* name;
    RendererOptions opt;
    std::uint8_t attr;
    bool el;
    bool ech;
  };
  const std::vector<Case> cases = {
      {"bce and ech", erasing(true, true, false), 0x1E, true, true},
      {"bce only", erasing(true, false, false), 0x1E, true, false},
      {"neither", erasing(false, false, false), 0x1E, false, false},
      {"ech without bce", erasing(false, true, false), 0x1E, false, false},
      // Monochrome blanks are in the default background: any terminal erases so.
      {"monochrome", erasing(false, true, false, ColourCaps::Mono), 0x07, true, true},
  };
  for (const auto& c : cases) {
    Rig t(c.opt);
    t.settle('x', c.attr);
    t.put(1, 5, "left" + std::string(30, ' ') + "right" + std::string(41, ' '), c.attr);
    const std::string out = t.frame();
    EXPECT_EQ(out.find("\x1b[K") != std::string::npos, c.el) << c.name << ": " << out;
    EXPECT_EQ(out.find("\x1b[30X") != std::string::npos, c.ech) << c.name << ": " << out;
    EXPECT_TRUE(t.shows_screen()) << c.name;
    EXPECT_TRUE(t.term.errors.empty()) << c.name;
  }
  // Reverse-video blanks are written: an erase takes only the background.
  Rig m(erasing(true, true, false, ColourCaps::Mono));
  m.settle('x', 0x07);
  m.put(1, 5, std::string(80, ' '), 0x70);
  const std::string out = m.frame();
  EXPECT_EQ(out.find("\x1b[K"), std::string::npos);
  EXPECT_TRUE(m.shows_screen());
}

// A run of one glyph is the glyph and a repeat (REP) where the terminal has
// it; never in the line-drawing set.
TEST(RendererFrames, RunsAreRepeatedWhereTheTerminalRepeats) {
  Rig t(erasing(true, true, true));
  t.settle(' ', 0x07);
  t.put(1, 3, std::string(80, static_cast<char>(177)));  // a row of shades
  std::string out = t.frame();
  EXPECT_NE(out.find("\u2592\x1b[79b"), std::string::npos) << out;
  EXPECT_LE(out.size(), 16u);
  t.put(10, 4, "aaaaaaaa");
  EXPECT_EQ(t.frame(), "\n\x1b[10Ga\x1b[7b");
  t.put(10, 6, "aaaa");
  EXPECT_EQ(t.frame(), "\n\n\x1b[8Daaaa") << "not when the repeat is no shorter";
  EXPECT_TRUE(t.shows_screen());

  Rig n(erasing(true, true, false));
  n.settle(' ', 0x07);
  n.put(1, 3, std::string(80, static_cast<char>(177)));
  EXPECT_EQ(n.frame().find('b'), std::string::npos) << "no REP without the capability";

  // A terminal that repeats only ASCII characters (tmux): the shades go
  // out one by one, the letters are repeated.
  RendererOptions ascii_only = erasing(true, true, true);
  ascii_only.rep_multibyte = false;
  Rig m(ascii_only);
  m.settle(' ', 0x07);
  m.put(1, 3, std::string(80, static_cast<char>(177)));
  const std::string shades = m.frame();
  EXPECT_EQ(shades.find('b'), std::string::npos) << shades;
  m.put(10, 4, "aaaaaaaa");
  EXPECT_EQ(m.frame(), "\n\x1b[10Ga\x1b[7b");
  EXPECT_TRUE(m.shows_screen());

  RendererOptions acs = erasing(true, true, true);
  acs.encoding = Encoding::Ascii;
  Rig a(acs);
  a.settle(' ', 0x07);
  a.put(1, 3, std::string(20, static_cast<char>(196)));
  EXPECT_NE(a.frame().find(std::string(20, 'q')), std::string::npos);
  EXPECT_TRUE(a.shows_screen());
}

// A new screen over most of the old one: the terminal is cleared in the
// background of most of its blanks, which then cost nothing; on a terminal
// larger than the PC screen only in the default background, so that the
// rest of it keeps the terminal's own colours.
TEST(RendererFrames, ANewScreenClearsToItsCommonestBlank) {
  auto closing = [](Rig& t) {
    t.fill(' ', 0x1F);
    for (int row = 1; row <= 25; row += 2) t.put(3, row, "a line of text on the new screen", 0x1F);
    return t.frame();
  };
  Rig t(erasing(true, true, true));
  t.settle(static_cast<std::uint8_t>(177), 0x07);
  const std::string out = closing(t);
  EXPECT_EQ(out.substr(0, 12), "\x1b[44m\x1b[H\x1b[2J") << out.substr(0, 40);
  EXPECT_LT(out.size(), 13u * 60u);
  EXPECT_TRUE(t.shows_screen());

  Rig wide(erasing(true, true, true), 100, 30);
  wide.settle(static_cast<std::uint8_t>(177), 0x07);
  closing(wide);
  EXPECT_TRUE(wide.shows_screen());
  for (int r = 1; r <= 30; ++r)
    for (int c = 81; c <= 100; ++c) ASSERT_EQ(wide.term.at(c, r).sgr, Sgr{}) << c << "," << r;

  // Without bce the clear is in the terminal's own colours: the blanks are
  // written.
  Rig plain(erasing(false, false, false));
  plain.settle(static_cast<std::uint8_t>(177), 0x07);
  const std::string written = closing(plain);
  EXPECT_EQ(written.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(plain.shows_screen());
}

TEST(RendererFrames, SynchronizedOutputForLargeFrames) {
  RendererOptions o;
  o.synchronized = true;
  Rig t(o);
  t.settle();
  t.set(1, 1, Cell{'a', 7});
  EXPECT_EQ(t.frame(), "\x1b[H\x1b[37ma") << "small frames are not wrapped";
  t.fill('b', 0x1F);
  const std::string out = t.frame();
  EXPECT_EQ(out.substr(0, 8), "\x1b[?2026h");
  EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?2026l");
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
      for (int variant = 0; variant < 3; ++variant) {
        // CHA or not; and a terminal that erases in the background and repeats.
        const bool cha = variant != 1;
        RendererOptions o = opts(e, c);
        o.column_address = cha;
        o.bce = o.ech = o.rep = variant == 2;
        Rig t(o);
        t.fill(' ', 7);
        t.frame();
        for (int frame = 0; frame < 60; ++frame) {
          const int changes = static_cast<int>(rng() % 200);
          for (int k = 0; k < changes; ++k) {
            const int col = static_cast<int>(rng() % 80) + 1;
            const int row = static_cast<int>(rng() % 25) + 1;
            const int len = static_cast<int>(rng() % 12) + 1;
            const auto attr = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : (rng() % 3) * 0x11 + 7);
            for (int i = 0; i < len && col + i <= 80; ++i)
              t.set(col + i, row, Cell{static_cast<std::uint8_t>(rng() % 256), attr});
          }
          if (rng() % 8 == 0) t.scroll_up(1 + static_cast<int>(rng() % 10), 3, 70, 20, 0x17);
          if (rng() % 10 == 0) t.scroll_up(1, 1, 80, 25, 0x07);
          CursorState cur;
          cur.col = static_cast<int>(rng() % 80) + 1;
          cur.row = static_cast<int>(rng() % 25) + 1;
          cur.shape = rng() % 3 == 0 ? CursorShape{0x20, 0} : CursorShape{6, 7};
          t.frame(cur);
          ASSERT_TRUE(t.term.errors.empty()) << t.term.errors.front();
          ASSERT_TRUE(t.shows_screen()) << "encoding " << int(e) << " colours " << int(c) << " variant " << variant;
          ASSERT_EQ(t.term.cursor_visible(), !cur.shape.hidden());
          if (!cur.shape.hidden()) {
            ASSERT_EQ(t.term.col(), cur.col);
            ASSERT_EQ(t.term.row(), cur.row);
          }
        }
      }
}

}  // namespace
}  // namespace qv
