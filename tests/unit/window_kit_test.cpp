// The window kit on exact cells: frames, shadows, titles, the explode, the
// stack with its limit, and what closing puts back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/cp437.h"
#include "term/glyphs.h"
#include "support/fake_device.h"
#include "support/screen_text.h"
#include "ui/window_kit.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::row_text;
using test::screen_diff;

class WindowKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known, varied background so saving and shadows can be checked.
    for (int r = 1; r <= kScreenRows; ++r)
      for (int c = 1; c <= kScreenCols; ++c)
        con.put_cell(c, r, Cell{static_cast<std::uint8_t>('a' + (c + r) % 26), static_cast<std::uint8_t>(c % 16)});
  }
  Cell background(int c, int r) const {
    return Cell{static_cast<std::uint8_t>('a' + (c + r) % 26), static_cast<std::uint8_t>(c % 16)};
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

// Where the n-th character of UTF-8 text begins.
std::size_t utf8_offset(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) break;
  return i;
}

TEST_F(WindowKitTest, FrameStyles) {
  struct Case {
    FrameStyle style;
    std::vector<std::string> shows;
  } cases[] = {
      {FrameStyle::Single, {"┌────┐", "│    │", "│    │", "└────┘"}},
      {FrameStyle::Double, {"╔════╗", "║    ║", "║    ║", "╚════╝"}},
      {FrameStyle::DoubleHorizontal, {"╒════╕", "│    │", "│    │", "╘════╛"}},
      {FrameStyle::DoubleVertical, {"╓────╖", "║    ║", "║    ║", "╙────╜"}},
      {FrameStyle::Solid, {"██████", "█    █", "█    █", "██████"}},
      {FrameStyle::LightShade, {"░░░░░░", "░    ░", "░    ░", "░░░░░░"}},
      {FrameStyle::MediumShade, {"▒▒▒▒▒▒", "▒    ▒", "▒    ▒", "▒▒▒▒▒▒"}},
      {FrameStyle::DarkShade, {"▓▓▓▓▓▓", "▓    ▓", "▓    ▓", "▓▓▓▓▓▓"}},
      // A style the kit does not have draws the single line.
      {FrameStyle{0}, {"┌────┐", "│    │", "│    │", "└────┘"}},
      {FrameStyle{9}, {"┌────┐", "│    │", "│    │", "└────┘"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    kit.open_window({.row = 5, .col = 10, .height = 4, .width = 6, .attr = 0x1E, .frame_attr = 0x4F, .frame = c.style});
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
  kit.open_window({.row = 3, .col = 5, .height = 19, .width = 22, .frame = FrameStyle::Double,
                   .shadow = Shadow::RightTint});
  EXPECT_EQ(con.viewport(), (Viewport{6, 4, 25, 20}));
  EXPECT_EQ(con.attr(), 7);
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 1);
}

// Which cells each shadow covers and what it makes of them, as pictures: a
// window of 3 rows by 6 columns at row 2, column 3, over a screen of dots.
TEST_F(WindowKitTest, ShadowTypes) {
  const std::vector<std::string> window = {
      "...........", "..┌────┐...", "..│    │...", "..└────┘...", "...........", "...........",
  };
  // '#': in the shadow's attribute.
  const std::vector<std::string> right_side = {
      "...........", "...........", "........##.", "........##.", "....######.", "...........",
  };
  const std::vector<std::string> left_side = {
      "...........", "...........", "##.........", "##.........", "######.....", "...........",
  };
  const std::vector<std::string> nowhere(6, "...........");
  struct Case {
    Shadow shadow;
    const std::vector<std::string>& covers;
    std::string_view fill;  // empty: the characters stay
  } cases[] = {
      {Shadow::None, nowhere, ""},
      {Shadow::LeftTint, left_side, ""},    {Shadow::RightTint, right_side, ""},
      {Shadow::LeftSolid, left_side, "█"},  {Shadow::RightSolid, right_side, "█"},
      {Shadow::LeftLight, left_side, "░"},  {Shadow::RightLight, right_side, "░"},
      {Shadow::LeftMedium, left_side, "▒"}, {Shadow::RightMedium, right_side, "▒"},
      {Shadow::LeftDark, left_side, "▓"},   {Shadow::RightDark, right_side, "▓"},
      // Past the named ones: a tint on the side of their parity.
      {Shadow{11}, left_side, ""},          {Shadow{12}, right_side, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shadow));
    for (int r = 1; r <= kScreenRows; ++r)
      for (int col = 1; col <= kScreenCols; ++col) con.put_cell(col, r, Cell{'.', 0x07});
    const ScreenBuffer before = con.screen();
    kit.open_window({.row = 2, .col = 3, .height = 3, .width = 6, .attr = 0x1E, .frame_attr = 0x1F,
                     .shadow_attr = 0x08, .shadow = c.shadow});
    std::vector<std::string> shadow;
    std::vector<std::string> want;
    for (int r = 1; r <= 6; ++r) {
      std::string marks;
      for (int col = 1; col <= 11; ++col) marks += con.screen().at(col, r).attr == 0x08 ? '#' : '.';
      shadow.push_back(marks);
      std::string row = window[r - 1];
      if (!c.fill.empty())
        for (std::size_t at = 0; (at = c.covers[r - 1].find('#', at)) != std::string::npos; ++at)
          row.replace(utf8_offset(row, at), 1, c.fill);
      want.push_back(row);
    }
    EXPECT_EQ(shadow, c.covers);
    EXPECT_EQ(picture(con, 1, 1, 6, 11), want);
    kit.close_window();
    EXPECT_EQ(screen_diff(con.screen(), before), "");
  }
}

TEST_F(WindowKitTest, ShadowAtTheScreenEdgeIsClipped) {
  kit.open_window({.row = 20, .col = 70, .height = 6, .width = 11, .attr = 0x1E, .frame_attr = 0x1F,
                   .frame = FrameStyle::Double, .shadow = Shadow::RightDark, .explode = true});
  kit.open_window({.row = 1, .col = 1, .height = 3, .width = 5, .attr = 0x1E, .frame_attr = 0x1F,
                   .frame = FrameStyle::Double, .shadow = Shadow::LeftDark});
  kit.close_window();
  kit.close_window();
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(con.screen().at(c, r), background(c, r));
}

TEST_F(WindowKitTest, TitlePositions) {
  // Window at row 3, column 5, 19 high and 22 wide: frame rows 3 and 21,
  // columns 5 and 26. "ABCDE" starts two columns in from the left corner,
  // ends two columns before the right one, or is centred (columns 14 to 18).
  struct Case {
    TitlePosition position;
    int row, col;
  } cases[] = {
      {TitlePosition::TopLeft, 3, 7},     {TitlePosition::TopCentre, 3, 14},     {TitlePosition::TopRight, 3, 20},
      {TitlePosition::BottomLeft, 21, 7}, {TitlePosition::BottomCentre, 21, 14}, {TitlePosition::BottomRight, 21, 20},
  };
  for (const Case& c : cases) {
    SetUp();
    kit.open_window({.row = 3, .col = 5, .height = 19, .width = 22, .frame = FrameStyle::Double,
                     .shadow = Shadow::RightTint});
    con.move_cursor(3, 4);
    con.set_attr(0x07);
    kit.window_title(c.position, 0x09, "ABCDE");
    SCOPED_TRACE(static_cast<int>(c.position));
    EXPECT_EQ(row_text(con, c.row, c.col, c.col + 4), "ABCDE");
    EXPECT_EQ(con.screen().at(c.col + 2, c.row).attr, 0x09);
    EXPECT_NE(con.screen().at(c.col - 1, c.row).ch, 'E');
    EXPECT_EQ(con.cursor_column(), 3);  // cursor and attribute stay
    EXPECT_EQ(con.cursor_row(), 4);
    EXPECT_EQ(con.attr(), 0x07);
    kit.close_window();
  }
}

TEST_F(WindowKitTest, TitleIsNotClippedToTheFrameButCutTo80) {
  kit.open_window({.row = 10, .col = 10, .height = 5, .width = 10, .frame = FrameStyle::Double});
  kit.window_title(TitlePosition::BottomLeft, 0x0F, "0123456789ABCDEFGHIJ");  // runs past the frame's corner
  EXPECT_EQ(row_text(con, 14, 12, 31), "0123456789ABCDEFGHIJ");
  kit.close_window();
  kit.open_window({.row = 2, .col = 1, .height = 5, .width = 80, .frame = FrameStyle::Double});
  kit.window_title(TitlePosition::TopLeft, 0x0F, std::string(100, 'x'));
  EXPECT_EQ(row_text(con, 2, 3, 80), std::string(78, 'x'));  // stops at the screen's edge
  EXPECT_NE(con.screen().at(1, 3).ch, 'x');
}

TEST_F(WindowKitTest, CloseRestoresTheWindowBelow) {
  con.move_cursor(40, 22);
  kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = 0x71, .frame = FrameStyle::Solid,
                   .shadow = Shadow::RightDark});
  con.set_foreground(4);
  con.move_cursor(10, 2);
  kit.open_window({.row = 15, .col = 15, .height = 3, .width = 20, .attr = 4, .frame_attr = 12,
                   .frame = FrameStyle::DoubleHorizontal, .shadow_attr = 7});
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
  for (int i = 0; i < WindowKit::kMaxWindows; ++i) kit.open_window({.row = 2, .col = 2, .height = 10, .width = 40});
  EXPECT_EQ(kit.open_count(), 30);
  const Viewport vp = con.viewport();
  kit.open_window({.row = 10, .col = 10, .height = 5, .width = 5});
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
  kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = 0x71, .frame = FrameStyle::Solid,
                   .shadow = Shadow::RightDark, .explode = true});
  ASSERT_GE(dev.frames.size(), 2u);
  // Centre column 12+64-32 = 44, centre row 9+4-2 = 11: the first frame is 3x3 around it.
  const ScreenBuffer& first = dev.frames.front();
  EXPECT_EQ(first.at(43, 10).ch, 219);
  EXPECT_EQ(first.at(45, 12).ch, 219);
  EXPECT_EQ(first.at(44, 11), (Cell{' ', 0x71}));
  EXPECT_EQ(first.at(42, 11), background(42, 11));
  EXPECT_EQ(first.at(44, 9), background(44, 9));
  // The second step: sides out by 3 columns, top and bottom by one row (to the window's rows).
  const ScreenBuffer& second = dev.frames[1];
  EXPECT_EQ(second.at(40, 9).ch, 219);
  EXPECT_EQ(second.at(48, 13).ch, 219);
  EXPECT_EQ(second.at(39, 11), background(39, 11));
  EXPECT_EQ(second.at(41, 11), (Cell{' ', 0x71}));
  // The whole window at the end, the same as without the explode.
  ScreenBuffer exploded = con.screen();
  kit.close_window();
  kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = 0x71, .frame = FrameStyle::Solid,
                   .shadow = Shadow::RightDark});
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(exploded.at(c, r), con.screen().at(c, r));
}

}  // namespace
}  // namespace qv
