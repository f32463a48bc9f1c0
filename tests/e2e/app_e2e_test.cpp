// The browser end to end: the real program on a pseudo-terminal under an
// emulated terminal. Each step of a session is compared cell by cell
// (character and colour) with the same session run on the in-memory console,
// whose screens the unit tests check against the program's rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "support/bad_files.h"
#include "support/iconv_table.h"
#include "support/model_run.h"
#include "support/program_session.h"
#include "support/screen_compare.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

using test::ModelRun;
using test::run_model;

// The terminals the sessions are compared on: xterm's entry erases in the
// background and repeats, the Linux console's erases (8 colours: bright as
// bold), tmux's does neither. Home and End as each sends them.
struct TermCase {
  const char* term;
  const char* end_key;
  bool bold_is_bright;
};

class BrowserSession : public ::testing::TestWithParam<TermCase> {};

INSTANTIATE_TEST_SUITE_P(Terminals, BrowserSession,
                         ::testing::Values(TermCase{"xterm-256color", kEnd, false},
                                           TermCase{"tmux-256color", "\x1b[4~", false},
                                           TermCase{"linux", "\x1b[4~", true}),
                         [](const ::testing::TestParamInfo<TermCase>& param) {
                           std::string name = param.param.term;
                           std::erase(name, '-');
                           return name;
                         });

// A session through every screen, step by step, each compared whole with the model.
TEST_P(BrowserSession, EveryScreenMatchesTheModelCellForCell) {
  const TermCase& tc = GetParam();
  SpawnOptions o = program_in(kExamples);
  o.set_env("TERM", tc.term);
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  struct Step {
    const char* what;
    std::string key;
    const char* shows;  // text that marks the new state on the terminal
  } steps[] = {
      {"the menu", "", "Available Echos"},
      {"Down", kDown, nullptr},
      {"PgDn", kPgDn, nullptr},
      {"search T", "t", nullptr},
      {"search TE", "e", nullptr},
      {"ENTER", "\r", "FIDONET.NA Information"},
      {"Y", "y", "EList Information"},
      {"viewer Down", kDown, nullptr},
      {"viewer Down to the end", kDown, "End of Info"},
      {"viewer ESC", "\x1b", nullptr},
      {"End after the lookup", tc.end_key, nullptr},
      {"Up", kUp, nullptr},
  };
  std::vector<std::string> keys;
  for (const Step& st : steps) {
    if (!st.key.empty()) {
      keys.push_back(st.key);
      s.send(st.key);
    }
    if (st.shows) {
      ASSERT_TRUE(s.wait_for_text(st.shows)) << st.what << "\n" << s.screen_text();
    }
    ASSERT_TRUE(s.wait_idle()) << st.what << "\n" << s.screen_text();
    const ModelRun model = run_model(kExamples, keys);
    ASSERT_EQ(model.status, -1) << st.what;
    EXPECT_EQ(compare_screens(s, model.screen, kScreenRows, tc.bold_is_bright), "") << st.what << "\n"
                                                                                  << s.screen_text();
    EXPECT_EQ(s.cursor_visible(), !model.cursor.shape.hidden()) << st.what;
  }
  s.send("\x1b");
  keys.push_back("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  const ModelRun model = run_model(kExamples, keys);
  EXPECT_EQ(model.status, 0);
  EXPECT_EQ(compare_screens(s, model.screen, kScreenRows, tc.bold_is_bright), "") << s.screen_text();
  EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
  EXPECT_EQ(s.cursor(), (Position{20, 1}));
  expect_terminal_restored(s);
}

TEST(BrowserEnd, AltXAndEscEndOnTheSameClosingScreen) {
  std::vector<std::string> closing;
  for (const char* key : {"\x1b", kAltX}) {
    PtySession s(program_in(kExamples));
    ASSERT_TRUE(s.wait_for_text("Available Echos"));
    ASSERT_TRUE(s.wait_idle());  // the menu drops keys typed while it draws
    s.send(kDown);
    ASSERT_TRUE(s.wait_idle());
    s.send(key);
    EXPECT_EQ(s.wait_exit(), 0) << describe_status(s.wait_exit());
    EXPECT_EQ(s.row_trimmed(1), "Quorvel 1.0fw  (c) 2026 The Quorvel Team");
    EXPECT_EQ(s.cell(1, 1).pc_attr(), 0x0F);
    EXPECT_EQ(s.cell(1, 16).pc_attr(), 0x01);
    EXPECT_EQ(s.cursor(), (Position{20, 1}));
    expect_terminal_restored(s);
    closing.push_back(s.screen_text());
  }
  EXPECT_EQ(closing[0], closing[1]);
}

TEST(BrowserEnd, NoticeForAnEchoWithoutAnEntry) {
  PtySession s(program_in(kExamples));
  ASSERT_TRUE(s.wait_for_text("Available Echos"));
  // COOKING has no EList entry. One key at a time: keys typed while the menu
  // draws are dropped, as a held key must not build up a backlog.
  for (const char* key : {"C", "O", "O", "\r", "y"}) {
    s.send(key);
    ASSERT_TRUE(s.wait_idle()) << key;
  }
  ASSERT_TRUE(s.wait_for_text("No EList info found!  Press any key, please...")) << s.screen_text();
  const std::optional<Position> at = s.find_text("No EList info found!");
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (Position{21, 11}));
  EXPECT_EQ(s.cell(21, 11).pc_attr(), 0x0E);
  s.send(" ");
  ASSERT_TRUE(s.wait_until([&] { return !s.find_text("No EList info found!"); }));
  ASSERT_TRUE(s.wait_idle());  // the menu drops keys typed while it draws
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
}

class Scratch : public ::testing::Test {
 protected:
  void copy_example(const std::string& name) {
    std::filesystem::copy_file(kExamples + "/" + name, dir.path() + "/" + name);
  }
  test::TempDir dir;
};

TEST_F(Scratch, MissingEchoListStopsWithStatus2) {
  SpawnOptions o = program_in(dir.path());
  o.prefeed = "$ ls\r\n$ quorvel\r\n";
  PtySession s(o);
  EXPECT_EQ(s.wait_exit(), 2);
  EXPECT_EQ(s.row_trimmed(1), "FIDONET.NA NOT FOUND!");
  EXPECT_EQ(s.cell(1, 1).pc_attr(), 0x0F);
  EXPECT_EQ(s.cell(1, 12).pc_attr(), 0x07);
  for (int r = 2; r <= 25; ++r) EXPECT_EQ(s.row_trimmed(r), "") << r;  // nothing else on the screen
  EXPECT_EQ(s.cursor(), (Position{2, 1}));
  expect_terminal_restored(s);
}

TEST_F(Scratch, BannerAndLoadingLineUnderTheShellsLines) {
  // More lines than the table holds: the program stops to say so, with the
  // banner and the loading line still on the screen.
  {
    std::ofstream f(dir.path() + "/FIDONET.NA", std::ios::binary);
    for (int i = 0; i < 66000; ++i) f << "E" << i << " an echo\n";
  }
  SpawnOptions o = program_in(dir.path());
  o.prefeed = "$ cd lists\r\n$ quorvel\r\n";
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("Press any key to continue...", 10000)) << s.screen_text();
  EXPECT_EQ(s.row_trimmed(1), "$ cd lists");
  EXPECT_EQ(s.row_trimmed(2), "$ quorvel");
  EXPECT_EQ(s.row_trimmed(3), "Quorvel 1.0fw - a FidoNet echo list browser, freeware.");
  EXPECT_EQ(s.row_trimmed(4), "Running under MS-DOS v5.0.");
  EXPECT_EQ(s.row_trimmed(5), "");
  // 65,535 lines read: the spinner stopped on "-" (counter 65534) in the message's last blank.
  EXPECT_EQ(columns(s, 6, 1, 52), "Reading FIDONET.NA into memory...  Please wait... - ");
  EXPECT_EQ(s.row_trimmed(7), "FIDONET.NA has more than 65535 lines; only the first 65535 were loaded.");
  s.send(" ");
  ASSERT_TRUE(s.wait_for_text("Available Echos"));
  ASSERT_TRUE(s.wait_idle());  // the menu drops keys typed while it draws
  s.send(kEnd);
  ASSERT_TRUE(s.wait_for_text("E65534")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  expect_terminal_restored(s);
}

TEST_F(Scratch, EmptyEchoListEndsInOrder) {
  for (const char* bytes : {"", "\x1a"}) {
    std::ofstream(dir.path() + "/FIDONET.NA", std::ios::binary) << bytes;
    PtySession s(program_in(dir.path()));
    EXPECT_EQ(s.wait_exit(), kExitEmptyList);
    EXPECT_NE(s.find_text("FIDONET.NA holds no echo tags: there is nothing to browse."), std::nullopt)
        << s.screen_text();
    expect_terminal_restored(s);
  }
}

TEST_F(Scratch, ReadFailureIsARuntimeError) {
#ifdef __linux__
  std::filesystem::create_symlink("/proc/self/mem", dir.path() + "/FIDONET.NA");
  PtySession s(program_in(dir.path()));
  EXPECT_EQ(s.wait_exit(), 100);
  EXPECT_NE(s.find_text("Runtime error 100"), std::nullopt) << s.screen_text();
  expect_terminal_restored(s);
#else
  GTEST_SKIP() << "needs /proc/self/mem";
#endif
}

TEST_F(Scratch, MissingElistStopsWithStatus2InTheInformationWindow) {
  copy_example("FIDONET.NA");
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(s.wait_for_text("Available Echos"));
  ASSERT_TRUE(s.wait_idle());  // the menu drops keys typed while it draws
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("Would you like to view EList info"));
  s.send("y");
  EXPECT_EQ(s.wait_exit(), 2);
  // The first row of the information window's interior (screen row 10 from column 13).
  EXPECT_EQ(columns(s, 10, 13, 23), "ELIST???.TXT NOT FOUND!");
  EXPECT_EQ(s.cell(10, 13).pc_attr(), 0x0F);
  EXPECT_EQ(s.cell(10, 26).pc_attr(), 0x07);
  EXPECT_NE(s.find_text("Available Echos"), std::nullopt);  // the menu stays beneath
  expect_terminal_restored(s);
}

// A tag is file text: a BEL or a BS in it shows as its glyph in the
// information window, and no bell or cursor move reaches the terminal.
TEST_F(Scratch, ControlBytesInATagShowAsGlyphs) {
  struct Case {
    const char* tag;
    const char* shows;
  } cases[] = {{"A\a\aB", "A\u2022\u2022B"}, {"AB\b\bXY", "AB\u25D8\u25D8XY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.tag)));
    std::ofstream(dir.path() + "/FIDONET.NA", std::ios::binary) << c.tag << "  An echo\r\n";
    PtySession s(program_in(dir.path()));
    ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle());  // the menu drops keys typed while it draws
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Would you like to view EList info")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle());
    const std::string echo_row = std::string("Echo: ") + c.shows + " ";
    const int cells = static_cast<int>(std::string_view("Echo: ").size() + std::string_view(c.tag).size() + 1);
    EXPECT_EQ(columns(s, 10, 13, cells), echo_row) << s.screen_text();
    EXPECT_EQ(s.find_text("An echo"), (Position{11, 13}));
    EXPECT_EQ(s.bell_count(), 0);
    // A backspace may move the cursor back a column; the tag's own bytes never go out.
    EXPECT_EQ(s.raw_output().find('\a'), std::string::npos) << "a bell byte was sent";
    EXPECT_EQ(s.raw_output().find(c.tag), std::string::npos) << "the tag's bytes were sent as they are";
    s.send("n");
    ASSERT_TRUE(s.wait_idle());
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
  }
}

TEST_F(Scratch, SmallTerminalShowsEveryRowButTheLast) {
  copy_example("FIDONET.NA");
  copy_example("ELIST612.TXT");
  PtySession s(program_in(dir.path(), 80, 24));
  ASSERT_TRUE(s.wait_for_text("Available Echos"));
  ASSERT_TRUE(s.wait_idle());
  const ModelRun model = run_model(dir.path(), {});
  EXPECT_EQ(compare_screens(s, model.screen, 24), "") << s.screen_text();
  EXPECT_EQ(s.row_trimmed(24), std::string(69, ' ') + "ESC - EXIT!");
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
}

// ---------------------------------------------------------------- code pages
//
// QUORVEL_CODEPAGE: echo lists of the Russian-speaking nets in CP866
// (tests/fixtures/cp866) read as Cyrillic in the information window and the
// viewer, each screen otherwise cell for cell the model's, frames included;
// without the variable the same bytes show as code page 437.

const std::string kCp866 = QV_FIXTURES_DIR "/cp866";

// The menu opens on its last echo: up to the first, RU.COMPUTERS, the one
// with an entry in the EList.
void to_first_echo(PtySession& s, std::vector<std::string>* keys = nullptr) {
  for (int i = 0; i < 4; ++i) {
    s.send(kUp);
    if (keys) keys->push_back(kUp);
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  }
}

// The first echo's information window and its EList entry in the viewer,
// with QUORVEL_CODEPAGE=866 and without it.
TEST_P(BrowserSession, Cp866InTheInformationWindowAndTheViewer) {
  const TermCase& tc = GetParam();
  const std::optional<test::PageChars> cp866 = test::iconv_table(866);
  ASSERT_TRUE(cp866) << "the iconv command converts no CP866";
  struct Variant {
    const char* value;  // QUORVEL_CODEPAGE, nullptr for unset
    const test::PageChars* page;
    const char* description;  // row 11 of the information window
    const char* moderator;    // a line of the entry in the viewer
  } variants[] = {
      {"866", &*cp866, "Компьютеры и сети", "Модератор   : Иван Ёлкин, 2:5020/1"},
      {nullptr, nullptr, "è«¼»∞εΓÑαδ ¿ ßÑΓ¿", "î«ñÑαáΓ«α   : êóá¡ ≡½¬¿¡, 2:5020/1"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.value ? v.value : "unset");
    SpawnOptions o = program_in(kCp866);
    o.set_env("TERM", tc.term);
    if (v.value) o.set_env("QUORVEL_CODEPAGE", v.value);
    o.err = Stream::Capture;
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    struct Step {
      const char* key;
      const char* shows;
    } steps[] = {{"\r", "FIDONET.NA Information"}, {"y", "EList Information"}};
    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(to_first_echo(s, &keys));
    for (const Step& st : steps) {
      keys.push_back(st.key);
      s.send(st.key);
      ASSERT_TRUE(s.wait_for_text(st.shows)) << s.screen_text();
      ASSERT_TRUE(s.wait_idle()) << s.screen_text();
      const test::ModelRun model = run_model(kCp866, keys);
      EXPECT_EQ(compare_screens(s, model.screen, kScreenRows, tc.bold_is_bright, v.page), "") << st.shows << "\n"
                                                                                               << s.screen_text();
      if (*st.key == '\r') {
        EXPECT_EQ(s.find_text(v.description), (Position{11, 13})) << s.screen_text();
      }
    }
    EXPECT_NE(s.find_text(v.moderator), std::nullopt) << s.screen_text();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle());
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
    EXPECT_EQ(s.captured_stderr(), "");
  }
}

// Without UTF-8 the description reads as the nearest Latin letters; a PC-ANSI
// terminal gets the file's own bytes (its font decides), with look-alikes in
// the C1 range unless it shows those bytes as letters.
TEST(CodePage866, AsciiLookalikesAndRawBytes) {
  const std::string na = read_file(kCp866 + "/FIDONET.NA");
  const std::string described = na.substr(18, na.find('\r') - 18);  // "Компьютеры и сети" in CP866
  ASSERT_EQ(described.size(), 17u);
  struct Case {
    const char* term;
    const char* lang;
    std::string shows;  // the description on the terminal, or empty
    std::string sent;   // its bytes in the output, or empty
  } cases[] = {
      {"vt100", "C", "Komp'utery i seti", ""},
      {"ansi", "C", "", "K" + described.substr(1)},  // К is 0x8A: a C1 byte
      {"pcansi", "C", "", described},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    SpawnOptions o = program_in(kCp866);
    o.set_env("TERM", c.term).set_env("LANG", c.lang).set_env("LC_ALL", c.lang).set_env("QUORVEL_CODEPAGE", "866");
    o.utf8 = false;
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    ASSERT_NO_FATAL_FAILURE(to_first_echo(s));
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("FIDONET.NA Information")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    if (!c.shows.empty()) {
      EXPECT_EQ(s.find_text(c.shows), (Position{11, 13})) << s.screen_text();
    }
    if (!c.sent.empty()) {
      EXPECT_NE(s.raw_output().find(c.sent), std::string::npos);
    }
    s.send("n");
    ASSERT_TRUE(s.wait_idle());
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

// A page not on offer is named on standard error in one line, with the
// accepted ones, and the bytes show as code page 437.
TEST(CodePage866, UnknownPageIsSaidAnd437Used) {
  SpawnOptions o = program_in(kCp866);
  o.set_env("QUORVEL_CODEPAGE", "850");
  o.err = Stream::Capture;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  ASSERT_NO_FATAL_FAILURE(to_first_echo(s));
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("è«¼»∞εΓÑαδ ¿ ßÑΓ¿")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  s.send("n");
  ASSERT_TRUE(s.wait_idle());
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string& err = s.captured_stderr();
  EXPECT_EQ(err, "quorvel: QUORVEL_CODEPAGE must be 437, 737, 860, 861, 862, 863, 865 or 866; showing code page 437\n");
}

}  // namespace
}  // namespace qv::e2e
