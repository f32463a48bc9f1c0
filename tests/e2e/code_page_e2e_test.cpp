// QUORVEL_CODEPAGE end to end: echo lists of the Russian-speaking nets in
// CP866 (tests/fixtures/cp866) read as Cyrillic in the information window and
// the viewer, each screen otherwise cell for cell the model's, frames
// included; without the variable the same bytes show as code page 437.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "support/iconv_table.h"
#include "support/model_run.h"
#include "support/program_session.h"
#include "support/screen_compare.h"

namespace qv::e2e {
namespace {

using test::run_model;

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

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct TermCase {
  const char* term;
  bool bold_is_bright;
};

class Cp866Session : public ::testing::TestWithParam<TermCase> {};

INSTANTIATE_TEST_SUITE_P(Terminals, Cp866Session,
                         ::testing::Values(TermCase{"xterm-256color", false}, TermCase{"tmux-256color", false},
                                           TermCase{"linux", true}),
                         [](const ::testing::TestParamInfo<TermCase>& param) {
                           std::string name = param.param.term;
                           std::erase(name, '-');
                           return name;
                         });

// The first echo's information window and its EList entry in the viewer,
// with QUORVEL_CODEPAGE=866 and without it.
TEST_P(Cp866Session, InformationWindowAndViewer) {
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
    to_first_echo(s, &keys);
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
TEST(Cp866, AsciiLookalikesAndRawBytes) {
  const std::string na = file_bytes(kCp866 + "/FIDONET.NA");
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
    to_first_echo(s);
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
TEST(Cp866, UnknownPageIsSaidAnd437Used) {
  SpawnOptions o = program_in(kCp866);
  o.set_env("QUORVEL_CODEPAGE", "850");
  o.err = Stream::Capture;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  to_first_echo(s);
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
