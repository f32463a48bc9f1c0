// The spinner, the two string helpers, the existence probe and the
// not-found stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/fake_device.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "ui/window_kit.h"
#include "base/program_stop.h"
#include "util/text_helpers.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::row_text;
using test::TempDir;

// The four characters repeat by the counter modulo 4, so 4 shows '|' again and 65535, which leaves
// 3, shows '/'. The character lands one cell left of the cursor, in column 9 for a cursor in
// column 10, and the cursor ends where it was.
TEST(SpinStep, CharacterByCounter) {
  struct Case {
    std::uint16_t counter;
    char ch;
  } cases[] = {{0, '|'}, {1, '\\'}, {2, '-'}, {3, '/'}, {4, '|'}, {65535, '/'}};
  for (const Case& c : cases) {
    FakeDevice dev;
    Console con(dev);
    con.move_cursor(10, 3);
    con.set_attr(0x0F);
    spin_step(con, c.counter);
    EXPECT_EQ(con.screen().at(9, 3), (Cell{static_cast<std::uint8_t>(c.ch), 0x0F})) << c.counter;
    EXPECT_EQ(con.cursor_column(), 10);
    EXPECT_EQ(con.cursor_row(), 3);
  }
}

TEST(SpinStep, InTheFirstColumnWritesThereAndMovesOn) {
  FakeDevice dev;
  Console con(dev);
  con.set_viewport(11, 5, 30, 8);
  // Screen column 11, row 6 is the viewport's column 1, row 2. With no cell to the left, the first
  // step writes in column 1 and leaves the cursor in column 2. The second step then has a cell to
  // its left and overwrites the same one.
  con.move_cursor(1, 2);
  spin_step(con, 0);
  EXPECT_EQ(con.screen().at(11, 6).ch, '|');
  EXPECT_EQ(con.cursor_column(), 2);
  spin_step(con, 1);
  EXPECT_EQ(con.screen().at(11, 6).ch, '\\');
  EXPECT_EQ(con.cursor_column(), 2);
}

// Only leading spaces go. A tab ends the trimming, so " \t y" loses one space and keeps "\t y",
// and trailing blanks stay.
TEST(StringHelpers, TrimLeadingBlanks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"   a b  ", "a b  "}, {"\tx", "\tx"}, {"", ""}, {"    ", ""}, {"x", "x"}, {" \t y", "\t y"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_leading_blanks(c.in).str(), c.out) << "[" << c.in << "]";
}

// The characters '@', '[', '`' and '{' sit just outside the two letter ranges, so a bound that is
// off by one shows here. Bytes from 128 up must come back unchanged.
TEST(StringHelpers, UpperCopy) {
  std::string high;
  for (int i = 128; i < 256; ++i) high.push_back(static_cast<char>(i));
  struct Case {
    std::string in, out;
  } cases[] = {
      {"fidonet.na", "FIDONET.NA"}, {"Last Changed 12:00 {}", "LAST CHANGED 12:00 {}"}, {"", ""},
      {"@[`{", "@[`{"}, {high.substr(0, 100), high.substr(0, 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(upper_copy(c.in).str(), c.out);
}

TEST(FileExists, Cases) {
  TempDir dir;
  dir.write("PLAIN.TXT", "x");
  dir.write("RO.TXT", "x");
  ::chmod((dir.path() + "/RO.TXT").c_str(), 0444);
  std::filesystem::create_directory(dir.path() + "/ADIR");
  DosDirectory d(dir.path());
  EXPECT_TRUE(file_exists(d, "PLAIN.TXT"));
  // The lookup ignores case, even where the host file system does not.
  EXPECT_TRUE(file_exists(d, "plain.txt"));
  EXPECT_TRUE(file_exists(d, "RO.TXT"));
  EXPECT_FALSE(file_exists(d, ""));
  EXPECT_FALSE(file_exists(d, "MISSING.TXT"));
  EXPECT_FALSE(file_exists(d, "ADIR"));
  EXPECT_FALSE(file_exists(d, "NODIR/PLAIN.TXT"));
  // The next file operation is not disturbed by the failed probe.
  TextFile f;
  f.open(d, "PLAIN.TXT");
  // The file holds "x" with no line ending, which still counts as a line.
  EXPECT_TRUE(f.fetch_next_line());
  f.close();
}

TEST(FailNotFound, InTheCurrentViewportWithStatus2) {
  FakeDevice dev;
  Console con(dev);
  WindowKit kit(con);
  kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = 0x71, .frame = FrameStyle::Solid,
                   .shadow = Shadow::RightDark});
  // Attribute 0x74 is foreground 4 on background 7. Clearing drops the background and keeps the 4,
  // hence 0x04 below.
  con.set_attr(0x74);
  try {
    fail_not_found(con, "elist???.txt");
    FAIL() << "returned";
  } catch (const ProgramStop& e) {
    EXPECT_EQ(e.status, 2);
  }
  // The viewport starts inside the frame, at column 13, row 10. The upper-cased name takes 12
  // cells, columns 13 to 24, so column 25 is the first cell in the second colour.
  EXPECT_EQ(row_text(con, 10, 13, 36), "ELIST???.TXT NOT FOUND! ");
  EXPECT_EQ(con.screen().at(13, 10).attr, 0x0F);  // the name in white on black
  EXPECT_EQ(con.screen().at(25, 10).attr, 0x07);  // the rest in light grey
  EXPECT_EQ(con.screen().at(13, 11).attr, 0x04);  // cleared on black, the foreground kept
  EXPECT_EQ(con.screen().at(12, 10).ch, 219);      // the frame stays
}

}  // namespace
}  // namespace qv
