// What the environment makes of the terminal beyond the glyphs and colours:
// the character set override, and how the modes the program changes are put
// back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_modes.h"
#include "platform/terminal_profile.h"

namespace qv {
namespace {

TEST(TerminalProfileCharset, OverridesTermAndLocaleOrIsRejected) {
  struct Case {
    const char* term;
    const char* codeset;
    const char* charset;
    Encoding want;
    bool bad;
  };
  const std::vector<Case> cases = {
      {"ansi", "UTF-8", "utf8", Encoding::Utf8, false},
      {"xterm", "ANSI_X3.4-1968", "UTF8", Encoding::Utf8, false},
      {"xterm-256color", "UTF-8", "cp437", Encoding::Cp437, false},
      {"xterm-256color", "UTF-8", "Ascii", Encoding::Ascii, false},
      // A wrong value: the automatic choice, and the flag for the message.
      {"xterm-256color", "UTF-8", "latin1", Encoding::Utf8, true},
      {"ansi", "UTF-8", "utf-8", Encoding::Cp437, true},
  };
  for (const Case& c : cases) {
    TerminalEnv e;
    e.term = c.term;
    e.codeset = c.codeset;
    e.charset = c.charset;
    const TerminalProfile p = choose_profile(e);
    EXPECT_EQ(p.encoding, c.want) << c.term << " " << c.charset;
    EXPECT_EQ(p.bad_charset, c.bad) << c.term << " " << c.charset;
  }
}

TEST(TerminalProfileModes, OnlyXtermItselfSavesModes) {
  TerminalEnv e;
  e.term = "xterm-256color";
  EXPECT_FALSE(choose_profile(e).mode_save);  // VTE and others call themselves xterm too
  e.xterm = true;
  EXPECT_TRUE(choose_profile(e).mode_save);
  e.term = "screen";
  EXPECT_FALSE(choose_profile(e).mode_save);
}

// What is sent for the modes at the start and at the end, by how the terminal
// keeps them and what it answered about 1036 (0 when it did not know it).
TEST(PrivateModes, PutBackWhatWasFound) {
  using K = PrivateModes::Keeping;
  struct Case {
    K how;
    int autowrap, cursor, meta;  // the answers
    const char* enter;
    const char* leave;
  };
  const std::vector<Case> cases = {
      {K::Ask, 1, 1, 2, "\x1b[?1036h", "\x1b[?1036l"},
      {K::Ask, 1, 1, 1, "", ""},                        // on already: left on
      {K::Ask, 1, 1, 0, "", ""},                        // unknown: left alone
      {K::Ask, 2, 2, 1, "", "\x1b[?7l\x1b[?25l"},       // autowrap and the cursor were off
      {K::Save, 0, 0, 0, "\x1b[?7;25;1036s\x1b[?1036h", "\x1b[?7;25;1036r"},
      {K::None, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    PrivateModes m(c.how, true);
    EXPECT_EQ(m.leave(), "");  // nothing to put back yet
    m.answer(7, c.autowrap);
    m.answer(25, c.cursor);
    m.answer(1036, c.meta);
    EXPECT_EQ(m.enter(), c.enter);
    EXPECT_EQ(m.leave(), c.leave);
    const bool meta_on = std::string(c.enter).find("1036h") != std::string::npos;
    // A resume without the program's own stop: the modes are still the
    // program's, so nothing is saved again (XTSAVE would save them).
    m.lost(false);
    const std::string bare = m.take_again();
    EXPECT_EQ(bare.find("s"), std::string::npos) << testing::PrintToString(bare);
    EXPECT_EQ(bare.find("1036h") != std::string::npos, meta_on);
    // After the program's stop they are set again once; xterm saves what the
    // shell left.
    m.lost(true);
    const std::string again = m.take_again();
    EXPECT_EQ(again.find("1036h") != std::string::npos, meta_on);
    EXPECT_EQ(again.find("\x1b[?7;25;1036s") != std::string::npos, c.how == K::Save);
    EXPECT_EQ(m.take_again(), "");
  }
  EXPECT_EQ(PrivateModes(K::Ask, true).query(), "\x1b[?7$p\x1b[?25$p\x1b[?1036$p");
  EXPECT_EQ(PrivateModes(K::Ask, false).query(), "\x1b[?7$p\x1b[?25$p");
  EXPECT_EQ(PrivateModes(K::Save, true).query(), "");
}

}  // namespace
}  // namespace qv
