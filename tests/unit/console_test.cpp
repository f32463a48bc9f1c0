// The console model on exact cells: viewport, cursor, attributes, output
// with its wrap and scroll rules, keys and the speaker.
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_device.h"
#include "support/screen_text.h"
#include "ui/console.h"
#include "base/program_stop.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::row_text;

class ConsoleTest : public ::testing::Test {
 protected:
  FakeDevice dev;
  Console con{dev};
};

TEST_F(ConsoleTest, StartsAtTheDeviceCursorWithNormalAttribute) {
  FakeDevice d;
  d.start_c = 5;
  d.start_r = 20;
  Console c(d);
  EXPECT_EQ(c.cursor_column(), 5);
  EXPECT_EQ(c.cursor_row(), 20);
  EXPECT_EQ(c.attr(), 7);
  EXPECT_EQ(c.viewport(), Viewport{});
}

// A device that holds frames back asks the console to leave out the next
// few requests: a long run of writes still reaches it every few writes, and
// work turns and forced frames always do.
class HoldingDevice : public FakeDevice {
 public:
  std::vector<bool> forced;  // one per present, in order
  void present(const ScreenBuffer& screen, const WriteLog& w, const CursorState& c, bool force) override {
    FakeDevice::present(screen, w, c, force);
    forced.push_back(force);
    set_presents_to_skip(force ? 0 : 3);
  }
};

TEST(ConsoleFrames, RequestsTheDeviceHoldsBackAreLeftOut) {
  HoldingDevice d;
  Console c(d);
  for (int i = 0; i < 10; ++i) c.write_text('x');  // writes 1, 5 and 9 ask
  EXPECT_EQ(d.forced, (std::vector<bool>{false, false, false}));
  c.work_step();  // a work turn always asks
  c.flush(true);  // and a forced frame always goes
  c.write_text('y');  // the first write after it asks again
  EXPECT_EQ(d.forced, (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(d.last_cursor.col, 12);
}

TEST_F(ConsoleTest, SetViewportValidity) {
  struct Case {
    int l, t, r, b;
    bool accepted;
  } cases[] = {
      {1, 1, 80, 25, true}, {10, 5, 10, 5, true}, {0, 1, 80, 25, false}, {1, 0, 80, 25, false},
      {1, 1, 81, 25, false}, {1, 1, 80, 26, false}, {11, 1, 10, 25, false}, {1, 6, 80, 5, false},
  };
  for (const Case& c : cases) {
    Console fresh(dev);
    fresh.set_viewport(20, 5, 60, 15);
    fresh.move_cursor(3, 4);
    fresh.set_viewport(c.l, c.t, c.r, c.b);
    if (c.accepted) {
      EXPECT_EQ(fresh.viewport(), (Viewport{c.l, c.t, c.r, c.b})) << c.l << "," << c.t << "," << c.r << "," << c.b;
      EXPECT_EQ(fresh.cursor_column(), 1);
      EXPECT_EQ(fresh.cursor_row(), 1);
    } else {
      EXPECT_EQ(fresh.viewport(), (Viewport{20, 5, 60, 15})) << c.l << "," << c.t << "," << c.r << "," << c.b;
      EXPECT_EQ(fresh.cursor_column(), 3);
    }
  }
}

TEST_F(ConsoleTest, MoveCursorIgnoredOutsideViewport) {
  con.set_viewport(11, 6, 20, 10);  // 10 columns, 5 rows
  con.move_cursor(4, 2);
  struct Case {
    int c, r;
  } outside[] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-1, -1}};
  for (const Case& c : outside) {
    con.move_cursor(c.c, c.r);
    EXPECT_EQ(con.cursor_column(), 4);
    EXPECT_EQ(con.cursor_row(), 2);
  }
  con.move_cursor(10, 5);
  EXPECT_EQ(con.cursor_column(), 10);
  EXPECT_EQ(con.cursor_row(), 5);
  con.write_text('X');
  EXPECT_EQ(con.screen().at(20, 9).ch, 'X');  // the bottom-right cell scrolled it up
}

TEST_F(ConsoleTest, ForegroundAndBackgroundBits) {
  struct Case {
    std::uint8_t start;
    bool fg;  // else background
    std::uint8_t colour;
    std::uint8_t expect;
  } cases[] = {
      {0x17, true, 14, 0x1E},   // background kept
      {0x97, true, 3, 0x13},    // 0..15 clears blink
      {0x17, true, 16 + 4, 0x94},  // above 15: colour mod 16 and blink
      {0x07, true, 255, 0x8F},
      {0x8E, false, 3, 0xBE},   // foreground and blink kept
      {0x0E, false, 9, 0x1E},   // colour mod 8
      {0x7F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    con.set_attr(c.start);
    if (c.fg) con.set_foreground(c.colour);
    else con.set_background(c.colour);
    EXPECT_EQ(con.attr(), c.expect) << int(c.start) << " " << c.fg << " " << int(c.colour);
  }
  con.set_attr(0x4E);
  con.restore_normal_attr();
  EXPECT_EQ(con.attr(), 7);
}

TEST_F(ConsoleTest, WritesInCurrentAttributeAndAdvances) {
  con.move_cursor(78, 3);
  con.set_attr(0x1E);
  con.write_text("abc");
  EXPECT_EQ(row_text(con, 3, 78, 80), "abc");
  EXPECT_EQ(con.screen().at(79, 3).attr, 0x1E);
  EXPECT_TRUE(con.written().written(79, 3));
  EXPECT_FALSE(con.written().written(1, 1));
  // Past the right edge the cursor goes to the first column of the next row.
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 4);
}

TEST_F(ConsoleTest, NumbersAndReals) {
  struct Case {
    std::function<void(Console&)> write;
    std::string text;
  } cases[] = {
      {[](Console& c) { c.write_text(0); }, "0"},
      {[](Console& c) { c.write_text(-42); }, "-42"},
      {[](Console& c) { c.write_text(65535u); }, "65535"},
      {[](Console& c) { c.write_text(Real{2.42, 4, 2}); }, "2.42"},
      {[](Console& c) { c.write_text(Real{3.5, 6, 2}); }, "  3.50"},
      {[](Console& c) { c.write_text(Real{12.345, 2, 1}); }, "12.3"},
      {[](Console& c) { c.write_text(Real{7.0, 3, 0}); }, "  7"},
  };
  for (const Case& c : cases) {
    Console fresh(dev);
    fresh.move_cursor(1, 1);
    c.write(fresh);
    EXPECT_EQ(row_text(fresh, 1, 1, static_cast<int>(c.text.size())), c.text);
    EXPECT_EQ(fresh.cursor_column(), static_cast<int>(c.text.size()) + 1);
  }
}

TEST_F(ConsoleTest, ControlCodes) {
  con.set_viewport(11, 6, 20, 10);
  con.move_cursor(5, 2);
  con.write_text('\r');
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 2);
  con.move_cursor(5, 2);
  con.write_text('\n');  // next row, same column
  EXPECT_EQ(con.cursor_column(), 5);
  EXPECT_EQ(con.cursor_row(), 3);
  con.write_text('\b');
  EXPECT_EQ(con.cursor_column(), 4);
  con.move_cursor(1, 3);
  con.write_text('\b');  // not past the first column
  EXPECT_EQ(con.cursor_column(), 1);
  con.write_text('\a');
  EXPECT_EQ(dev.events.size(), 2u);  // the bell: a tone that stops at once
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.screen().at(11, 8).ch, ' ');
  // Every other code shows its glyph.
  for (int code : {0, 1, 9, 12, 26, 27, 127, 255}) {
    con.move_cursor(1, 1);
    con.write_text(static_cast<char>(code));
    EXPECT_EQ(con.screen().at(11, 6).ch, static_cast<std::uint8_t>(code));
    EXPECT_EQ(con.cursor_column(), 2);
  }
}

TEST_F(ConsoleTest, ScrollRules) {
  // A 10x3 viewport with known rows.
  struct Case {
    const char* name;
    std::function<void(Console&)> act;
    bool scrolled;
    int col, row;
  } cases[] = {
      {"character in the bottom-right cell", [](Console& c) { c.move_cursor(10, 3); c.write_text('Z'); }, true, 1, 3},
      {"character before it", [](Console& c) { c.move_cursor(9, 3); c.write_text('Z'); }, false, 10, 3},
      {"line end on the bottom row", [](Console& c) { c.move_cursor(4, 3); c.write_line(); }, true, 1, 3},
      {"line feed on the bottom row", [](Console& c) { c.move_cursor(4, 3); c.write_text('\n'); }, true, 4, 3},
      {"line end above it", [](Console& c) { c.move_cursor(4, 2); c.write_line(); }, false, 1, 3},
      {"wrap from the row above", [](Console& c) { c.move_cursor(10, 2); c.write_text('Z'); }, false, 1, 3},
  };
  for (const Case& c : cases) {
    FakeDevice d;
    Console k(d);
    k.set_viewport(11, 6, 20, 8);
    k.set_attr(0x1F);
    k.write_text("aaaaaaaaaabbbbbbbbbbcccccccc");  // stops before the bottom-right cell
    k.set_attr(0x2A);
    c.act(k);
    if (c.scrolled) {
      EXPECT_EQ(row_text(k, 6, 11, 20), "bbbbbbbbbb") << c.name;
      EXPECT_EQ(row_text(k, 8, 11, 20), "          ") << c.name;
      EXPECT_EQ(k.screen().at(11, 8).attr, 0x2A) << c.name;  // new row in the current attribute
    } else {
      EXPECT_EQ(row_text(k, 6, 11, 20), "aaaaaaaaaa") << c.name;
    }
    // Outside the viewport nothing moves.
    EXPECT_FALSE(k.written().written(11, 5)) << c.name;
    EXPECT_FALSE(k.written().written(21, 6)) << c.name;
    EXPECT_EQ(k.cursor_column(), c.col) << c.name;
    EXPECT_EQ(k.cursor_row(), c.row) << c.name;
  }
}

TEST_F(ConsoleTest, ClearViewportBlanksInCurrentAttribute) {
  con.set_viewport(3, 3, 5, 4);
  con.set_attr(0x47);
  con.move_cursor(2, 2);
  con.clear_viewport();
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 1);
  for (int r = 3; r <= 4; ++r)
    for (int c = 3; c <= 5; ++c) EXPECT_EQ(con.screen().at(c, r), (Cell{' ', 0x47}));
  EXPECT_FALSE(con.written().written(2, 3));
  EXPECT_FALSE(con.written().all_written());
  con.set_viewport(1, 1, 80, 25);
  con.clear_viewport();
  EXPECT_TRUE(con.written().all_written());
}

TEST_F(ConsoleTest, WriteClippedStopsAtTheRightEdge) {
  con.set_viewport(6, 4, 25, 20);
  con.move_cursor(1, 17);
  con.write_clipped("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(row_text(con, 20, 6, 25), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_FALSE(con.written().written(26, 20));
  EXPECT_EQ(con.cursor_row(), 17);  // no wrap, no scroll
  EXPECT_FALSE(con.written().written(6, 19));
}

TEST_F(ConsoleTest, WriteClippedLeavesTheCursorAfterTheTextOrOnTheLastCell) {
  struct Case {
    int col;
    const char* text;
    int cursor;
    const char* row;  // columns 6..25 of screen row 4
  } cases[] = {
      {1, "", 1, "...................."},
      {1, "ABC", 4, "ABC................."},
      {18, "ABC", 20, ".................ABC"},
      {18, "ABCD", 20, ".................ABC"},
      {20, "AB", 20, "...................A"},
  };
  for (const Case& c : cases) {
    Console fresh(dev);
    fresh.set_viewport(6, 4, 25, 20);
    fresh.clear_viewport();
    fresh.write_text(std::string(20, '.'));
    fresh.move_cursor(c.col, 1);
    const std::uint64_t writes = fresh.written().writes();
    fresh.write_clipped(c.text);
    EXPECT_EQ(row_text(fresh, 4, 6, 25), c.row) << c.text << " at " << c.col;
    EXPECT_EQ(fresh.cursor_column(), c.cursor) << c.text << " at " << c.col;
    EXPECT_EQ(fresh.cursor_row(), 1);
    EXPECT_EQ(fresh.written().writes() != writes, *c.text != '\0') << "only a write is recorded";
  }
}

TEST_F(ConsoleTest, ReadKeyHoldsTheScanCode) {
  dev.type_ahead("a");
  dev.press_ahead(scan::kUp);
  dev.type_ahead("\r");
  EXPECT_TRUE(con.key_waiting());
  EXPECT_EQ(con.read_key(), 'a');
  EXPECT_EQ(con.read_key(), 0);
  // The held scan code waits even though the keyboard holds only ENTER.
  dev.keys.clear();
  EXPECT_TRUE(con.key_waiting());
  EXPECT_EQ(con.read_key(), scan::kUp);
  EXPECT_FALSE(con.key_waiting());
}

// A look at the keyboard never waits, however often it comes with nothing
// written between: a loop that waits for a key gives the processor back
// itself, and only such a wait lets a scripted key arrive.
TEST(ConsoleKeys, KeyWaitingOnlyLooks) {
  struct PollRecorder : FakeDevice {
    std::vector<int> timeouts;
    bool poll_key(int timeout_ms) override {
      timeouts.push_back(timeout_ms);
      return FakeDevice::poll_key(timeout_ms);
    }
  } d;
  d.key(PcKey{'a', 0});
  Console c(d);
  c.write_text('x');
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(c.key_waiting()) << "look " << i + 1;
  EXPECT_EQ(d.timeouts, (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(c.wait_for_input(100));
  EXPECT_TRUE(c.key_waiting());
  EXPECT_EQ(c.read_key(), 'a');
}

TEST_F(ConsoleTest, ToneAndWait) {
  con.tone_on(18);  // too low: nothing
  con.tone_on(1600);
  con.wait_ms(20);
  con.tone_off();
  EXPECT_EQ(dev.events, (std::vector<std::string>{"tone 1600", "sleep 20", "off"}));
}

TEST_F(ConsoleTest, CtrlBreakShowsCaretCAndEndsWith255) {
  for (int via_read = 0; via_read < 2; ++via_read) {
    FakeDevice d;
    Console k(d);
    k.move_cursor(1, 5);
    d.type_ahead("xyz");
    d.break_flag = true;
    try {
      if (via_read) (void)k.read_key();
      else k.write_text("hello");
      FAIL() << "no exit";
    } catch (const ProgramStop& e) {
      EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(row_text(k, 5, 1, 3), "^C ");
    EXPECT_EQ(k.cursor_row(), 6);
    EXPECT_EQ(k.cursor_column(), 1);
    EXPECT_TRUE(d.keys.empty());  // the key buffer was emptied
  }
}

}  // namespace
}  // namespace qv
