// Loading FIDONET.NA: the tag rules, line ends, Ctrl-Z, the spinner and the
// loading message, the table's growth and its limits.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/screens.h"
#include "support/fake_device.h"
#include "support/screen_text.h"
#include "support/fake_pc_services.h"
#include "support/temp_dir.h"
#include "base/program_stop.h"
#include "files/text_file.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::FakePcServices;
using test::row_text;
using test::TempDir;

// The banner left the cursor on row 5.
FakeDevice device_at_row5() {
  FakeDevice d;
  d.start_r = 5;
  return d;
}

struct Loader {
  TempDir dir;
  FakeDevice dev = device_at_row5();
  Console con{dev};
  WindowKit kit{con};
  FakePcServices pc{&con};
  DosDirectory dosdir{dir.path()};
  AppContext ctx{con, kit, pc, dosdir};
};

std::string lines(std::size_t n, std::string_view ending = "\r\n") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "T" + std::to_string(i) + " description" + std::string(ending);
  return s;
}

TEST(TagOfLine, Rules) {
  struct Case {
    std::string line;
    std::string tag;
  } cases[] = {
      {"ABC word", "ABC "},
      {"NINELETTR   a description", "NINELETTR "},
      {"", ""},
      {"NOBLANK", ""},
      {" leading", " "},
      {"TAB\tTAG rest", "TAB\tTAG "},
      {std::string(23, 'X') + " d", std::string(23, 'X') + " "},
      {std::string(24, 'Y') + " d", std::string(24, 'Y')},
      {std::string(30, 'Z') + " d", std::string(24, 'Z')},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_of_line(c.line).str(), c.tag) << c.line;
}

// The blank is looked for 16 characters at a time where the line is long
// enough: every place of the first blank (or none) in lines of every length
// around 16 and 24 gives what the rule says.
TEST(TagOfLine, EveryPlaceOfTheBlank) {
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::size_t blank = 0; blank <= len; ++blank) {  // blank == len: none
      std::string line(len, 'q');
      if (blank < len) line[blank] = ' ';
      if (blank + 3 < len) line[blank + 3] = ' ';  // a later blank changes nothing
      const std::string want = blank < len ? line.substr(0, std::min<std::size_t>(blank + 1, 24)) : "";
      EXPECT_EQ(tag_of_line(line).str(), want) << "length " << len << ", blank at " << blank;
    }
  }
}

TEST(LoadEchoList, FilesToTags) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> tags;
  } cases[] = {
      {"three lines", "ABC one\r\nDEF two\r\nGHI three\r\n", {"ABC ", "DEF ", "GHI "}},
      {"last line without a line end", "ABC one\r\nDEF two", {"ABC ", "DEF "}},
      {"LF only", "ABC one\nDEF two\n", {"ABC ", "DEF "}},
      {"CR only", "ABC one\rDEF two\r", {"ABC ", "DEF "}},
      {"mixed line ends", "A 1\r\nB 2\nC 3\rD 4", {"A ", "B ", "C ", "D "}},
      {"empty and blank-less lines take an index", "A 1\r\n\r\nNOBLANK\r\n B\r\n", {"A ", "", "", " "}},
      {"Ctrl-Z after the last line end", "A 1\r\nB 2\r\n\x1a", {"A ", "B "}},
      {"Ctrl-Z inside a line", "A 1\r\nB 2\x1a" "C 3\r\n", {"A ", "B "}},
      {"Ctrl-Z at a line's start", "A 1\r\n\x1a" "B 2\r\n", {"A "}},
      {"a long line is one entry", "LONG " + std::string(300, 'x') + "\r\nB 2\r\n", {"LONG ", "B "}},
      {"a blank past the 255th character is not seen", std::string(260, 'q') + " tail\r\nB 2\r\n", {"", "B "}},
  };
  for (const Case& c : cases) {
    Loader l;
    l.dir.write("FIDONET.NA", c.bytes);
    load_echo_list(l.ctx);
    ASSERT_EQ(l.ctx.echoes.last_index, c.tags.size() - 1) << c.name;
    for (std::size_t i = 0; i < c.tags.size(); ++i) EXPECT_EQ(l.ctx.echoes.tags[i].str(), c.tags[i]) << c.name;
    EXPECT_TRUE(l.ctx.echoes.tags[c.tags.size()].empty()) << c.name;
  }
}

TEST(LoadEchoList, FindsTheFileWhateverItsLetterCase) {
  Loader l;
  l.dir.write("Fidonet.Na", "ABC one\r\n");
  load_echo_list(l.ctx);
  EXPECT_EQ(l.ctx.echoes.last_index, 0);
  EXPECT_EQ(l.ctx.echoes.tags[0].str(), "ABC ");
}

TEST(LoadEchoList, MessageAndSpinner) {
  Loader l;
  l.dir.write("FIDONET.NA", lines(6));
  l.con.set_attr(0x1E);
  load_echo_list(l.ctx);
  // One empty line, then the message on the next row, in light grey on black.
  EXPECT_EQ(row_text(l.con, 5, 1, 1), " ");
  const std::string msg = "Reading FIDONET.NA into memory...  Please wait...  ";
  EXPECT_EQ(row_text(l.con, 6, 1, 50), msg.substr(0, 50));
  ASSERT_EQ(msg.size(), 51u);
  // Six lines: |, \, -, /, |, \ in the message's last blank; the cursor after it.
  EXPECT_EQ(row_text(l.con, 6, 50, 52), " \\ ");
  EXPECT_EQ(l.con.screen().at(51, 6).attr, 7);
  EXPECT_EQ(l.con.cursor_column(), 52);
  EXPECT_EQ(l.con.cursor_row(), 6);
}

// Frames go out between blocks: each shows the spinner turned once per line
// read so far, as if it turned with every line. The lines counted by the
// end of each block are worked out from the bytes.
TEST(LoadEchoList, SpinnerStandsAtTheLinesReadInEveryFrame) {
  std::string file;
  for (int i = 0; file.size() < 5 * TextFile::kBlockSize; ++i)
    file += "T" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'd') + (i % 3 ? "\r\n" : "\n");
  const char kBar[] = {'|', '\\', '-', '/'};
  std::string want;  // the spinner after each block, repeats dropped
  std::size_t ends = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    ends += file[i] == '\r' || (file[i] == '\n' && (i == 0 || file[i - 1] != '\r'));
    if ((i + 1) % TextFile::kBlockSize == 0 || i + 1 == file.size()) {
      const char c = kBar[(ends - 1) % 4];
      if (want.empty() || want.back() != c) want.push_back(c);
    }
  }
  ASSERT_GE(want.size(), 3u) << "the blocks end at different turns";
  Loader l;
  l.dir.write("FIDONET.NA", file);
  l.dev.record_frames = true;
  load_echo_list(l.ctx);
  std::string seen;
  for (const ScreenBuffer& f : l.dev.frames) {
    const char c = static_cast<char>(f.at(51, 6).ch);
    if (c != ' ' && (seen.empty() || seen.back() != c)) seen.push_back(c);
  }
  EXPECT_EQ(seen, want);
  EXPECT_EQ(l.ctx.echoes.last_index, ends - 1);
}

// A line of many blocks: the console gets a turn between every two blocks
// (the device is asked to show the screen and looked at), and Ctrl-C there
// ends the load before the rest of the file is read. The spinner stands at
// the lines read so far.
TEST(LoadEchoList, LongLineGivesTheConsoleTurnsAndCtrlCEndsIt) {
  struct BreakAfter : FakeDevice {
    int polls = 0;
    int break_at = 1 << 30;
    bool poll_key(int t) override {
      if (++polls >= break_at) break_flag = true;
      return FakeDevice::poll_key(t);
    }
  };
  constexpr std::size_t kBlocks = 20;
  const std::string file = "AAA first\r\n" + std::string(kBlocks * TextFile::kBlockSize, 'x') + "\r\nBBB last\r\n";
  for (const bool ctrl_c : {false, true}) {
    SCOPED_TRACE(ctrl_c ? "Ctrl-C" : "to the end");
    TempDir dir;
    dir.write("FIDONET.NA", file);
    BreakAfter dev;
    dev.start_r = 5;
    if (ctrl_c) dev.break_at = 5;
    Console con(dev);
    WindowKit kit(con);
    FakePcServices pc(&con);
    DosDirectory dosdir(dir.path());
    AppContext ctx(con, kit, pc, dosdir);
    int status = -1;
    try {
      load_echo_list(ctx);
    } catch (const ProgramStop& e) {
      status = e.status;
    }
    if (ctrl_c) {
      EXPECT_EQ(status, 255);
      EXPECT_EQ(dev.polls, 5) << "one look per block";
      EXPECT_EQ(row_text(con, 6, 51, 51), "|") << "one line read";
      EXPECT_TRUE(ctx.echoes.tags[1].empty());
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_GE(dev.polls, static_cast<int>(kBlocks)) << "a look at least per block";
      EXPECT_GE(dev.presents, static_cast<int>(kBlocks));
      EXPECT_EQ(ctx.echoes.last_index, 2);
      EXPECT_EQ(ctx.echoes.tags[2].str(), "BBB ");
    }
  }
}

TEST(LoadEchoList, MissingFileStopsWithStatus2) {
  Loader l;
  l.dir.write("OTHER.NA", "A 1\r\n");
  try {
    load_echo_list(l.ctx);
    FAIL() << "returned";
  } catch (const ProgramStop& e) {
    EXPECT_EQ(e.status, 2);
  }
  EXPECT_EQ(row_text(l.con, 1, 1, 22), "FIDONET.NA NOT FOUND! ");
  EXPECT_EQ(l.con.screen().at(1, 1).attr, 0x0F);
  EXPECT_EQ(l.con.screen().at(11, 1).attr, 0x07);
  EXPECT_TRUE(l.con.written().all_written());  // the screen was cleared
}

TEST(LoadEchoList, EmptyListEndsWithAMessage) {
  for (const char* bytes : {"", "\x1a", "\x1a" "A 1\r\n"}) {
    Loader l;
    l.dir.write("FIDONET.NA", bytes);
    try {
      load_echo_list(l.ctx);
      FAIL() << "returned";
    } catch (const ProgramStop& e) {
      EXPECT_EQ(e.status, kExitEmptyList);
    }
    EXPECT_EQ(row_text(l.con, 7, 1, 22), "FIDONET.NA holds no ec");
  }
}

TEST(LoadEchoList, GrowsBeyond1200Lines) {
  Loader l;
  l.dir.write("FIDONET.NA", lines(5000, "\n"));
  load_echo_list(l.ctx);
  EXPECT_EQ(l.ctx.echoes.last_index, 4999);
  EXPECT_EQ(l.ctx.echoes.tags[1200].str(), "T1200 ");
  EXPECT_EQ(l.ctx.echoes.tags[4999].str(), "T4999 ");
  EXPECT_FALSE(l.ctx.echoes.truncated);
}

TEST(LoadEchoList, StopsAtTheIndexRangeAndSaysSo) {
  Loader l;
  l.dir.write("FIDONET.NA", lines(70000, "\n"));
  l.dev.type(" ");
  load_echo_list(l.ctx);
  EXPECT_EQ(l.ctx.echoes.last_index, 65534);
  EXPECT_EQ(l.ctx.echoes.tags[65534].str(), "T65534 ");
  EXPECT_TRUE(l.ctx.echoes.truncated);
  EXPECT_EQ(row_text(l.con, 7, 1, 30), "FIDONET.NA has more than 65535");
  EXPECT_EQ(l.dev.keys.size(), 1u);  // the key that went on stays for the menu to drop
}

TEST(LoadEchoList, UnreadableFileIsARuntimeError) {
#ifdef __linux__
  Loader l;
  // /proc/self/mem opens as a regular file and fails its first read.
  std::filesystem::create_symlink("/proc/self/mem", l.dir.path() + "/FIDONET.NA");
  try {
    load_echo_list(l.ctx);
    FAIL() << "returned";
  } catch (const ProgramStop& e) {
    EXPECT_TRUE(e.runtime_error);
    EXPECT_EQ(e.status, 100);
  }
#else
  GTEST_SKIP() << "needs /proc/self/mem";
#endif
}

}  // namespace
}  // namespace qv
