// What the environment makes of the terminal beyond the glyphs and colours:
// the character set override, and how the modes the program changes are put
// back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_modes.h"
#include "platform/terminal_profile.h"
#include "support/terminal_env.h"

namespace qv {
namespace {

using test::env;

// Which encoding, colours and key timing the terminal gets.
TEST(TerminalProfileChoice, EncodingFromLocaleAndTerm) {
  struct Case {
    TerminalEnv e;
    Encoding want;
  };
  TerminalEnv wide = env("xterm-256color");
  wide.wide_boxes = true;
  const std::vector<Case> cases = {
      {env("xterm-256color"), Encoding::Utf8},
      {env("linux", "utf8"), Encoding::Utf8},
      {env("xterm", "ISO-8859-1"), Encoding::Ascii},
      {env("xterm", "ANSI_X3.4-1968"), Encoding::Ascii},
      {env("vt100", "CP437"), Encoding::Cp437},
      {env("xterm", "IBM437"), Encoding::Cp437},
      {env("ansi"), Encoding::Cp437},
      {env("pcansi-25"), Encoding::Cp437},
      {env("syncterm"), Encoding::Cp437},
      {wide, Encoding::Ascii},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_profile(c.e).encoding, c.want) << c.e.term << " " << c.e.codeset;
  // Which of them show 0x80-0x9F as letters.
  for (const char* term : {"pcansi", "pcansi-25", "syncterm"}) EXPECT_TRUE(choose_profile(env(term)).c1_glyphs) << term;
  for (const char* term : {"ansi", "ansi-color-3", "linux", "xterm"})
    EXPECT_FALSE(choose_profile(env(term)).c1_glyphs) << term;
  EXPECT_FALSE(choose_profile(env("vt100", "CP437")).c1_glyphs);
}

TEST(TerminalProfileChoice, ColoursFromTermAndNoColor) {
  struct Case {
    const char* term;
    ColourCaps want;
  };
  const std::vector<Case> cases = {
      {"xterm", ColourCaps::Sixteen},       {"xterm-256color", ColourCaps::Sixteen},
      {"screen-256color", ColourCaps::Sixteen}, {"tmux-256color", ColourCaps::Sixteen},
      {"rxvt-unicode", ColourCaps::Sixteen}, {"putty", ColourCaps::Sixteen},
      {"xterm-direct", ColourCaps::Sixteen}, {"linux", ColourCaps::Eight},
      {"ansi", ColourCaps::Eight},           {"screen", ColourCaps::Eight},
      {"vt100", ColourCaps::Mono},           {"vt220", ColourCaps::Mono},
      {"dumb", ColourCaps::Mono},            {"linux-m", ColourCaps::Mono},
      {"xterm-mono", ColourCaps::Mono},      {"", ColourCaps::Mono},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_profile(env(c.term)).colours, c.want) << c.term;
  TerminalEnv no = env("xterm-256color");
  no.no_color = true;
  EXPECT_EQ(choose_profile(no).colours, ColourCaps::Mono);
}

TEST(TerminalProfileChoice, EscapeTimeoutAndSequences) {
  TerminalEnv e = env("xterm-256color");
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 50);
  e.ssh = true;
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 100);
  e.escdelay = "25";
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 25);
  e.escdelay = "junk";
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 100);

  const TerminalProfile x = choose_profile(env("xterm-256color"));
  EXPECT_TRUE(x.meta_escape);
  EXPECT_TRUE(x.cursor_style);
  // The Linux console prints what it does not parse: no DECSCUSR, no DECRQM.
  const TerminalProfile l = choose_profile(env("linux"));
  EXPECT_FALSE(l.cursor_style);
  EXPECT_FALSE(l.mode_queries);
  EXPECT_FALSE(l.meta_escape);
  EXPECT_FALSE(choose_profile(env("vt100")).column_address);
  EXPECT_FALSE(choose_profile(env("dumb")).position_query);
}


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
    // After a stop the modes are set again once.
    m.lost();
    const bool meta_on = std::string(c.enter).find("1036h") != std::string::npos;
    EXPECT_EQ(m.take_again().find("1036h") != std::string::npos, meta_on);
    EXPECT_EQ(m.take_again(), "");
  }
  EXPECT_EQ(PrivateModes(K::Ask, true).query(), "\x1b[?7$p\x1b[?25$p\x1b[?1036$p");
  EXPECT_EQ(PrivateModes(K::Ask, false).query(), "\x1b[?7$p\x1b[?25$p");
  EXPECT_EQ(PrivateModes(K::Save, true).query(), "");
}

}  // namespace
}  // namespace qv
