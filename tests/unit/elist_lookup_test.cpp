// The EList lookup: which line is the header, which closes the entry, how
// much is captured, the scan with its abort, the not-found notice, and the
// stop when no EList file is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "base/program_stop.h"
#include "files/text_file.h"

namespace qv {
namespace {

using namespace test;  // NOLINT

constexpr std::string_view kNotice = "No EList info found!  Press any key, please...";

// A line of exactly len characters that starts with the text.
std::string line_of(std::string_view start, std::size_t len, char fill = '.') {
  std::string s(start);
  s.resize(len, fill);
  return s;
}

enum class Shown { Nothing, Viewer, Notice };

Shown what_is_shown(const ScreenBuffer& s) {
  if (text_of(s, 21, 11, 56) == kNotice) return Shown::Notice;
  for (int r = 1; r <= kScreenRows; ++r)
    if (text_of(s, r, 60, 76) == "EList Information") return Shown::Viewer;
  return Shown::Nothing;
}

// Looks the tag up in ELIST001.TXT; one ESC closes the viewer or dismisses
// the notice. Gives what the user saw when pressing it.
Shown run_lookup(ScreenWorld& w, std::string_view tag, const std::vector<std::string>& elist) {
  w.write_lines("ELIST001.TXT", elist);
  w.dev.key(kEsc);
  lookup_elist(w.ctx, tag);
  EXPECT_EQ(w.dev.shots.size(), 1u);
  EXPECT_EQ(w.kit.open_count(), 0);
  return w.dev.shots.empty() ? Shown::Nothing : what_is_shown(w.dev.shots[0].screen);
}

std::vector<std::string> captured(const ScreenWorld& w) {
  std::vector<std::string> v;
  for (int i = 1; i <= w.ctx.entry.count; ++i) v.push_back(w.ctx.entry.line[static_cast<std::size_t>(i)].str());
  return v;
}

TEST(ElistHeader, TagAndLengthRules) {
  struct Case {
    const char* name;
    std::string tag;
    std::vector<std::string> lines;
    bool found;
  };
  const std::string tag24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  const std::vector<Case> cases = {
      {"75 characters are not a header", "ABC ", {line_of("ABC ", 75), "x", "LAST CHANGED"}, false},
      {"76 characters are a header", "ABC ", {line_of("ABC ", 76), "x", "LAST CHANGED"}, true},
      {"a line past 255 characters", "ABC ", {line_of("ABC ", 400), "x", "LAST CHANGED"}, true},
      {"the tag's blank counts", "ABC ", {line_of("ABCD ", 100), "x", "LAST CHANGED"}, false},
      {"letter case counts", "ABC ", {line_of("abc ", 100), "x", "LAST CHANGED"}, false},
      {"the tag must start the line", "ABC ", {line_of(" ABC ", 100), line_of("X ABC ", 100)}, false},
      {"a 24-character tag has no blank", tag24, {line_of(tag24 + "YZ", 80), "x", "LAST CHANGED"}, true},
      {"an empty tag matches nothing", "", {line_of("ABC ", 100), line_of(" ", 100), "LAST CHANGED"}, false},
      {"an empty file", "ABC ", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    const Shown shown = run_lookup(w, c.tag, c.lines);
    EXPECT_EQ(shown, c.found ? Shown::Viewer : Shown::Notice);
    if (c.found) {
      EXPECT_EQ(captured(w), (std::vector<std::string>{"x", "LAST CHANGED"}));
      EXPECT_EQ(w.dev.pending(), 0u);
    }
  }
}

TEST_F(ScreenFixture, ShortHeaderIsPassedOverForALaterOne) {
  const std::vector<std::string> lines = {
      "intro text",         line_of("ABC ", 75), "not this", "LAST CHANGED early", line_of("ABC ", 76),
      "Moderator: someone", "LAST CHANGED late", "AFTER  entry of another echo",
  };
  EXPECT_EQ(run_lookup(*this, "ABC ", lines), Shown::Viewer);
  EXPECT_EQ(captured(*this), (std::vector<std::string>{"Moderator: someone", "LAST CHANGED late"}));
}

TEST(ElistCapture, ClosingLineAndLimits) {
  const std::string header = line_of("ABC ", 80);
  std::vector<std::string> sixty;
  for (int i = 1; i <= 60; ++i) sixty.push_back("line " + std::to_string(i));
  std::vector<std::string> closes_at_50 = sixty;
  closes_at_50[49] = "last changed at fifty";
  std::vector<std::string> closes_at_51 = sixty;
  closes_at_51[50] = "LAST CHANGED at fifty-one";
  const std::string beyond = line_of("late", 76) + "LAST CHANGED";
  const std::string ends_at_76 = line_of("edge", 64) + "LAST CHANGED";
  const std::string straddles = line_of("over", 65) + "LAST CHANGED";
  const std::string wide = line_of("wide", 90, 'w');

  struct Case {
    const char* name;
    std::vector<std::string> entry;  // the lines after the header
    bool header_without_line_end;    // the header's line end is missing too
    std::vector<std::string> expect;
  };
  std::vector<std::string> first50(sixty.begin(), sixty.begin() + 50);
  std::vector<std::string> first50_closing(closes_at_50.begin(), closes_at_50.begin() + 50);
  const std::vector<Case> cases = {
      {"upper case", {"one", "two", "LAST CHANGED 2024-01-01", "after"}, false, {"one", "two", "LAST CHANGED 2024-01-01"}},
      {"lower case", {"last changed: today", "after"}, false, {"last changed: today"}},
      {"mixed case inside a line", {"a", "Updated - Last Changed now", "b"}, false, {"a", "Updated - Last Changed now"}},
      {"the two words apart do not close", {"LAST  CHANGED", "LASTCHANGED", "LAST CHANGED"}, false,
       {"LAST  CHANGED", "LASTCHANGED", "LAST CHANGED"}},
      {"beyond the 76th column does not close", {beyond, "end LAST CHANGED"}, false,
       {beyond.substr(0, 76), "end LAST CHANGED"}},
      {"ending in the 76th column closes", {ends_at_76, "after"}, false, {ends_at_76}},
      {"running past the 76th column does not close", {straddles, "LAST CHANGED"}, false,
       {straddles.substr(0, 76), "LAST CHANGED"}},
      {"a long line is cut to 76", {wide, "LAST CHANGED"}, false, {wide.substr(0, 76), "LAST CHANGED"}},
      {"50 lines at most", sixty, false, first50},
      {"closing on the 50th line", closes_at_50, false, first50_closing},
      {"closing on the 51st line", closes_at_51, false, first50},
      {"the file ends without a closing line", {"one", "two", "three"}, false, {"one", "two", "three"}},
      {"the header is the last line", {}, false, {""}},
      {"the header is the last line, no line end", {}, true, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    std::string bytes = "intro\r\n" + header;
    if (!c.header_without_line_end) bytes += "\r\n";
    for (const std::string& l : c.entry) bytes += l + "\r\n";
    w.dir.write("ELIST001.TXT", bytes);
    w.dev.key(kEsc);
    lookup_elist(w.ctx, "ABC ");
    ASSERT_EQ(w.dev.shots.size(), 1u);
    EXPECT_EQ(what_is_shown(w.dev.shots[0].screen), Shown::Viewer);
    EXPECT_EQ(captured(w), c.expect);
  }
}

TEST_F(ScreenFixture, HeaderOnTheFirstLineStartsTheCaptureOnTheSecond) {
  EXPECT_EQ(run_lookup(*this, "ABC ", {line_of("ABC ", 76), "second", "LAST CHANGED"}), Shown::Viewer);
  EXPECT_EQ(captured(*this), (std::vector<std::string>{"second", "LAST CHANGED"}));
}

TEST_F(ScreenFixture, NoticeWhenNoHeaderAndItsKeyStaysWaiting) {
  fill_pattern(con);
  const ScreenBuffer before = con.screen();
  write_lines("ELIST001.TXT", {"one", "two", "three"});
  dev.type("q");
  lookup_elist(ctx, "ABC ");
  ASSERT_EQ(dev.shots.size(), 1u);
  const ScreenBuffer& s = dev.shots[0].screen;
  // Rows 20 to 22, columns 10 to 59: double-line frame, blue; yellow text.
  EXPECT_EQ(s.at(10, 20), (Cell{201, 0x01}));
  EXPECT_EQ(s.at(59, 20), (Cell{187, 0x01}));
  EXPECT_EQ(s.at(10, 22), (Cell{200, 0x01}));
  EXPECT_EQ(s.at(59, 22), (Cell{188, 0x01}));
  EXPECT_EQ(text_of(s, 20, 11, 58), chars(48, 205));
  EXPECT_EQ(text_of(s, 21, 11, 58), std::string(kNotice) + blanks(48 - kNotice.size()));
  EXPECT_EQ(attr_of(s, 21, 11, 58), 0x0E);
  EXPECT_EQ(s.at(60, 21), before.at(60, 21)) << "no shadow";
  EXPECT_EQ(s.at(12, 23), before.at(12, 23)) << "no shadow";
  // The scan window is gone before the notice opens.
  EXPECT_EQ(text_of(s, 16, 15, 34), text_of(before, 16, 15, 34));

  EXPECT_EQ(screen_diff(con.screen(), before), "");
  EXPECT_EQ(kit.open_count(), 0);
  EXPECT_EQ(pc.idles(), 0) << "the notice only watches the keyboard";
  ASSERT_EQ(dev.keys.size(), 1u) << "the key is not read";
  EXPECT_EQ(dev.keys.front(), ch('q'));
  EXPECT_TRUE(con.key_waiting());
}

TEST_F(ScreenFixture, EscDuringTheScanReturnsAtOnce) {
  fill_pattern(con);
  const ScreenBuffer before = con.screen();
  // The scan looks at the keyboard before every block it reads and between
  // the steps within a block: 16-byte lines fill the first block with
  // exactly 4096 of them, which one step passes over, and more blocks follow
  // before the entry.
  std::vector<std::string> lines;
  for (int i = 1; i <= 20000; ++i) {
    std::string filler = "filler " + std::to_string(100000 + i);
    lines.push_back(filler + std::string(14 - filler.size(), '.'));
  }
  lines.push_back(line_of("ABC ", 80));
  lines.push_back("LAST CHANGED");
  write_lines("ELIST001.TXT", lines);
  // Pressed while the first block is scanned (the first look comes before
  // it is read, the second before its lines): 4096 lines were scanned when
  // the scan looks again, before the second block, and the spinner stands
  // where line 4096 left it.
  dev.press_during_work(kEsc, 3);
  lookup_elist(ctx, "ABC ");
  ASSERT_EQ(dev.shots.size(), 1u);
  const ScreenBuffer& s = dev.shots[0].screen;
  // The scan window: rows 15 to 17, columns 15 to 34.
  EXPECT_EQ(s.at(15, 15), (Cell{213, 0x0C}));
  EXPECT_EQ(s.at(34, 15), (Cell{184, 0x0C}));
  EXPECT_EQ(s.at(15, 17), (Cell{212, 0x0C}));
  EXPECT_EQ(s.at(34, 17), (Cell{190, 0x0C}));
  EXPECT_EQ(s.at(15, 16), (Cell{179, 0x0C}));
  EXPECT_EQ(text_of(s, 16, 16, 33), "Scanning EList..| ");
  EXPECT_EQ(attr_of(s, 16, 16, 31), 0x04);
  EXPECT_EQ(s.at(32, 16).attr, 0x0F) << "the spinner is white";
  EXPECT_EQ(text_of(s, 17, 17, 30), "<ESC> to abort");
  EXPECT_EQ(attr_of(s, 17, 17, 30), 0x0F);
  EXPECT_EQ(s.at(35, 16), before.at(35, 16)) << "no shadow";

  // No notice, no viewer: the screen is back and nothing waits.
  EXPECT_EQ(screen_diff(con.screen(), before), "");
  EXPECT_EQ(kit.open_count(), 0);
  EXPECT_EQ(dev.pending(), 0u);
  EXPECT_EQ(ctx.entry.count, 0);
}

// A line of many blocks is read a block at a time, and the keyboard is
// looked at between them: inside a line that cannot be the header, ESC
// aborts at once; inside the header line itself it is not taken (the scan
// has found its entry) and reaches the viewer, as it would on the PC.
TEST_F(ScreenFixture, EscInsideALongLine) {
  const std::string long_part(10 * TextFile::kBlockSize, 'n');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool aborts;
  };
  const Case cases[] = {
      {"a line that cannot be the header", {"x", long_part, line_of("ABC ", 80), "LAST CHANGED"}, true},
      {"the header line", {"x", "ABC " + long_part, "LAST CHANGED"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    w.write_lines("ELIST001.TXT", c.lines);
    w.dev.press_during_work(kEsc, 6);  // a few blocks into the long line
    lookup_elist(w.ctx, "ABC ");
    ASSERT_EQ(w.dev.shots.size(), 1u);
    EXPECT_EQ(text_of(w.dev.shots[0].screen, 16, 16, 32), "Scanning EList..\\") << "line 1 read";
    EXPECT_EQ(w.kit.open_count(), 0);
    EXPECT_EQ(w.dev.pending(), 0u);
    EXPECT_EQ(w.ctx.entry.count, c.aborts ? 0 : 1);
  }
}

TEST_F(ScreenFixture, OtherKeysDuringTheScanAreDropped) {
  // Lines beginning with the tag but too short to be a header make the scan
  // look at the keyboard between them.
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("ABC filler " + std::to_string(i));
  write_lines("ELIST001.TXT", lines);
  dev.press_during_work(ch('x'), 2);
  dev.press_during_work(kEnter, 3);
  dev.type("q");  // dismisses the notice
  lookup_elist(ctx, "ABC ");
  ASSERT_EQ(dev.shots.size(), 3u);
  EXPECT_EQ(what_is_shown(dev.shots[2].screen), Shown::Notice) << "the scan went on to the end";
  ASSERT_EQ(dev.keys.size(), 1u);
  EXPECT_EQ(dev.keys.front(), ch('q'));
}

TEST_F(ScreenFixture, KeyDuringTheScanBeforeAFoundEntry) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 9; ++i) lines.push_back("filler " + std::to_string(i));
  lines.push_back(line_of("ABC ", 76));
  lines.push_back("LAST CHANGED");
  write_lines("ELIST001.TXT", lines);
  dev.press_during_work(ch('x'), 3);
  dev.key(kEsc);  // closes the viewer
  lookup_elist(ctx, "ABC ");
  ASSERT_EQ(dev.shots.size(), 2u);
  EXPECT_EQ(what_is_shown(dev.shots[1].screen), Shown::Viewer);
  EXPECT_EQ(dev.pending(), 0u);
  EXPECT_EQ(captured(*this), (std::vector<std::string>{"LAST CHANGED"}));
  // One line: the viewer's window at row 10, the tag on its frame.
  EXPECT_EQ(text_of(dev.shots[1].screen, 10, 3, 6), "ABC ");
  EXPECT_EQ(text_of(dev.shots[1].screen, 11, 2, 13), "LAST CHANGED");
}

TEST_F(ScreenFixture, WholeLookupFromTheMenu) {
  set_echo_lines({"AAA first echo", "BBB second echo", "CCC third echo"});
  write_lines("ELIST001.TXT", {"intro", line_of("BBB ", 90), "Moderator: Somebody", "last changed 2024", "CCC next"});
  // Down to BBB, ENTER, Y; ESC closes the viewer, and the information window
  // goes with it at once; the last ESC leaves the menu.
  keys({kHome, kDown, kEnter, ch('y'), kEsc, kEsc});
  run_echo_menu(ctx);
  ASSERT_EQ(dev.shots.size(), 6u);
  const ScreenBuffer& viewer = dev.shots[4].screen;
  EXPECT_EQ(what_is_shown(viewer), Shown::Viewer);
  EXPECT_EQ(text_of(viewer, 10, 3, 6), "BBB ");
  EXPECT_EQ(text_of(viewer, 11, 2, 20), "Moderator: Somebody");
  EXPECT_EQ(text_of(viewer, 12, 2, 18), "last changed 2024");
  EXPECT_EQ(text_of(viewer, 9, 53, 74), "FIDONET.NA Information") << "the information window stays beneath";
  EXPECT_EQ(screen_diff(dev.shots[5].screen, dev.shots[2].screen), "") << "the menu as it was at ENTER";
  EXPECT_EQ(ctx.last_key, 27);
  EXPECT_EQ(kit.open_count(), 0);
}

TEST(ElistFile, MissingFileStopsWithStatus2OnTheInformationWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> other_files;
  };
  const std::vector<Case> cases = {
      {"an empty directory", {}},
      {"only names that do not match", {"ELIST1234.TXT", "ELIST1.DOC", "XLIST001.TXT", "ELIST001.TXT.BAK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    w.set_echo_lines({"ABC the echo"});
    for (const std::string& f : c.other_files) w.dir.write(f, line_of("ABC ", 80) + "\r\nLAST CHANGED\r\n");
    std::filesystem::create_directory(w.dir.path() + "/ELIST2.TXT");  // a directory is no file
    w.dev.type("y");
    int status = -100;
    try {
      show_echo_info(w.ctx, 0);
    } catch (const ProgramStop& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 2);
    const ScreenBuffer& s = w.con.screen();
    EXPECT_EQ(text_of(s, 10, 13, 35), "ELIST???.TXT NOT FOUND!");
    EXPECT_EQ(attr_of(s, 10, 13, 24), 0x0F);
    EXPECT_EQ(attr_of(s, 10, 25, 35), 0x07);
    // The information window stays, the cursor hidden.
    EXPECT_EQ(s.at(12, 9), (Cell{219, 0x07}));
    EXPECT_EQ(text_of(s, 9, 53, 74), "FIDONET.NA Information");
    EXPECT_TRUE(w.con.cursor_shape().hidden());
  }
}

TEST(ElistFile, FirstMatchingFileInByteOrderIsRead) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"several matches", {"ELISTB.TXT", "elist0.txt", "ELISTA.txt", "ELIST1234.TXT"}, "ELISTA.txt"},
      {"letter case ignored", {"elist7.TxT", "ELIST7.DOC"}, "elist7.TxT"},
      {"no characters for the three marks", {"ELISTA.TXT", "ELIST.TXT"}, "ELIST.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    for (const std::string& f : c.files)
      w.dir.write(f, line_of("ABC ", 80) + "\r\nfrom " + f + "\r\nLAST CHANGED\r\n");
    w.dev.key(kEsc);
    lookup_elist(w.ctx, "ABC ");
    EXPECT_EQ(captured(w), (std::vector<std::string>{"from " + c.read, "LAST CHANGED"}));
  }
}

TEST_F(ScreenFixture, NoticeKeyIsDroppedByTheMenu) {
  set_echo_lines({"AAA first", "BBB second", "CCC third", "DDD fourth", "EEE fifth", "FFF sixth"});
  write_lines("ELIST001.TXT", {line_of("ZZZ ", 80), "LAST CHANGED"});
  keys({kHome, kEnter, ch('y'), ch('c'), kEsc});
  run_echo_menu(ctx);
  ASSERT_EQ(dev.shots.size(), 5u);
  EXPECT_EQ(what_is_shown(dev.shots[3].screen), Shown::Notice);
  // The key that dismissed the notice did not search: the menu is as before.
  EXPECT_EQ(screen_diff(dev.shots[4].screen, dev.shots[1].screen), "");
  EXPECT_EQ(kit.open_count(), 0);
}

}  // namespace
}  // namespace qv
