// The echo information window: its cells over the menu, the description
// taken from FIDONET.NA, and the answer loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "base/program_stop.h"

namespace qv {
namespace {

using namespace test;  // NOLINT

constexpr std::string_view kQuestion = "Would you like to view EList info for this echo? (y/N)";

// The window's rows 9 to 13, columns 12 to 76, and its dark-shade shadow.
bool in_window_or_shadow(int c, int r) {
  if (r >= 9 && r <= 13 && c >= 12 && c <= 76) return true;
  if (r >= 10 && r <= 13 && (c == 77 || c == 78)) return true;
  return r == 14 && c >= 14 && c <= 78;
}

// The interior row: text from column 13, blank to column 75.
std::string interior(std::string_view text) {
  std::string s(text.substr(0, 63));
  return s + blanks(63 - s.size());
}

TEST_F(ScreenFixture, EnterOpensTheInformationWindowOverTheMenu) {
  set_numbered_tags(100);
  keys({ch('t'), ch('0'), ch('5'), kEnter, ch('n'), kEsc});
  run_echo_menu(ctx);
  ASSERT_EQ(dev.shots.size(), 6u);
  const Snapshot& menu = dev.shots[3];  // ENTER was pressed here
  const Snapshot& info = dev.shots[4];
  const ScreenBuffer& s = info.screen;

  // The frame: full blocks in light grey on black, the title at the top right.
  for (int c = 12; c <= 76; ++c) {
    if (c < 53 || c > 74) {
      EXPECT_EQ(s.at(c, 9), (Cell{219, 0x07})) << c;
    }
    EXPECT_EQ(s.at(c, 13), (Cell{219, 0x07})) << c;
  }
  for (int r = 10; r <= 12; ++r) {
    EXPECT_EQ(s.at(12, r), (Cell{219, 0x07})) << r;
    EXPECT_EQ(s.at(76, r), (Cell{219, 0x07})) << r;
  }
  EXPECT_EQ(text_of(s, 9, 53, 74), "FIDONET.NA Information");
  EXPECT_EQ(attr_of(s, 9, 53, 74), 0x75);

  EXPECT_EQ(text_of(s, 10, 13, 75), interior("Echo: T050 "));
  EXPECT_EQ(attr_of(s, 10, 13, 18), 0x70);
  EXPECT_EQ(attr_of(s, 10, 19, 23), 0x7F);
  EXPECT_EQ(attr_of(s, 10, 24, 75), 0x71);
  EXPECT_EQ(text_of(s, 11, 13, 75), interior("Description of echo 50"));
  EXPECT_EQ(attr_of(s, 11, 13, 75), 0x71);
  EXPECT_EQ(text_of(s, 12, 13, 75), interior(kQuestion));
  EXPECT_EQ(attr_of(s, 12, 13, 66), 0x74);
  EXPECT_EQ(attr_of(s, 12, 67, 75), 0x71);

  // The cursor shows right after the question.
  EXPECT_FALSE(info.cursor.shape.hidden());
  EXPECT_EQ(info.cursor.col, 13 + static_cast<int>(kQuestion.size()));
  EXPECT_EQ(info.cursor.row, 12);

  // The dark-shade shadow right and below; the menu everywhere else.
  for (int r = 10; r <= 13; ++r)
    for (int c = 77; c <= 78; ++c) EXPECT_EQ(s.at(c, r), (Cell{178, 0x08})) << c << "," << r;
  for (int c = 14; c <= 78; ++c) EXPECT_EQ(s.at(c, 14), (Cell{178, 0x08})) << c;
  EXPECT_EQ(s.at(13, 14), menu.screen.at(13, 14));
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      if (!in_window_or_shadow(c, r)) {
        ASSERT_EQ(s.at(c, r), menu.screen.at(c, r)) << c << "," << r;
      }

  // Afterwards the menu is back as it was: same highlight, same search text.
  EXPECT_EQ(screen_diff(dev.shots[5].screen, menu.screen), "");
  EXPECT_TRUE(dev.shots[5].cursor.shape.hidden());
  EXPECT_EQ(menu_view(menu.screen).selection, 50);
  EXPECT_EQ(text_of(menu.screen, 21, 7, 9), "T05");
}

TEST(EchoInfoAnswers, OnlyYNAndEnterAnswer) {
  // No EList file in the directory: answering Y runs the lookup, which stops
  // the program with status 2; every other answer closes the window.
  struct Case {
    const char* name;
    std::vector<PcKey> keys;
    bool lookup;
    int idles;  // one before each value read
  };
  const std::vector<Case> cases = {
      {"y", {ch('y')}, true, 1},
      {"Y", {ch('Y')}, true, 1},
      {"n", {ch('n')}, false, 1},
      {"N", {ch('N')}, false, 1},
      {"ENTER", {kEnter}, false, 1},
      {"Shift-F6 answers like Y", {kShiftF6}, true, 2},
      {"a scan code 78 answers like N", {ext(78)}, false, 2},
      {"other keys are dropped", {ch('x'), kF1, kEsc, ch(' '), ch('1'), kDown, ch('n')}, false, 9},
      {"dropped keys, then y", {kF1, ch('a'), ch('y')}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    w.set_echo_lines({"FIRST the first echo", "SECOND the second echo"});
    fill_pattern(w.con);
    const ScreenBuffer before = w.con.screen();
    const std::uint8_t attr_before = w.con.attr();
    w.keys(c.keys);
    int status = -100;
    try {
      show_echo_info(w.ctx, 1);
    } catch (const ProgramStop& e) {
      status = e.status;
    }
    EXPECT_EQ(w.dev.pending(), 0u) << "every key was read";
    EXPECT_EQ(w.pc.idles(), c.idles);
    EXPECT_EQ(w.dev.beeps(), 0);
    // The window stands unchanged while keys are dropped.
    for (std::size_t i = 1; i < w.dev.shots.size(); ++i)
      EXPECT_EQ(screen_diff(w.dev.shots[i].screen, w.dev.shots[0].screen), "") << "key " << i;
    if (c.lookup) {
      EXPECT_EQ(status, 2);
    } else {
      EXPECT_EQ(status, -100);
      EXPECT_EQ(w.kit.open_count(), 0);
      EXPECT_EQ(screen_diff(w.con.screen(), before), "");
      EXPECT_TRUE(w.con.cursor_shape().hidden());
      EXPECT_EQ(w.con.attr(), attr_before);
    }
  }
}

// Control bytes in a tag are file text: they show as the PC's glyphs in
// their own cells, and none rings the bell or moves the cursor.
TEST(EchoInfoTag, ControlBytesShowAsGlyphs) {
  for (const std::string tag : {"A\a\aB ", "AB\b\bXY ", "T\tA\x01B ", "\x1b[2J "}) {
    SCOPED_TRACE(::testing::PrintToString(tag));
    ScreenWorld w;
    w.set_echo_lines({tag + "  the description"});
    w.dev.type("n");
    show_echo_info(w.ctx, 0);
    ASSERT_EQ(w.dev.shots.size(), 1u);
    const ScreenBuffer& s = w.dev.shots[0].screen;
    EXPECT_EQ(text_of(s, 10, 13, 75), interior("Echo: " + tag));
    EXPECT_EQ(attr_of(s, 10, 19, 18 + static_cast<int>(tag.size())), 0x7F);
    EXPECT_EQ(text_of(s, 11, 13, 75), interior("the description"));
    EXPECT_EQ(w.dev.events, std::vector<std::string>{}) << "no tone";
  }
}

TEST(EchoInfoDescription, FromTheEchoLine) {
  const std::string long63(63, 'd');
  const std::string long70 = std::string(63, 'e') + "OVERRUN";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::uint16_t index;
    std::string tag_shown;    // after "Echo: "
    std::string description;  // as row 2 shows it
  };
  const std::vector<Case> cases = {
      {"index 0 reads the first line", {"FIRST  the first echo", "SECOND the second"}, 0, "FIRST ", "the first echo"},
      {"a later line", {"A one", "B two", "C   three, with  blanks"}, 2, "C ", "three, with  blanks"},
      {"no blank: the whole line", {"A one", "NOBLANK"}, 1, "", "NOBLANK"},
      {"a leading blank", {"   LEADING  blank first"}, 0, " ", "LEADING  blank first"},
      {"an empty line", {"A one", ""}, 1, "", ""},
      {"only blanks after the tag", {"TAG     "}, 0, "TAG ", ""},
      {"63 characters fill the row", {"LONG " + long63}, 0, "LONG ", long63},
      {"a longer description is cut to the row", {"LONG  " + long70}, 0, "LONG ", long70.substr(0, 63)},
      {"a line past 255 characters", {"BIG " + std::string(300, 'b')}, 0, "BIG ", std::string(63, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    w.set_echo_lines(c.lines);
    w.dev.type("n");
    show_echo_info(w.ctx, c.index);
    ASSERT_EQ(w.dev.shots.size(), 1u);
    const ScreenBuffer& s = w.dev.shots[0].screen;
    EXPECT_EQ(text_of(s, 10, 13, 75), interior("Echo: " + c.tag_shown));
    EXPECT_EQ(attr_of(s, 10, 13, 18), 0x70);
    if (!c.tag_shown.empty()) {
      EXPECT_EQ(attr_of(s, 10, 19, 18 + static_cast<int>(c.tag_shown.size())), 0x7F);
    }
    EXPECT_EQ(text_of(s, 11, 13, 75), interior(c.description));
    EXPECT_EQ(attr_of(s, 11, 13, 75), 0x71);
    EXPECT_EQ(text_of(s, 12, 13, 75), interior(kQuestion));
    EXPECT_EQ(s.at(76, 11), (Cell{219, 0x07})) << "the frame stays whole";
    EXPECT_EQ(s.at(12, 12), (Cell{219, 0x07}));
  }
}

TEST_F(ScreenFixture, FileThatLostLinesGivesAnEmptyDescription) {
  set_echo_lines({"A one", "B two"});
  ctx.echoes.tags[2] = "GONE ";
  ctx.echoes.last_index = 2;
  dev.type("n");
  show_echo_info(ctx, 2);
  const ScreenBuffer& s = dev.shots.at(0).screen;
  EXPECT_EQ(text_of(s, 10, 13, 75), interior("Echo: GONE "));
  EXPECT_EQ(text_of(s, 11, 13, 75), interior(""));
}

TEST_F(ScreenFixture, MissingEchoListIsARuntimeError) {
  ctx.echoes.tags[0] = "ABC ";
  fill_pattern(con);
  const ScreenBuffer before = con.screen();
  dev.type("n");
  int code = -100;
  try {
    show_echo_info(ctx, 0);
  } catch (const ProgramStop& e) {
    EXPECT_TRUE(e.runtime_error);
    code = e.status;
  }
  EXPECT_EQ(code, rt::kFileNotFound);
  EXPECT_EQ(screen_diff(con.screen(), before), "") << "no NOT FOUND message, no window";
}

}  // namespace
}  // namespace qv
