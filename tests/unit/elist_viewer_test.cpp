// The EList viewer: its window for each size of entry, the page, the top and
// end markers, scrolling with its beeps, and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace qv {
namespace {

using namespace test;  // NOLINT

void fill_entry(ScreenWorld& w, int n) {
  for (int i = 1; i <= n; ++i) w.ctx.entry.line[static_cast<std::size_t>(i)] = "Line " + std::to_string(i) + " of the entry";
  w.ctx.entry.count = static_cast<std::uint16_t>(n);
}

struct Geometry {
  int row, height;
};
Geometry geometry_for(int n) { return n > 16 ? Geometry{3, 19} : Geometry{(22 - n) / 2, n + 2}; }

// Checks every cell the viewer owns for the page starting at top, and that
// the rest of the screen is what was there before.
void expect_page(const ScreenWorld& w, const ScreenBuffer& s, const ScreenBuffer& before, int n, int top,
                 std::string_view tag) {
  const Geometry g = geometry_for(n);
  const int r0 = g.row, r1 = g.row + g.height - 1;
  const int bottom = top + 16 <= n ? top + 16 : n;
  SCOPED_TRACE("n " + std::to_string(n) + ", top " + std::to_string(top));

  // Frame: double horizontal, single vertical lines, light blue.
  EXPECT_EQ(s.at(1, r0), (Cell{213, 0x09}));
  EXPECT_EQ(s.at(78, r0), (Cell{184, 0x09}));
  EXPECT_EQ(s.at(1, r1), (Cell{212, 0x09}));
  EXPECT_EQ(s.at(78, r1), (Cell{190, 0x09}));
  for (int r = r0 + 1; r < r1; ++r) {
    EXPECT_EQ(s.at(1, r), (Cell{179, 0x09})) << r;
    EXPECT_EQ(s.at(78, r), (Cell{179, 0x09})) << r;
  }
  EXPECT_EQ(s.at(2, r0), (Cell{205, 0x09}));
  EXPECT_EQ(s.at(2, r1), (Cell{205, 0x09}));
  EXPECT_EQ(s.at(77, r1), (Cell{205, 0x09}));
  EXPECT_EQ(text_of(s, r0, 3, 2 + static_cast<int>(tag.size())), tag);
  EXPECT_EQ(attr_of(s, r0, 3, 2 + static_cast<int>(tag.size())), 0x0B);
  EXPECT_EQ(text_of(s, r0, 60, 76), "EList Information");
  EXPECT_EQ(attr_of(s, r0, 60, 76), 0x0E);
  EXPECT_EQ(text_of(s, r1, 60, 76), "ENTER, ESC - Exit");
  EXPECT_EQ(attr_of(s, r1, 60, 76), 0x01);

  // The marker on the bottom-left of the frame.
  std::string marker;
  if (top == 1 && bottom < n) marker = "Top of Info";
  if (top > 1 && bottom == n) marker = "End of Info";
  const int m = static_cast<int>(marker.size());
  EXPECT_EQ(text_of(s, r1, 3, 18), marker + chars(16 - marker.size(), 205));
  if (m > 0) {
    EXPECT_EQ(attr_of(s, r1, 3, 2 + m), 0x0F);
  }
  EXPECT_EQ(attr_of(s, r1, 3 + m, 18), 0x09);

  // The page: lines top to bottom, one per interior row, cyan.
  ASSERT_EQ(r1 - r0 - 1, bottom - top + 1) << "interior rows";
  for (int i = top; i <= bottom; ++i) {
    const int r = r0 + 1 + (i - top);
    std::string line = w.ctx.entry.line[static_cast<std::size_t>(i)].str();
    line.resize(76, ' ');
    EXPECT_EQ(text_of(s, r, 2, 77), line) << "row " << r;
    EXPECT_EQ(attr_of(s, r, 2, 77), 0x03) << "row " << r;
  }

  // The shadow keeps the characters and darkens them; the rest is untouched.
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      const bool window = r >= r0 && r <= r1 && c <= 78;
      const bool shadow = (c >= 79 && r > r0 && r <= r1) || (r == r1 + 1 && c >= 3);
      if (window) continue;
      Cell expect = before.at(c, r);
      if (shadow) expect.attr = 8;
      ASSERT_EQ(s.at(c, r).ch, expect.ch) << c << "," << r;
      ASSERT_EQ(s.at(c, r).attr, expect.attr) << c << "," << r;
    }
}

// Up and Down as the page rules give them: top stays within 1 .. max(1, n-16).
struct Step {
  PcKey key;
  int top;  // after the key
  bool beep;
};

TEST(ElistViewer, GeometryMarkersAndScrolling) {
  for (int n : {1, 2, 15, 16, 17, 18, 50}) {
    const int last_top = n > 17 ? n - 16 : 1;
    std::vector<Step> steps = {{kUp, 1, true}};
    for (int t = 2; t <= last_top; ++t) steps.push_back({kDown, t, false});
    steps.push_back({kDown, last_top, true});
    steps.push_back({kUp, last_top > 1 ? last_top - 1 : 1, last_top == 1});
    steps.push_back({kDown, last_top, last_top == 1});

    ScreenWorld w;
    fill_entry(w, n);
    fill_pattern(w.con);
    const ScreenBuffer before = w.con.screen();
    for (const Step& st : steps) w.dev.key(st.key);
    w.dev.key(kEsc);
    view_elist_entry(w.ctx, "SOME_ECHO ", static_cast<std::uint16_t>(n));
    ASSERT_EQ(w.dev.shots.size(), steps.size() + 1);

    expect_page(w, w.dev.shots[0].screen, before, n, 1, "SOME_ECHO ");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Snapshot& after = w.dev.shots[i + 1];
      expect_page(w, after.screen, before, n, steps[i].top, "SOME_ECHO ");
      EXPECT_EQ(after.beeps - w.dev.shots[i].beeps, steps[i].beep ? 1 : 0);
    }
    EXPECT_EQ(w.kit.open_count(), 0);
    EXPECT_EQ(screen_diff(w.con.screen(), before), "");
  }
}

TEST(ElistViewer, PageNumbersSpelledOut) {
  // n = 18: lines 2 to 18 after one Down; n = 50: lines 34 to 50 at the end.
  struct Case {
    int n, downs, first_line, last_line;
    const char* marker;
  };
  const Case cases[] = {{18, 0, 1, 17, "Top of Info"}, {18, 1, 2, 18, "End of Info"}, {50, 33, 34, 50, "End of Info"}};
  for (const Case& c : cases) {
    ScreenWorld w;
    fill_entry(w, c.n);
    for (int i = 0; i < c.downs; ++i) w.dev.key(kDown);
    w.dev.key(kEnter);
    view_elist_entry(w.ctx, "T ", static_cast<std::uint16_t>(c.n));
    const ScreenBuffer& s = w.dev.shots.back().screen;
    SCOPED_TRACE(std::to_string(c.n) + " lines, " + std::to_string(c.downs) + " downs");
    const std::string first = "Line " + std::to_string(c.first_line) + " of the entry";
    const std::string last = "Line " + std::to_string(c.last_line) + " of the entry";
    EXPECT_EQ(text_of(s, 4, 2, 77), first + blanks(76 - first.size()));
    EXPECT_EQ(text_of(s, 20, 2, 77), last + blanks(76 - last.size()));
    EXPECT_EQ(text_of(s, 21, 3, 13), c.marker);
  }
}

TEST(ElistViewer, UpperCaseHAndPScrollLowerCaseOnlyRedraw) {
  struct Case {
    std::vector<PcKey> keys;
    int top;
    int beeps;
  };
  const std::vector<Case> cases = {
      {{ch('P')}, 2, 0},         {{ch('P'), ch('P')}, 2, 1}, {{ch('P'), ch('H')}, 1, 0}, {{ch('H')}, 1, 1},
      {{ch('p')}, 1, 0},         {{ch('P'), ch('h')}, 2, 0}, {{ch('x'), kF1}, 1, 0},     {{kRight, kPgDn}, 1, 0},
  };
  for (const Case& c : cases) {
    ScreenWorld w;
    fill_entry(w, 18);
    const ScreenBuffer before = w.con.screen();
    w.keys(c.keys);
    w.dev.key(kEsc);
    view_elist_entry(w.ctx, "T ", 18);
    SCOPED_TRACE(c.keys.size());
    expect_page(w, w.dev.shots.back().screen, before, 18, c.top, "T ");
    EXPECT_EQ(w.dev.beeps(), c.beeps);
  }
}

TEST(ElistViewer, EscAndEnterClose) {
  for (PcKey close : {kEsc, kEnter}) {
    ScreenWorld w;
    fill_entry(w, 5);
    fill_pattern(w.con);
    // The information window lies beneath, as in the program.
    w.kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = 0x71, .frame = FrameStyle::Solid,
                       .shadow = Shadow::RightDark});
    const ScreenBuffer before = w.con.screen();
    w.dev.key(close);
    view_elist_entry(w.ctx, "T ", 5);
    EXPECT_EQ(w.dev.shots.size(), 1u);
    EXPECT_EQ(w.dev.pending(), 0u);
    EXPECT_EQ(w.kit.open_count(), 1);
    EXPECT_EQ(screen_diff(w.con.screen(), before), "");
    EXPECT_EQ(w.con.attr(), Console::kNormalAttr);
    EXPECT_GE(w.pc.idles(), 1) << "the wait gives the processor back";
  }
}

TEST(ElistViewer, FullWidthLinesKeepEveryLineInItsRow) {
  const std::string full(76, 'W');
  struct Case {
    int n;
    std::vector<int> full_lines;
    int downs;
  };
  const Case cases[] = {
      {3, {2}, 0},             // in the middle of a short entry
      {3, {3}, 0},             // on the bottom row
      {3, {1, 2, 3}, 0},       // every line
      {20, {5, 17}, 0},        // the last line of the first page
      {20, {5, 17, 20}, 3},    // the last line of the entry
  };
  for (const Case& c : cases) {
    ScreenWorld w;
    fill_entry(w, c.n);
    for (int i : c.full_lines) w.ctx.entry.line[static_cast<std::size_t>(i)] = full;
    fill_pattern(w.con);
    const ScreenBuffer before = w.con.screen();
    for (int i = 0; i < c.downs; ++i) w.dev.key(kDown);
    w.dev.key(kEsc);
    view_elist_entry(w.ctx, "T ", static_cast<std::uint16_t>(c.n));
    for (int i = 0; i <= c.downs; ++i)
      expect_page(w, w.dev.shots[static_cast<std::size_t>(i)].screen, before, c.n, 1 + i, "T ");
  }
}

}  // namespace
}  // namespace qv
