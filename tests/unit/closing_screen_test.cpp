// The closing screen row by row, and Alt-X in the menu, which shows it on the
// whole screen and ends the program with status 0.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "util/cursor.h"
#include "base/program_stop.h"

namespace qv {
namespace {

using namespace test;  // NOLINT

// The text must be at most 80 characters: the count of blanks is unsigned and would wrap round for
// a longer one. An empty text gives a full row of 80 blanks.
std::string padded(std::string_view text) { return std::string(text) + blanks(80 - text.size()); }

// Tries every run of four characters, so the year may stand anywhere, even inside a longer number:
// "12005" passes at its second character.
bool has_year(std::string_view s) {
  // Adding 4 to i, not taking 4 from the size, keeps a text shorter than four characters from
  // wrapping the unsigned size; the loop then doesn't run.
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    const std::string_view y = s.substr(i, 4);
    if ((y.starts_with("19") || y.starts_with("20")) && std::isdigit(static_cast<unsigned char>(y[2])) &&
        std::isdigit(static_cast<unsigned char>(y[3])))
      return true;
  }
  return false;
}

// Digits up to the delimiter, moving past it.
bool digits_then(std::string_view& s, char delimiter) {
  std::size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  // At least one digit is needed, and on failure s stays as it was. With ':' as the delimiter,
  // "12:34/5)" leaves "34/5)", ready for the next call.
  if (i == 0 || i >= s.size() || s[i] != delimiter) return false;
  s.remove_prefix(i + 1);
  return true;
}

// "Name Surname  (zone:net/node)" followed by blanks only.
bool is_node_entry(std::string_view s) {
  const std::size_t open = s.find('(');
  // The parenthesis needs at least a letter and a blank before it, so index 2 is the least that
  // can pass.
  if (open == std::string_view::npos || open < 2 || s[open - 1] != ' ') return false;
  std::string_view name = s.substr(0, open);
  // Cuts the blanks after the name: "Al  " has its last letter at index 1, so 4 - 2 = 2 characters
  // go. For a name of blanks only, npos + 1 wraps to 0 and the whole name goes, which the next
  // check refuses.
  name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != ' ' && c != '.' && c != '\'' && c != '-') return false;
  std::string_view addr = s.substr(open + 1);
  // The order matters, as each call moves addr past the part it has read: zone, net, then node.
  if (!digits_then(addr, ':') || !digits_then(addr, '/') || !digits_then(addr, ')')) return false;
  return addr.find_first_not_of(' ') == std::string_view::npos;
}

// Rows 2 to 25 as the closing screen lists them; the node lines (16, 17)
// are checked by their layout.
std::vector<std::string> expected_rows(std::string_view title) {
  // The blank also ends the hex escape; a letter from A to F straight after it would be read as
  // one more hex digit.
  const std::string b = "\xFE ";
  // 24 entries, one for each row from 2 to 25: entry i is row i + 2, so the first bullet, entry 4,
  // is on row 6. A line added or removed here shifts every row below it.
  return {
      "",
      "Do you like Quorvel?  Quorvel is a 'scaled down' version of Brindock.",
      "Brindock is similar, but does much more than Quorvel.  Features include:",
      "",
      b + "Automatic writing of AreaFix netmail messages from within the program.",
      b + "Uses ELIST*.SUM as an index for more up-front information, better speed,",
      "  and this mode of indexing allows you to netmail the moderator of any",
      "  echo from within Brindock!",
      b + "User-configurable - everything doesn't have to be in the same path, and",
      "  you can configure five different hubs to AreaFix echos from.",
      b + "Powerful search mode - search by echotag, description, or moderator.",
      "",
      "Interested? FREQ magic name BRINDOCK from one of the following nodes:",
      "",
      "(node line)",
      "(node line)",
      "",
      "Thanks for using " + std::string(title) + ".  This program is freeware.",
      "", "", "", "", "", "",
  };
}

// The columns of row 1 follow from the title's length: with 13 characters the notice is looked for
// from column 14. A failed ASSERT leaves only this function, and the calling test goes on.
void expect_closing_screen(const ScreenBuffer& s, std::string_view title) {
  const int t = static_cast<int>(title.size());
  // Row 1: the title in white, then the maker's notice in blue.
  EXPECT_EQ(text_of(s, 1, 1, t), title);
  EXPECT_EQ(attr_of(s, 1, 1, t), 0x0F);
  std::string rest = text_of(s, 1, t + 1, 80);
  const std::size_t end = rest.find_last_not_of(' ');
  ASSERT_NE(end, std::string::npos) << "the notice follows the title";
  const std::string notice = rest.substr(0, end + 1);
  EXPECT_EQ(notice.substr(0, 2), "  ");
  EXPECT_NE(notice[2], ' ');
  EXPECT_TRUE(has_year(notice)) << "the year: " << notice;
  EXPECT_EQ(attr_of(s, 1, t + 1, t + static_cast<int>(notice.size())), 0x01);
  // A notice that reaches column 80 leaves no cells after it, and the range would start at column
  // 81.
  if (t + static_cast<int>(notice.size()) < 80) {
    EXPECT_EQ(attr_of(s, 1, t + static_cast<int>(notice.size()) + 1, 80), 0x07);
  }

  const std::vector<std::string> rows = expected_rows(title);
  for (int r = 2; r <= 25; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    // Checked before the node lines are skipped, so their colour is tested too.
    EXPECT_EQ(attr_of(s, r, 1, 80), 0x07) << "light grey on black";
    if (r == 16 || r == 17) continue;
    EXPECT_EQ(text_of(s, r), padded(rows[static_cast<std::size_t>(r - 2)]));
  }
  // at() takes the column first, text_of() and attr_of() the row.
  for (int r : {6, 7, 10, 12}) EXPECT_EQ(s.at(1, r).ch, 254) << "bullet on row " << r;

  // Two entries per node line: a name, blanks, "(zone:net/node)"; the
  // entries start in columns 1 and 30, their parentheses in 12 and 42.
  for (int r : {16, 17}) {
    SCOPED_TRACE("node line " + std::to_string(r));
    EXPECT_EQ(s.at(12, r).ch, '(');
    EXPECT_EQ(s.at(42, r).ch, '(');
    EXPECT_EQ(s.at(29, r).ch, ' ');
    EXPECT_NE(s.at(30, r).ch, ' ');
    EXPECT_TRUE(is_node_entry(text_of(s, r, 1, 29))) << text_of(s, r, 1, 29);
    EXPECT_TRUE(is_node_entry(text_of(s, r, 30, 80))) << text_of(s, r, 30, 80);
  }
  EXPECT_NE(text_of(s, 16), text_of(s, 17)) << "two different node lines";
}

TEST(ClosingScreen, RowByRow) {
  // Titles of 13 and 11 characters show that the notice moves with the title's end.
  for (std::string_view title : {std::string_view("Quorvel 1.0fw"), std::string_view("Another 2.5")}) {
    SCOPED_TRACE(title);
    ScreenWorld w;
    w.ctx.title_text = title;
    // The pattern, the hidden cursor and its odd place make sure that what is checked below was
    // set by the closing screen and not left from the start.
    fill_pattern(w.con);
    cursor_hidden(w.con);
    w.con.move_cursor(40, 12);
    show_closing_screen(w.ctx);
    expect_closing_screen(w.con.screen(), title);
    EXPECT_EQ(w.con.cursor_column(), 1);
    EXPECT_EQ(w.con.cursor_row(), 20);
    EXPECT_FALSE(w.con.cursor_shape().hidden());
    EXPECT_EQ(w.con.cursor_shape(), (CursorShape{6, 6})) << "the normal shape";
    EXPECT_EQ(w.dev.pending(), 0u);
  }
}

TEST_F(ScreenFixture, AltXInTheMenuEndsWithTheClosingScreen) {
  set_numbered_tags(40);
  keys({ch('t'), kDown, kAltX});
  // No status the menu is expected to give: if it returns without a ProgramStop, the check for 0
  // fails.
  int status = -100;
  try {
    run_echo_menu(ctx);
  } catch (const ProgramStop& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kit.open_count(), 0);
  EXPECT_EQ(con.viewport(), Viewport{});
  expect_closing_screen(con.screen(), kTitle);
  EXPECT_EQ(con.cursor_column(), 1);
  EXPECT_EQ(con.cursor_row(), 20);
  EXPECT_EQ(con.cursor_shape(), (CursorShape{6, 6}));

  // The same screen as the one drawn after ESC, where no window is open.
  ScreenWorld other;
  show_closing_screen(other.ctx);
  EXPECT_EQ(screen_diff(con.screen(), other.con.screen()), "");
}

}  // namespace
}  // namespace qv
