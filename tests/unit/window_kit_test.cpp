// The window kit on exact cells: frames, shadows, titles, the explode, the
// stack with its limit, and what closing puts back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/glyphs.h"
#include "support/fake_device.h"
#include "support/screen_text.h"
#include "ui/window_kit.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::row_text;

class WindowKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known, varied background so saving and shadows can be checked.
    for (int r = 1; r <= kScreenRows; ++r)
      for (int c = 1; c <= kScreenCols; ++c)
        con.screen().set(c, r, Cell{static_cast<std::uint8_t>('a' + (c + r) % 26), static_cast<std::uint8_t>(c % 16), true});
  }
  Cell background(int c, int r) const {
    return Cell{static_cast<std::uint8_t>('a' + (c + r) % 26), static_cast<std::uint8_t>(c % 16), true};
  }
  FakeDevice dev;
  Console con{dev};
  WindowKit kit{con};
};

TEST(MakeAttr, Values) {
  struct Case {
    unsigned fg, bg;
    std::uint8_t attr;
  } cases[] = {{1, 7, 0x71}, {5, 7, 0x75}, {15, 0, 0x0F}, {16, 1, 0x90}, {31, 7, 0xFF}, {14, 1, 0x1E}, {0, 15, 0xF0}};
  for (const Case& c : cases) EXPECT_EQ(make_attr(c.fg, c.bg), c.attr) << c.fg << "," << c.bg;
}

// A screen area as the user sees it: the glyph of every cell, row by row.
std::vector<std::string> picture(const Console& con, int top, int left, int bottom, int right) {
  std::vector<std::string> rows;
  for (int r = top; r <= bottom; ++r) {
    std::string row;
    for (int c = left; c <= right; ++c) append_utf8(row, cp437_to_unicode(con.screen().at(c, r).ch));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(WindowKitTest, FrameStyles) {
  struct Case {
    int style;
    std::vector<std::string> shows;
  } cases[] = {
      {1, {"┌────┐", "│    │", "│    │", "└────┘"}}, {2, {"╔════╗", "║    ║", "║    ║", "╚════╝"}},
      {3, {"╒════╕", "│    │", "│    │", "╘════╛"}}, {4, {"╓────╖", "║    ║", "║    ║", "╙────╜"}},
      {5, {"██████", "█    █", "█    █", "██████"}}, {6, {"░░░░░░", "░    ░", "░    ░", "░░░░░░"}},
      {7, {"▒▒▒▒▒▒", "▒    ▒", "▒    ▒", "▒▒▒▒▒▒"}}, {8, {"▓▓▓▓▓▓", "▓    ▓", "▓    ▓", "▓▓▓▓▓▓"}},
      // A style the kit does not have draws the single line.
      {0, {"┌────┐", "│    │", "│    │", "└────┘"}}, {9, {"┌────┐", "│    │", "│    │", "└────┘"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    kit.open_window(5, 10, 4, 6, 0x1E, 0x4F, c.style, 8, 0, 0);
    EXPECT_EQ(picture(con, 5, 10, 8, 15), c.shows);
    // The frame in its attribute, the inside in the window's.
    for (int r = 5; r <= 8; ++r)
      for (int col = 10; col <= 15; ++col) {
        const bool frame = r == 5 || r == 8 || col == 10 || col == 15;
        EXPECT_EQ(con.screen().at(col, r).attr, frame ? 0x4F : 0x1E) << col << "," << r;
      }
    kit.close_window();
  }
}

TEST_F(WindowKitTest, OpenSetsViewportAttributeCursor) {
  con.move_cursor(30, 20);
  kit.open_window(3, 5, 19, 22, 7, 7, 2, 8, 2, 0);
  EXPECT_EQ(con.viewport(), (Viewport{6, 4, 25, 20}));
  EXPECT_EQ(con.attr(), 7);
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 1);
}

// Which cells a shadow covers, for both parities, and what it does to them.
TEST_F(WindowKitTest, ShadowTypes) {
  const int row = 5, col = 10, height = 4, width = 8;
  auto in_even = [&](int c, int r) {
    return (r >= row + 1 && r <= row + height - 1 && c >= col + width && c <= col + width + 1) ||
           (r == row + height && c >= col + 2 && c <= col + width + 1);
  };
  auto in_odd = [&](int c, int r) {
    return (r >= row + 1 && r <= row + height && c >= col - 2 && c <= col - 1) ||
           (r == row + height && c >= col - 2 && c <= col + width - 3);
  };
  const std::uint8_t shade[] = {0, 0, 0, 219, 219, 176, 176, 177, 177, 178, 178};
  for (int type = 0; type <= 10; ++type) {
    SetUp();
    kit.open_window(row, col, height, width, 0x1E, 0x1F, 1, 0x08, type, 0);
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) {
        const bool inside = r >= row && r < row + height && c >= col && c < col + width;
        if (inside) continue;
        const bool shaded = type != 0 && (type % 2 == 0 ? in_even(c, r) : in_odd(c, r));
        Cell want = background(c, r);
        if (shaded) {
          want.attr = 0x08;
          if (type >= 3) want.ch = shade[type];
        }
        ASSERT_EQ(con.screen().at(c, r), want) << "type " << type << " at " << c << "," << r;
      }
    }
    kit.close_window();
    for (int r = 1; r <= kScreenRows; ++r)
      for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(con.screen().at(c, r), background(c, r)) << type;
  }
}

TEST_F(WindowKitTest, ShadowAtTheScreenEdgeIsClipped) {
  kit.open_window(20, 70, 6, 11, 0x1E, 0x1F, 2, 0x08, 10, 1);
  kit.open_window(1, 1, 3, 5, 0x1E, 0x1F, 2, 0x08, 9, 0);
  kit.close_window();
  kit.close_window();
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(con.screen().at(c, r), background(c, r));
}

TEST_F(WindowKitTest, TitlePositions) {
  // Window at row 3, column 5, 19 high and 22 wide: frame rows 3 and 21.
  struct Case {
    int position;
    int row, col;
  } cases[] = {
      {1, 3, 7}, {2, 3, 5 + 11 - 2}, {3, 3, 5 + 22 - 3 - 4}, {4, 21, 7}, {5, 21, 5 + 11 - 2}, {6, 21, 5 + 22 - 3 - 4},
  };
  for (const Case& c : cases) {
    SetUp();
    kit.open_window(3, 5, 19, 22, 7, 7, 2, 8, 2, 0);
    con.move_cursor(3, 4);
    con.set_attr(0x07);
    kit.window_title(c.position, 0x09, "ABCDE");
    EXPECT_EQ(row_text(con, c.row, c.col, c.col + 4), "ABCDE") << c.position;
    EXPECT_EQ(con.screen().at(c.col + 2, c.row).attr, 0x09) << c.position;
    EXPECT_NE(con.screen().at(c.col - 1, c.row).ch, 'E') << c.position;
    EXPECT_EQ(con.cursor_column(), 3);  // cursor and attribute stay
    EXPECT_EQ(con.cursor_row(), 4);
    EXPECT_EQ(con.attr(), 0x07);
    kit.close_window();
  }
}

TEST_F(WindowKitTest, TitleIsNotClippedToTheFrameButCutTo80) {
  kit.open_window(10, 10, 5, 10, 7, 7, 2, 8, 0, 0);
  kit.window_title(4, 0x0F, "0123456789ABCDEFGHIJ");  // runs past the frame's corner
  EXPECT_EQ(row_text(con, 14, 12, 31), "0123456789ABCDEFGHIJ");
  kit.close_window();
  kit.open_window(2, 1, 5, 80, 7, 7, 2, 8, 0, 0);
  kit.window_title(1, 0x0F, std::string(100, 'x'));
  EXPECT_EQ(row_text(con, 2, 3, 80), std::string(78, 'x'));  // stops at the screen's edge
  EXPECT_NE(con.screen().at(1, 3).ch, 'x');
}

TEST_F(WindowKitTest, CloseRestoresTheWindowBelow) {
  con.move_cursor(40, 22);
  kit.open_window(9, 12, 5, 65, 0x71, 7, 5, 8, 10, 0);
  con.set_foreground(4);
  con.move_cursor(10, 2);
  kit.open_window(15, 15, 3, 20, 4, 12, 3, 7, 0, 0);
  con.write_text("Scanning");
  kit.close_window();
  EXPECT_EQ(con.viewport(), (Viewport{13, 10, 75, 12}));
  EXPECT_EQ(con.attr(), 0x71);  // the window's own attribute, not the changed foreground
  EXPECT_EQ(con.cursor_column(), 10);
  EXPECT_EQ(con.cursor_row(), 2);
  kit.close_window();
  EXPECT_EQ(con.viewport(), Viewport{});
  EXPECT_EQ(con.attr(), 7);
  EXPECT_EQ(con.cursor_column(), 40);
  EXPECT_EQ(con.cursor_row(), 22);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(con.screen().at(c, r), background(c, r));
}

TEST_F(WindowKitTest, LimitAndMessages) {
  con.set_viewport(1, 1, 80, 25);
  for (int i = 0; i < WindowKit::kMaxWindows; ++i) kit.open_window(2, 2, 10, 40, 7, 7, 1, 8, 0, 0);
  EXPECT_EQ(kit.open_count(), 30);
  const Viewport vp = con.viewport();
  kit.open_window(10, 10, 5, 5, 7, 7, 1, 8, 0, 0);
  EXPECT_EQ(kit.open_count(), 30);
  EXPECT_EQ(con.viewport(), vp);
  EXPECT_EQ(row_text(con, 3, 3, 19), "Too many windows!");  // at the cursor of the top window
  EXPECT_NE(con.screen().at(10, 10).ch, 218);
  for (int i = 0; i < WindowKit::kMaxWindows; ++i) kit.close_window();
  EXPECT_EQ(con.screen().at(2, 2), background(2, 2));
  con.move_cursor(1, 25);
  kit.close_window();
  EXPECT_EQ(row_text(con, 24, 1, 16), "No windows left!");
}

TEST_F(WindowKitTest, ExplodeGrowsFromTheCentre) {
  dev.record_frames = true;
  kit.open_window(9, 12, 5, 65, 0x71, 7, 5, 8, 10, 1);
  ASSERT_GE(dev.frames.size(), 2u);
  // Centre column 12+64-32 = 44, centre row 9+4-2 = 11: the first frame is 3x3 around it.
  const ScreenBuffer& first = dev.frames.front();
  EXPECT_EQ(first.at(43, 10).ch, 219);
  EXPECT_EQ(first.at(45, 12).ch, 219);
  EXPECT_EQ(first.at(44, 11), (Cell{' ', 0x71, true}));
  EXPECT_EQ(first.at(42, 11), background(42, 11));
  EXPECT_EQ(first.at(44, 9), background(44, 9));
  // The second step: sides out by 3 columns, top and bottom by one row (to the window's rows).
  const ScreenBuffer& second = dev.frames[1];
  EXPECT_EQ(second.at(40, 9).ch, 219);
  EXPECT_EQ(second.at(48, 13).ch, 219);
  EXPECT_EQ(second.at(39, 11), background(39, 11));
  EXPECT_EQ(second.at(41, 11), (Cell{' ', 0x71, true}));
  // The whole window at the end, the same as without the explode.
  ScreenBuffer exploded = con.screen();
  kit.close_window();
  kit.open_window(9, 12, 5, 65, 0x71, 7, 5, 8, 10, 0);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(exploded.at(c, r), con.screen().at(c, r));
}

}  // namespace
}  // namespace qv
