// The echo menu on the in-memory screen: the fixed background, the key
// table, short lists, long tags and the type-ahead search, all read from the
// screen the user sees when pressing each key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace qv {
namespace {

using namespace test;  // NOLINT

constexpr std::uint8_t kShade = 177;
// Both bars are 80 characters long, one per screen column, so the character for column c is at
// index c - 1. The arrow comes after 30 blanks and so stands at column 31.
constexpr std::string_view kPromptText =
    "                              <- Choose an echo tag from the menu to the left   ";
constexpr std::string_view kFooterText =
    "                                                                     ESC - EXIT!";

// Writes one cell per character and moves right without clipping or wrapping, so callers must cut
// the text to its row first. The cast keeps codes above 127 as unsigned cell values.
void put_text(ScreenBuffer& s, int col, int row, std::string_view text, std::uint8_t attr) {
  for (char c : text) s.set(col++, row, Cell{static_cast<std::uint8_t>(c), attr});
}

// The menu's screen as its layout describes it, with the list area blank.
ScreenBuffer menu_background() {
  // The layers go on from back to front: the shade fill, the three bars, the list window, then the
  // shadow. A later layer overwrites an earlier one, so the order matters.
  ScreenBuffer s;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) s.set(c, r, Cell{r == 25 ? std::uint8_t{' '} : kShade, 7});
  put_text(s, 1, 1, "Quorvel 1.0fw", 0x1E);
  // The 13 characters of the program name end at column 13; 67 blanks from column 14 fill the row
  // to column 80 in their own colour.
  put_text(s, 14, 1, blanks(67), 0x1B);
  put_text(s, 1, 12, kPromptText, 0x1A);
  put_text(s, 1, 24, kFooterText, 0x19);
  // The list window: rows 3 to 21, columns 5 to 26, double line.
  for (int r = 3; r <= 21; ++r)
    for (int c = 5; c <= 26; ++c) {
      // The last matching assignment wins. A corner first gets the horizontal line, then the
      // vertical line, then its own character, so the corner tests must stay after the edge tests.
      std::uint8_t ch = ' ';
      if (r == 3 || r == 21) ch = 205;
      if (c == 5 || c == 26) ch = 186;
      if (r == 3 && c == 5) ch = 201;
      if (r == 3 && c == 26) ch = 187;
      if (r == 21 && c == 5) ch = 200;
      if (r == 21 && c == 26) ch = 188;
      s.set(c, r, Cell{ch, 7});
    }
  put_text(s, 7, 3, "Available Echos", 9);
  // The shadow keeps the characters beneath it and darkens them.
  auto shade = [&](int c, int r) {
    Cell cell = s.at(c, r);
    cell.attr = 8;
    s.set(c, r, cell);
  };
  // The shadow lies two columns to the right of the window and one row below it. The side strip
  // starts at row 4 and the bottom strip at column 7, which leaves the cells beside the top right
  // and bottom left corners unshaded.
  for (int r = 4; r <= 21; ++r) {
    shade(27, r);
    shade(28, r);
  }
  for (int c = 7; c <= 28; ++c) shade(c, 22);
  return s;
}

// The menu with the list drawn from top, the selection highlighted, and the
// search text's last 16 characters on the bottom frame line.
ScreenBuffer menu_screen(const EchoTable& t, int top, int sel, std::string_view search = {}) {
  ScreenBuffer s = menu_background();
  // Sixteen characters from column 7 end at column 22, inside the frame line. For a 20-letter text
  // A to T this keeps E to T.
  if (search.size() > 16) search = search.substr(search.size() - 16);
  put_text(s, 7, 21, search, 0x0F);
  for (int r = 0; r < 17; ++r) {
    const int index = top + r;
    // A list that ends before the 17th row leaves the remaining rows as the background drew them,
    // blank with attribute 7.
    if (index > t.last_index) break;
    // The list's interior is columns 6 to 25, so a tag is cut to 20 characters even though the
    // table holds up to 24.
    const std::string_view tag = t.tag(static_cast<std::size_t>(index)).view().substr(0, 20);
    // The highlight covers the tag's own characters, including its closing blank, and not the
    // whole row: "T008 " lights columns 6 to 10. A selection outside the 17 rows leaves no row
    // highlighted.
    put_text(s, 6, 4 + r, tag, index == sel ? 0x1F : 0x07);
  }
  return s;
}

// Runs the menu over the keys and a final ESC; the last snapshot shows the
// state the keys left.
void run_menu(ScreenWorld& w, const std::vector<PcKey>& ks) {
  // A snapshot is taken as each key is read, so shots[0] is the opening screen and shots[k] shows
  // the effect of the first k keys. The final ESC is what makes the last key's effect visible.
  // ASSERT_EQ needs this function to return void.
  w.keys(ks);
  w.dev.key(kEsc);
  run_echo_menu(w.ctx);
  ASSERT_EQ(w.dev.shots.size(), ks.size() + 1);
}

// The beep count in a snapshot is a running total, so the last key's share is the difference
// between the last two snapshots. At least one key must come before the ESC, or there is no second
// snapshot to subtract.
int beeps_of_last_key(const ScreenWorld& w) {
  const auto& s = w.dev.shots;
  return s.back().beeps - s[s.size() - 2].beeps;
}

// Home comes first so that k is the index reached, whatever row the menu starts on. k must not
// exceed the last index, or the extra Downs would beep.
std::vector<PcKey> downs_to(int k) {
  std::vector<PcKey> v{kHome};
  v.insert(v.end(), static_cast<std::size_t>(k), kDown);
  return v;
}
std::vector<PcKey> plus(std::vector<PcKey> v, std::initializer_list<PcKey> more) {
  v.insert(v.end(), more);
  return v;
}
std::vector<PcKey> typed(std::string_view text) {
  std::vector<PcKey> v;
  for (char c : text) v.push_back(ch(c));
  return v;
}

// With 100 tags the menu opens at index 8 with top 0, which puts the highlight on screen row 12,
// level with the prompt's arrow.
TEST_F(ScreenFixture, MenuStartsWithTheFixedScreenAndTheNinthRowHighlighted) {
  set_numbered_tags(100);
  run_menu(*this, {});
  const Snapshot& first = dev.shots.front();
  EXPECT_EQ(screen_diff(first.screen, menu_screen(ctx.echoes, 0, 8)), "");
  EXPECT_TRUE(first.cursor.shape.hidden());

  // A few cells spelled out, so a fault in the model above cannot hide one.
  const ScreenBuffer& s = first.screen;
  EXPECT_EQ(text_of(s, 1, 1, 13), "Quorvel 1.0fw");
  EXPECT_EQ(attr_of(s, 1, 1, 13), 0x1E);
  EXPECT_EQ(attr_of(s, 1, 14, 80), 0x1B);
  EXPECT_EQ(text_of(s, 2), chars(80, kShade));
  EXPECT_EQ(attr_of(s, 23, 1, 80), 0x07);
  EXPECT_EQ(text_of(s, 12, 29, 80), kPromptText.substr(28));
  EXPECT_EQ(attr_of(s, 12, 29, 80), 0x1A);
  EXPECT_EQ(text_of(s, 24, 70, 80), "ESC - EXIT!");
  EXPECT_EQ(attr_of(s, 24, 1, 80), 0x19);
  EXPECT_EQ(text_of(s, 25), blanks(80));
  EXPECT_EQ(attr_of(s, 25, 1, 80), 0x07);
  EXPECT_EQ(text_of(s, 3, 7, 21), "Available Echos");
  EXPECT_EQ(attr_of(s, 3, 7, 21), 0x09);
  EXPECT_EQ(s.at(5, 3), (Cell{201, 7}));
  EXPECT_EQ(s.at(26, 21), (Cell{188, 7}));
  EXPECT_EQ(text_of(s, 21, 6, 25), chars(20, 205));
  EXPECT_EQ(s.at(27, 12), (Cell{' ', 8})) << "shadow over the prompt bar";
  EXPECT_EQ(s.at(28, 22), (Cell{kShade, 8})) << "shadow keeps the shade character";
  EXPECT_EQ(s.at(29, 22), (Cell{kShade, 7}));
  EXPECT_EQ(text_of(s, 12, 31, 32), "<-");
  EXPECT_EQ(text_of(s, 12, 6, 10), "T008 ");
  EXPECT_EQ(attr_of(s, 12, 6, 10), 0x1F);
  EXPECT_EQ(attr_of(s, 12, 11, 25), 0x07);
}

TEST(EchoMenuKeys, HundredTags) {
  struct Case {
    const char* name;
    std::vector<PcKey> keys;
    int sel, top;
    bool beep;
  };
  // The usual top is the selection minus 8, held between 0 and 83, since 99 - 16 = 83 fills the
  // last page. A page moves 15 tags: 8 goes to 23 with top 15. Near the ends the top snaps to its
  // limit: 69 goes to 84 with top 83, not 76, and 30 goes to 15 with top 0, not 7. From 83 on,
  // PgDn goes to 99 and beeps; from 15 down, PgUp goes to 0 and beeps.
  const std::vector<Case> cases = {
      {"Up from the start", {kUp}, 7, 0, false},
      {"Down from the start", {kDown}, 9, 1, false},
      {"Down then Up", {kDown, kUp}, 8, 0, false},
      {"Home", {kHome}, 0, 0, false},
      {"Up at the first tag", {kHome, kUp}, 0, 0, true},
      {"End", {kEnd}, 99, 83, false},
      {"Down at the last tag", {kEnd, kDown}, 99, 83, true},
      {"Up from the last tag", {kEnd, kUp}, 98, 83, false},
      {"Down near the end", plus(downs_to(91), {kDown}), 92, 83, false},
      {"Up to the ninth row from the end", plus({kEnd}, {kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp}), 91, 83, false},
      {"Up past the ninth row from the end", plus({kEnd}, {kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp}), 90, 82,
       false},
      {"PgDn from 8", {kPgDn}, 23, 15, false},
      {"PgDn twice", {kPgDn, kPgDn}, 38, 30, false},
      {"PgDn from 68", plus(downs_to(68), {kPgDn}), 83, 75, false},
      {"PgDn from 69", plus(downs_to(69), {kPgDn}), 84, 83, false},
      {"PgDn from 80", plus(downs_to(80), {kPgDn}), 95, 83, false},
      {"PgDn from 82", plus(downs_to(82), {kPgDn}), 97, 83, false},
      {"PgDn from 83", plus(downs_to(83), {kPgDn}), 99, 83, true},
      {"PgDn at the last tag", {kEnd, kPgDn}, 99, 83, true},
      {"PgUp from 31", plus(downs_to(31), {kPgUp}), 16, 8, false},
      {"PgUp from 30", plus(downs_to(30), {kPgUp}), 15, 0, false},
      {"PgUp from 16", plus(downs_to(16), {kPgUp}), 1, 0, false},
      {"PgUp from 15", plus(downs_to(15), {kPgUp}), 0, 0, true},
      {"PgUp at the first tag", {kHome, kPgUp}, 0, 0, true},
      {"PgUp from the end", {kEnd, kPgUp}, 84, 76, false},
      {"an unknown extended key", {kF1}, 8, 0, false},
      {"an unknown character", {ch('!')}, 8, 0, false},
  };
  for (const Case& c : cases) {
    // Right and Left must act exactly like PgDn and PgUp.
    for (int variant = 0; variant < 2; ++variant) {
      std::vector<PcKey> ks = c.keys;
      bool paging = false;
      for (PcKey& k : ks) {
        // The paging flag is set before the key is swapped, because after the swap the key no
        // longer compares equal to PgDn or PgUp.
        if (k == kPgDn || k == kPgUp) paging = true;
        if (variant == 1 && k == kPgDn) k = kRight;
        if (variant == 1 && k == kPgUp) k = kLeft;
      }
      // Without a page key the second variant would only repeat the first.
      if (variant == 1 && !paging) continue;
      SCOPED_TRACE(std::string(c.name) + (variant ? " (Right/Left)" : ""));
      ScreenWorld w;
      w.set_numbered_tags(100);
      run_menu(w, ks);
      const Snapshot& after = w.dev.shots.back();
      const auto v = w.menu_view(after.screen);
      EXPECT_EQ(v.selection, c.sel);
      EXPECT_EQ(v.top, c.top);
      EXPECT_EQ(v.highlighted, 1);
      EXPECT_EQ(beeps_of_last_key(w), c.beep ? 1 : 0);
      // Because the count is a running total, zero just before the last key covers all the keys
      // ahead of it.
      EXPECT_EQ(w.dev.shots[w.dev.shots.size() - 2].beeps, 0) << "the keys before the last one beep";
      EXPECT_EQ(screen_diff(after.screen, menu_screen(w.ctx.echoes, c.top, c.sel)), "");
    }
  }
}

TEST_F(ScreenFixture, EscClosesTheListWindowAndReturns) {
  set_numbered_tags(100);
  dev.type_ahead("x");  // typed before the menu was drawn: dropped
  keys({kDown, ch('!')});
  dev.key(kEsc);
  run_echo_menu(ctx);
  EXPECT_EQ(ctx.last_key, 27);
  EXPECT_EQ(kit.open_count(), 0);
  // Nothing is left in the queue, so the key typed ahead was taken out and not merely passed over.
  EXPECT_EQ(dev.pending(), 0u);
  EXPECT_GE(pc.idles(), 3) << "every wait gives the processor back";
  // The background comes back where the window and its shadow were.
  ScreenBuffer bare = menu_background();
  // The rectangle takes in the window and its shadow, rows 3 to 22 and columns 5 to 28. Row 12
  // gets the prompt bar back and the other rows get the shade fill. The few cells in it that were
  // never covered already hold these values.
  for (int r = 3; r <= 22; ++r)
    for (int c = 5; c <= 28; ++c) {
      const std::uint8_t ch = r == 12 ? static_cast<std::uint8_t>(kPromptText[static_cast<std::size_t>(c - 1)]) : kShade;
      const std::uint8_t attr = r == 12 ? 0x1A : 0x07;
      bare.set(c, r, Cell{ch, attr});
    }
  EXPECT_EQ(screen_diff(con.screen(), bare), "");
  // The key typed ahead neither searched nor moved anything.
  EXPECT_EQ(screen_diff(dev.shots[0].screen, menu_screen(ctx.echoes, 0, 8)), "");
  EXPECT_EQ(menu_view(dev.shots[1].screen).selection, 9);
}

TEST(EchoMenuShortLists, StayInsideTheListAndTheWindow) {
  // The sizes are a single tag, fewer than nine tags, one short of a full window, and exactly the
  // 17 rows of the window.
  for (int n : {1, 5, 16, 17}) {
    const int last = n - 1;
    // The menu opens on the ninth tag, or on the last one if there are fewer: 5 tags start at
    // index 4, 16 tags at index 8.
    const int start = n < 9 ? last : 8;
    struct Case {
      const char* name;
      std::vector<PcKey> keys;
      int sel;
      bool beep;
    };
    // A page key overshoots in each of these lists, so it goes to the end and beeps even when the
    // highlight moves. With 17 tags, PgDn from 8 would reach 23 and stops at 16.
    const std::vector<Case> cases = {
        {"start", {}, start, false},
        {"End", {kEnd}, last, false},
        {"PgDn", {kPgDn}, last, true},
        {"Right", {kRight}, last, true},
        {"PgDn at the last tag", {kEnd, kPgDn}, last, true},
        {"Down to the last tag", downs_to(last), last, false},
        {"Down past the last tag", plus(downs_to(last), {kDown}), last, true},
        {"Up from the start", {kUp}, start > 0 ? start - 1 : 0, start == 0},
        {"End then Up", {kEnd, kUp}, last > 0 ? last - 1 : 0, last == 0},
        {"PgUp", {kPgUp}, 0, true},
        {"Home", {kHome}, 0, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(n) + " tags: " + c.name);
      ScreenWorld w;
      w.set_numbered_tags(static_cast<std::size_t>(n));
      run_menu(w, c.keys);
      const Snapshot& after = w.dev.shots.back();
      const auto v = w.menu_view(after.screen);
      EXPECT_EQ(v.selection, c.sel);
      EXPECT_EQ(v.top, 0);
      EXPECT_EQ(v.highlighted, 1);
      // The "start" case presses no key before ESC and so has one snapshot; its total is compared
      // directly, as there is no earlier one to subtract.
      EXPECT_EQ(c.keys.empty() ? after.beeps : beeps_of_last_key(w), c.beep ? 1 : 0);
      EXPECT_EQ(screen_diff(after.screen, menu_screen(w.ctx.echoes, 0, c.sel)), "");
      // Row 4 + n is the first row below the last tag. With 17 tags that is row 21, so the loop
      // does not run.
      for (int r = 4 + n; r <= 20; ++r) {
        EXPECT_EQ(text_of(after.screen, r, 6, 25), blanks(20)) << "row " << r;
        EXPECT_EQ(attr_of(after.screen, r, 6, 25), 0x07) << "row " << r;
      }
    }
    // A match among the last eight tags keeps the first tag on the first row.
    ScreenWorld w;
    // With 17 tags the match is index 16, and 16 - 8 would give top 8; the list fits the window,
    // so the top must stay 0.
    w.set_numbered_tags(static_cast<std::size_t>(n));
    const std::string last_tag = ScreenWorld::numbered_tag(static_cast<std::size_t>(last));
    run_menu(w, typed(last_tag));
    EXPECT_EQ(screen_diff(w.dev.shots.back().screen, menu_screen(w.ctx.echoes, 0, last, last_tag)), "")
        << n << " tags, search " << last_tag;
  }
}

TEST_F(ScreenFixture, LongTagsAreCutToTheirRow) {
  // Long tags next to short ones, and on the bottom row of the list.
  std::vector<std::string> lines = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ a tag cut to 24 characters",
      "AB short",
      "ABCDEFGHIJKLMNOPQRS twenty characters with the blank",
      "ABCDEFGHIJKLMNOPQRSTU twenty-two",
  };
  // The filler starts at index 4 so that each number agrees with its index, and it makes the list
  // longer than the 17 rows.
  for (int i = 4; i < 30; ++i) lines.push_back(numbered_tag(static_cast<std::size_t>(i)) + " more");
  // Index 16 lands on screen row 20, the last row above the bottom frame line, while the top is 0.
  lines[16] = "QRSTUVWXYZABCDEFGHIJKLMN on the bottom row";
  set_echo_lines(lines);
  run_menu(*this, {kHome, kDown, kDown, kDown});
  for (int row = 4; row <= 7; ++row) {
    SCOPED_TRACE("highlight on row " + std::to_string(row));
    // Shot 0 is the opening screen and shot 1 follows Home, so the highlight on row 4 is in shot 1
    // and the one on row 7 is in shot 4.
    const ScreenBuffer& s = dev.shots[static_cast<std::size_t>(row - 3)].screen;
    EXPECT_EQ(screen_diff(s, menu_screen(ctx.echoes, 0, row - 4)), "");
    EXPECT_EQ(text_of(s, 4, 6, 25), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text_of(s, 5, 6, 25), "AB " + blanks(17));
    EXPECT_EQ(text_of(s, 6, 6, 25), "ABCDEFGHIJKLMNOPQRS ");
    EXPECT_EQ(text_of(s, 7, 6, 25), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text_of(s, 8, 6, 10), "T004 ");
    EXPECT_EQ(text_of(s, 20, 6, 25), "QRSTUVWXYZABCDEFGHIJ");
    // Row 5 holds "AB ", three cells in columns 6 to 8, hence 25 - 17 = 8 as its last column. The
    // other three tags fill all 20 columns.
    EXPECT_EQ(attr_of(s, row, 6, 25 - (row == 5 ? 17 : 0)), 0x1F) << "the highlight covers the visible tag";
    // An uncut tag would run into column 26, so the side lines are checked beside each list row.
    for (int r = 4; r <= 20; ++r) {
      EXPECT_EQ(s.at(5, r), (Cell{186, 7})) << r;
      EXPECT_EQ(s.at(26, r), (Cell{186, 7})) << r;
    }
  }
}

// A list for the search: "E000 " ... with a few tags of their own.
void set_search_tags(ScreenWorld& w) {
  // BEE stands before BAR so that "B" and "BA" find different tags and show that list order
  // decides, not the alphabet. The lower case tag can be reached only if the comparison ignores
  // case.
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "E%03d desc", i);
    lines.push_back(buf);
  }
  lines[0] = "ZERO first";
  lines[5] = "FIVE fifth";
  lines[50] = "BEE the first B";
  lines[70] = "BAR a later B";
  lines[60] = "lower case tag";
  lines[95] = "NINETY near the end";
  w.set_echo_lines(lines);
}

TEST(EchoMenuSearch, FirstMatchAndTopIndex) {
  struct Case {
    const char* name;
    std::vector<PcKey> keys;
    int sel, top;
    std::string shown;
  };
  // A match takes the same top as a move: 70 gives 62, while 95 gives 83 because 87 is past the
  // limit. Text that matches nothing still grows on the frame line and leaves the highlight where
  // the last match put it, so "e0999" stays on 99, found by "e099".
  const std::vector<Case> cases = {
      {"lower case is upper-cased", typed("b"), 50, 42, "B"},
      {"upper case", typed("B"), 50, 42, "B"},
      {"match at 5", typed("f"), 5, 0, "F"},
      {"match at 95", typed("n"), 95, 83, "N"},
      {"match at 0", typed("z"), 0, 0, "Z"},
      {"longer text, later match", typed("ba"), 70, 62, "BA"},
      {"longer text, same match", typed("be"), 50, 42, "BE"},
      {"digits", typed("e09"), 90, 82, "E09"},
      {"among the last eight", typed("e099"), 99, 83, "E099"},
      {"longer than every tag", typed("e0999"), 99, 83, "E0999"},
      {"letters match only upper case tags", typed("l"), 8, 0, "L"},
      {"no match keeps the highlight", typed("q"), 8, 0, "Q"},
      {"no match after a match", typed("bq"), 50, 42, "BQ"},
      {"starts from the first tag", plus({kEnd}, {ch('b')}), 50, 42, "B"},
      {"an arrow key starts a new search", plus(typed("b"), {kDown, ch('f')}), 5, 0, "F"},
      {"an arrow key clears the text", plus(typed("b"), {kUp}), 49, 41, ""},
      {"any extended key clears the text", plus(typed("b"), {kF1}), 50, 42, ""},
      {"question mark ignored", typed("b?"), 50, 42, "B"},
      {"tilde ignored", typed("b~"), 50, 42, "B"},
      {"minus ignored", typed("b-"), 50, 42, "B"},
      {"full stop ignored", typed("b."), 50, 42, "B"},
      {"blank ignored", typed("b "), 50, 42, "B"},
      {"backspace ignored", typed("bq\b"), 50, 42, "BQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    set_search_tags(w);
    run_menu(w, c.keys);
    const ScreenBuffer& s = w.dev.shots.back().screen;
    EXPECT_EQ(screen_diff(s, menu_screen(w.ctx.echoes, c.top, c.sel, c.shown)), "");
    const auto v = w.menu_view(s);
    EXPECT_EQ(v.selection, c.sel);
    EXPECT_EQ(v.top, c.top);
    // The total is zero after each case, so a search without a match makes no sound either.
    EXPECT_EQ(w.dev.shots.back().beeps, 0);
  }
}

TEST_F(ScreenFixture, SearchAcceptsOnlyItsCharacters) {
  set_search_tags(*this);
  std::vector<int> codes;
  // Codes 13 and 27 are left out because ENTER opens the information window and ESC ends the menu;
  // either would break the pairing of keys and snapshots.
  for (int c = 1; c <= 255; ++c)
    if (c != 13 && c != 27) codes.push_back(c);
  // F1 after each code clears the search text, so each code is tried against an empty search. That
  // makes two snapshots per code, plus one for the ESC.
  for (int c : codes) keys({PcKey{static_cast<std::uint8_t>(c), 0}, kF1});
  dev.key(kEsc);
  run_echo_menu(ctx);
  ASSERT_EQ(dev.shots.size(), codes.size() * 2 + 1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    // Codes 48 to 125 are accepted except 63, the question mark. Blank, minus and full stop lie
    // below this range and the tilde is just above it.
    const bool accepted = (c >= 48 && c <= 62) || (c >= 64 && c <= 125);
    const ScreenBuffer& before = dev.shots[2 * i].screen;
    const ScreenBuffer& after = dev.shots[2 * i + 1].screen;
    const ScreenBuffer& cleared = dev.shots[2 * i + 2].screen;
    SCOPED_TRACE("code " + std::to_string(c));
    EXPECT_EQ(text_of(before, 21, 6, 25), chars(20, 205));
    if (accepted) {
      // Lower case letters are shown 32 codes lower: 97 becomes 65.
      const int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
      EXPECT_EQ(after.at(7, 21), (Cell{static_cast<std::uint8_t>(upper), 0x0F}));
      // The next cell still holds the frame line, so exactly one character was added to an empty
      // text.
      EXPECT_EQ(after.at(8, 21), (Cell{205, 7}));
    } else {
      // The whole screen is compared, so a refused code may not move the highlight either.
      EXPECT_EQ(screen_diff(after, before), "") << "changes nothing";
    }
    EXPECT_EQ(text_of(cleared, 21, 6, 25), chars(20, 205));
    EXPECT_EQ(attr_of(cleared, 21, 6, 25), 0x07);
  }
}

TEST_F(ScreenFixture, LongSearchTextShowsItsLastSixteenCharacters) {
  set_numbered_tags(100);
  // No numbered tag begins with A, so the highlight stays on index 8 and only the frame line
  // changes. At 17 letters the shown text first slides, from A to P to B to Q.
  const std::string text = "ABCDEFGHIJKLMNOPQRST";
  run_menu(*this, plus(typed(text), {kF1}));
  for (std::size_t k = 1; k <= text.size(); ++k) {
    SCOPED_TRACE(k);
    const ScreenBuffer& s = dev.shots[k].screen;
    EXPECT_EQ(screen_diff(s, menu_screen(ctx.echoes, 0, 8, text.substr(0, k))), "");
  }
  const ScreenBuffer& longest = dev.shots[text.size()].screen;
  // The literal is split after \xCD because a hex escape would otherwise take in the E and F that
  // follow. Columns 27 and 28 are appended from the screen itself and so always match here; the
  // attribute check on the next line covers them.
  EXPECT_EQ(text_of(longest, 21, 5, 28), "\xC8\xCD" "EFGHIJKLMNOPQRST" "\xCD\xCD\xCD\xBC" + text_of(longest, 21, 27, 28));
  EXPECT_EQ(attr_of(longest, 21, 27, 28), 0x08) << "nothing written past the corner";
  // Clearing brings the frame line back whole.
  EXPECT_EQ(screen_diff(dev.shots.back().screen, menu_screen(ctx.echoes, 0, 8)), "");
}

TEST_F(ScreenFixture, SearchTextStopsGrowingAt255Characters) {
  set_numbered_tags(100);
  std::string text;
  // The letters cycle so that a wrong cut shows. The first 255 characters end in F to U; if all
  // 260 were kept, or the oldest were dropped, the frame line would show K to Z.
  for (int i = 0; i < 260; ++i) text.push_back(static_cast<char>('A' + i % 26));
  run_menu(*this, typed(text));
  EXPECT_EQ(screen_diff(dev.shots.back().screen, menu_screen(ctx.echoes, 0, 8, text.substr(0, 255))), "");
}

}  // namespace
}  // namespace qv
