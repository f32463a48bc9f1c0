// The program's terminfo look-up (ncurses' library) against the system's
// entries as infocmp shows them, and what the profile makes of them. A test
// is skipped only where infocmp (or its entry) is missing, or where the
// program was built without the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/posix/terminfo_lookup.h"
#include "support/infocmp.h"
#include "support/terminal_env.h"
#include "term/terminal_profile.h"

namespace qv {
namespace {

TerminfoCaps caps_from(const test::InfocmpEntry& e) {
  TerminfoCaps c;
  c.colours = test::infocmp_number(e, "colors");
  c.bce = e.count("bce") == 1;
  c.cup = e.count("cup") == 1;
  c.acsc = e.count("acsc") == 1;
  c.ech = e.count("ech") == 1;
  c.rep = e.count("rep") == 1;
  return c;
}

std::string describe(const TerminfoCaps& c) {
  return "colors=" + std::to_string(c.colours) + (c.bce ? " bce" : "") + (c.cup ? " cup" : "") +
         (c.acsc ? " acsc" : "") + (c.ech ? " ech" : "") + (c.rep ? " rep" : "");
}

// Every entry installed, as the program reads it, says what infocmp says
// of the capabilities the program uses. The only entries the library
// refuses are the generic line types, which the family table takes as
// terminals that cannot move the cursor.
TEST(TerminfoLookup, EveryInstalledEntryAgreesWithInfocmp) {
  if (!terminfo_library()) GTEST_SKIP() << "built without ncurses' terminfo library";
  if (!test::have_infocmp()) GTEST_SKIP() << "no infocmp";
  const std::vector<std::string> names = test::installed_terminfo_names();
  const auto refs = test::infocmp_entries(names);
  int checked = 0;
  for (const std::string& name : names) {
    const auto& ref = refs.at(name);
    const auto got = lookup_terminfo(name);
    if (!ref) {
      EXPECT_FALSE(got) << name << ": infocmp has no entry";
      continue;
    }
    ++checked;
    if (!got) {
      EXPECT_EQ(ref->count("gn"), 1U) << name << ": refused, and not a generic type";
      EXPECT_EQ(ref->count("cup"), 0U) << name;
      EXPECT_FALSE(choose_profile(test::env(name)).cursor_addressing) << name << ": not in the family table";
      continue;
    }
    const TerminfoCaps want = caps_from(*ref);
    EXPECT_EQ(*got, want) << name << ": read " << describe(*got) << ", infocmp " << describe(want);
  }
  EXPECT_GT(checked, 0) << "no terminfo entries installed";
}

// Entries an earlier reader of the program's own refused (a cancelled
// extended string): found, and their colours used.
TEST(TerminfoLookup, EntriesWithCancelledExtendedStrings) {
  if (!terminfo_library()) GTEST_SKIP() << "built without ncurses' terminfo library";
  for (const char* term : {"terminology", "ms-terminal", "screen.xterm-256color", "screen.konsole", "screen.vte"}) {
    const auto ref = test::infocmp_entry(term);
    if (!ref) continue;  // not installed here
    TerminalEnv e = test::env(term);
    e.terminfo = lookup_terminfo(term);
    ASSERT_TRUE(e.terminfo) << term;
    EXPECT_EQ(e.terminfo->colours, test::infocmp_number(*ref, "colors")) << term;
    const TerminalProfile p = choose_profile(e);
    const int colours = test::infocmp_number(*ref, "colors");
    EXPECT_EQ(p.colours, colours >= 256 ? ColourCaps::Pc256 : colours >= 16 ? ColourCaps::Sixteen : ColourCaps::Eight)
        << term;
  }
}

// Names that are never looked up, whatever the database holds.
TEST(TerminfoLookup, NamesNeverLookedUp) {
  for (const std::string name : {"", ".hidden", "../x/xterm", "x/xterm", "/usr/share/terminfo/x/xterm"}) {
    EXPECT_FALSE(lookup_terminfo(name)) << name;
  }
  EXPECT_FALSE(lookup_terminfo(std::string(256, 'x')));
  EXPECT_FALSE(lookup_terminfo("qv-no-such-terminal"));
}

// Erasing in the background, ECH and REP (before the probe shows it) are
// used where the terminal's entry has them, and only where TERM names the
// terminal; a cursor that cannot move refuses the screen.
TEST(TerminfoLookup, EraseRepeatAndCursorAsTheEntrySays) {
  if (!terminfo_library()) GTEST_SKIP() << "built without ncurses' terminfo library";
  const std::vector<std::string> terms = {
      "xterm",   "xterm-256color", "xterm-color",  "xterm-16color", "xterm-mono", "xterm-r6",
      "linux",   "linux-16color",  "rxvt",         "rxvt-unicode",  "vte-256color", "gnome-256color",
      "putty",   "konsole-256color", "tmux-256color", "screen-256color", "screen", "vt100", "ansi", "dumb"};
  const auto refs = test::infocmp_entries(terms);
  for (const std::string& term : terms) {
    const auto& ref = refs.at(term);
    if (!ref) continue;  // infocmp has no entry
    TerminalEnv e = test::env(term);
    e.terminfo = lookup_terminfo(term);
    ASSERT_TRUE(e.terminfo.has_value()) << term << ": infocmp has it, the program not";
    const TerminalProfile p = choose_profile(e);
    EXPECT_EQ(p.bce, ref->count("bce") == 1) << term;
    EXPECT_EQ(p.ech, ref->count("ech") == 1) << term;
    EXPECT_EQ(p.rep, ref->count("rep") == 1) << term;
    EXPECT_EQ(p.cursor_addressing, ref->count("cup") == 1) << term;
    // Inside tmux only the cursor stays as TERM says.
    e.tmux = true;
    const TerminalProfile t = choose_profile(e);
    EXPECT_EQ(t.cursor_addressing, ref->count("cup") == 1) << term;
    EXPECT_FALSE(t.bce || t.ech || t.rep) << term;
  }
}

}  // namespace
}  // namespace qv
