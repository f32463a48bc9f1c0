// The terminal layer end to end: qv_termdemo on a pseudo-terminal, its output
// on an emulated terminal, checked cell by cell; keys typed as terminals send
// them; every way out leaves the terminal as it was.
//
// Long because it is the whole terminal layer seen from outside; each
// section (the "----" lines) stands on its own: the harness, the window, the
// banner, keys, ways out, the modes put back, sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "pty_harness.h"
#include "support/program_session.h"

namespace qv::e2e {
namespace {

const char* const kDemo = QV_TERMDEMO_PATH;

SpawnOptions demo(int cols = 80, int rows = 25) {
  SpawnOptions o;
  o.argv = {kDemo};
  o.cols = cols;
  o.rows = rows;
  return o;
}

// ---------------------------------------------------------------- harness

SpawnOptions shell(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

TEST(HarnessSelfTest, TranslatesTerminalColoursToPcColours) {
  PtySession s(shell(R"(printf '\033[31mR\033[94;44mB\033[38;5;11mY\033[1;5;7mX\033[0m.'; exit 7)"));
  EXPECT_EQ(s.wait_exit(), 7);
  EXPECT_EQ(s.cell(1, 1).text, "R");
  EXPECT_EQ(s.cell(1, 1).pc_fg, 4);        // SGR 31 is the PC's red
  EXPECT_EQ(s.cell(1, 2).pc_attr(), 0x19);  // light blue on blue
  EXPECT_EQ(s.cell(1, 3).pc_fg, 14);       // palette 11 is yellow
  const ScreenCell x = s.cell(1, 4);
  EXPECT_TRUE(x.bold && x.blink && x.reverse);
  EXPECT_EQ(s.cell(1, 5).pc_attr(), 7);  // defaults count as light grey on black
  EXPECT_TRUE(s.pen().is_default());
}

TEST(HarnessSelfTest, AnswersTheCursorQueryBelowPrefedLines) {
  SpawnOptions o = shell(
      R"(stty -icanon -echo min 0 time 20; printf '\033[6n'; a=$(dd bs=1 count=6 2>/dev/null); stty sane; printf '[%s]' "${a#?}")");
  o.prefeed = "$ one\r\n$ two\r\n";
  PtySession s(o);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.row_trimmed(1), "$ one");
  EXPECT_EQ(s.row_trimmed(3), "[[3;1R]") << s.screen_text();
}

TEST(HarnessSelfTest, JobControlSignalsAndTerminalModes) {
  PtySession s(shell("stty raw -echo; kill -TSTP $$; printf back; exec sleep 30"));
  ASSERT_TRUE(s.wait_stopped());
  EXPECT_EQ(s.stop_signal(), SIGTSTP);
  EXPECT_NE(termios_difference(s.initial_termios(), s.current_termios()), "");
  s.signal(SIGCONT);
  EXPECT_TRUE(s.wait_for_text("back"));
  s.send("\x03");  // raw mode: no signal, the byte just waits
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait_exit(), -SIGTERM);
  EXPECT_EQ(s.unread_input(), 1);

  PtySession hung(shell("trap '' TERM INT; exec sleep 30"));
  EXPECT_EQ(hung.wait_exit(300), kTimedOut);
}

// ---------------------------------------------------------------- the window

struct Expected {
  std::string glyph = " ";
  int attr = 7;
};
using ScreenModel = std::vector<std::vector<Expected>>;  // [row-1][col-1]

void put_text(ScreenModel& m, int row, int col, const std::vector<std::string>& glyphs, int attr) {
  for (const std::string& g : glyphs) m[static_cast<unsigned>(row - 1)][static_cast<unsigned>(col++ - 1)] = {g, attr};
}

// Splits UTF-8 text into one string per character.
std::vector<std::string> glyphs(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// What the demo's 'w' shows, worked out from the window's geometry: frame
// style 2 at rows 5..12, columns 10..49, an even shadow right and below, over
// rows of digits.
ScreenModel demo_window_screen() {
  ScreenModel m(25, std::vector<Expected>(80));
  const std::string digits = "0123456789";
  for (int r = 3; r <= 15; ++r)
    for (int c = 1; c <= 70; ++c) m[r - 1][c - 1] = {std::string(1, digits[(c - 1) % 10]), 0x03};
  for (int r = 5; r <= 12; ++r)
    for (int c = 10; c <= 49; ++c) {
      std::string g = " ";
      int attr = 0x1E;
      if (r == 5 || r == 12) g = "═";
      if (c == 10 || c == 49) g = "║";
      if (r == 5 && c == 10) g = "╔";
      if (r == 5 && c == 49) g = "╗";
      if (r == 12 && c == 10) g = "╚";
      if (r == 12 && c == 49) g = "╝";
      if (g == " ") attr = 0x1F;
      m[r - 1][c - 1] = {g, attr};
    }
  put_text(m, 5, 12, glyphs(" termdemo "), 0x4F);
  put_text(m, 6, 11, glyphs("Faces ☺☻"), 0x1F);
  put_text(m, 7, 11, glyphs("Shades ░▒▓█"), 0x1E);
  put_text(m, 8, 11, glyphs("Café"), 0x1A);
  put_text(m, 9, 11, glyphs("Blink"), 0x9C);
  put_text(m, 10, 11, glyphs("Inverse"), 0x70);
  put_text(m, 11, 11, glyphs("┌─┐│└┘♥⌂"), 0x1B);
  auto shade = [&](int r, int c) { m[r - 1][c - 1].attr = 0x08; };
  for (int r = 6; r <= 12; ++r) {
    shade(r, 50);
    shade(r, 51);
  }
  for (int c = 12; c <= 51; ++c) shade(13, c);
  return m;
}

// Every cell of the terminal against the model, as a user sees it: reverse
// video swaps the colours, and a blank shows only its background (its
// foreground and blinking are invisible).
::testing::AssertionResult screen_is(const PtySession& s, const ScreenModel& m) {
  std::string bad;
  int count = 0;
  for (int r = 1; r <= std::min<int>(s.rows(), static_cast<int>(m.size())); ++r)
    for (int c = 1; c <= std::min<int>(s.cols(), 80); ++c) {
      const Expected& e = m[r - 1][c - 1];
      const ScreenCell got = s.cell(r, c);
      const int fg = got.reverse ? got.pc_bg : got.pc_fg;
      const int bg = got.reverse ? got.pc_fg : got.pc_bg;
      const bool same = got.text == e.glyph && bg == ((e.attr >> 4) & 7) &&
                        (e.glyph == " " || (fg == (e.attr & 15) && got.blink == ((e.attr & 0x80) != 0)));
      if (same) continue;
      if (++count <= 12) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "\n  (%d,%d): want '%s' attr %02X, got '%s' fg %d bg %d%s%s", r, c,
                      e.glyph.c_str(), e.attr, got.text.c_str(), fg, bg, got.blink ? " blink" : "",
                      got.reverse ? " reverse" : "");
        bad += buf;
      }
    }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " cells differ:" << bad << "\n" << s.screen_text();
}

// The whole window on the screen and the cursor hidden, as the demo leaves
// them after 'w' (a frame may arrive in several reads: wait for both).
bool window_shown(const PtySession& s, const ScreenModel& m) { return screen_is(s, m) && !s.cursor_visible(); }

void open_demo_window(PtySession& s) {
  ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
  s.send("w");
  const ScreenModel m = demo_window_screen();
  ASSERT_TRUE(s.wait_until([&] { return window_shown(s, m); }))
      << screen_is(s, m).message() << "cursor visible: " << s.cursor_visible();
}

TEST(TermDemo, WindowShowsFrameTitleShadowAndPcGlyphs) {
  PtySession s(demo());
  open_demo_window(s);
}

TEST(TermDemo, GlyphEncodingFollowsLocaleAndTerminal) {
  {
    // A locale without UTF-8: 7-bit output, frames in the VT100 line-drawing set.
    SpawnOptions o = demo();
    o.set_env("LANG", "C").set_env("LC_ALL", "C");
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("termdemo ready"));
    s.send("w");
    ASSERT_TRUE(s.wait_until([&] { return s.cell(5, 10).text == "┌"; })) << s.screen_text();
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    for (char ch : s.raw_output()) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << "an 8-bit byte was sent";
    EXPECT_EQ(s.cell(5, 10).text, "┌");
    EXPECT_EQ(s.cell(12, 49).text, "┘");
    EXPECT_EQ(s.cell(6, 10).text, "│");
    EXPECT_EQ(s.cell(12, 20).text, "─");
  }
  {
    // A PC-ANSI terminal takes the code page's bytes as they are.
    SpawnOptions o = demo();
    o.set_env("TERM", "ansi");
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("termdemo ready"));
    s.send("w");
    EXPECT_TRUE(s.wait_until([&] { return s.raw_output().find("\xCD\xBC") != std::string::npos; }));  // ═╝
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    const std::string& raw = s.raw_output();
    EXPECT_NE(raw.find("\xC9\xCD"), std::string::npos);                         // ╔═
    EXPECT_NE(raw.find("Shades \xB0\xB1\xB2\xDB"), std::string::npos);        // ░▒▓█
    EXPECT_EQ(raw.find("\xE2\x95"), std::string::npos) << "UTF-8 box glyphs sent";
  }
}

// QUORVEL_CHARSET overrides TERM and the locale; a wrong value is named on
// standard error and the automatic choice stands.
TEST(TermDemo, CharsetVariableOverridesTheChoice) {
  struct Case {
    const char* term;
    const char* lang;
    const char* value;
    const char* corner;  // what the window's top-left corner shows
    bool complaint;
  };
  const Case cases[] = {
      {"ansi", "C.UTF-8", "utf8", "╔", false},   // raw CP437 would be garbage in UTF-8
      {"ansi", "C.UTF-8", "UTF8", "╔", false},
      {"xterm-256color", "C.UTF-8", "ascii", "┌", false},
      {"xterm-256color", "C", "cp437", "", false},  // the byte itself: checked in the raw output
      {"xterm-256color", "C.UTF-8", "latin1", "╔", true},
      {"xterm-256color", "C", "utf-8", "┌", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.lang + " QUORVEL_CHARSET=" + c.value);
    SpawnOptions o = demo();
    o.set_env("TERM", c.term).set_env("LANG", c.lang).set_env("LC_ALL", c.lang).set_env("QUORVEL_CHARSET", c.value);
    o.err = Stream::Capture;
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
    s.send("w");
    if (*c.corner != 0) {
      EXPECT_TRUE(s.wait_until([&] { return s.cell(5, 10).text == c.corner; })) << s.screen_text();
    } else {
      EXPECT_TRUE(s.wait_until([&] { return s.raw_output().find("\xC9\xCD") != std::string::npos; }));  // ╔═
    }
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string& err = s.captured_stderr();
    if (c.complaint) {
      EXPECT_NE(err.find("QUORVEL_CHARSET"), std::string::npos) << err;
      EXPECT_NE(err.find("utf8, cp437 or ascii"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// The PC's colours come through the 256-colour table (themes change only
// its first 16), as 24-bit colour where COLORTERM says so, and as the
// terminal's own 16 on request; the PC colour each cell stands for is the
// same every way. A wrong value is named and the PC's palette kept.
TEST(TermDemo, PaletteVariableAndColorterm) {
  struct Case {
    const char* palette;  // nullptr: unset
    const char* colorterm;
    Colour::Kind kind;
    bool past_sixteen;  // an index past the terminal's themed 16
    bool complaint;
  };
  const Case cases[] = {
      {nullptr, nullptr, Colour::Kind::Indexed, true, false},
      {"pc", nullptr, Colour::Kind::Indexed, true, false},
      {nullptr, "truecolor", Colour::Kind::Rgb, false, false},
      {"terminal", nullptr, Colour::Kind::Indexed, false, false},
      {"terminal", "24bit", Colour::Kind::Indexed, false, false},
      {"ega", nullptr, Colour::Kind::Indexed, true, true},
  };
  int attr = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("QUORVEL_PALETTE=") + (c.palette ? c.palette : "(unset)") +
                 " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)"));
    SpawnOptions o = demo();
    o.set_env("TERM", "xterm-256color");
    if (c.palette) o.set_env("QUORVEL_PALETTE", c.palette);
    if (c.colorterm) o.set_env("COLORTERM", c.colorterm);
    o.err = Stream::Capture;
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
    s.send("w");
    ASSERT_TRUE(s.wait_until([&] { return s.cell(5, 10).text == "╔"; })) << s.screen_text();
    const ScreenCell corner = s.cell(5, 10);
    EXPECT_EQ(corner.fg.kind, c.kind);
    EXPECT_EQ(corner.bg.kind, c.kind);
    if (c.kind == Colour::Kind::Indexed) {
      EXPECT_EQ(corner.fg.index >= 16, c.past_sixteen) << corner.fg.index;
      EXPECT_EQ(corner.bg.index >= 16, c.past_sixteen) << corner.bg.index;
    }
    ASSERT_GE(corner.pc_attr(), 0);
    if (attr < 0) attr = corner.pc_attr();
    EXPECT_EQ(corner.pc_attr(), attr);
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string& err = s.captured_stderr();
    if (c.complaint) {
      EXPECT_NE(err.find("QUORVEL_PALETTE must be pc or terminal"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(TermDemo, NoColorShowsTheWindowAsAMonochromeAdapterWould) {
  SpawnOptions o = demo();
  o.set_env("NO_COLOR", "1");
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("termdemo ready"));
  s.send("w");
  ASSERT_TRUE(s.wait_until([&] { return s.cell(12, 49).text == "╝"; })) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const ScreenCell cell = s.cell(r, c);
      ASSERT_TRUE(cell.fg.kind == Colour::Kind::Default && cell.bg.kind == Colour::Kind::Default)
          << "a colour at (" << r << "," << c << ")";
    }
  EXPECT_TRUE(s.cell(5, 10).bold);      // yellow: a bright foreground
  EXPECT_TRUE(s.cell(10, 11).reverse);  // black on light grey
  EXPECT_FALSE(s.cell(3, 1).reverse);
}

// ---------------------------------------------------------------- the banner

struct BannerCase {
  int cols, rows;
  int shell_lines;  // lines the shell printed before the program started
};

class Banner : public ::testing::TestWithParam<BannerCase> {};

TEST_P(Banner, AppearsBelowWhatTheTerminalShowed) {
  const BannerCase& bc = GetParam();
  SpawnOptions o = demo(bc.cols, bc.rows);
  for (int i = 1; i <= bc.shell_lines; ++i) o.prefeed += "$ shell line " + std::to_string(i) + "\r\n";
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();

  // Written at the cursor, directly below the last line the shell printed,
  // in view within the PC's 25 rows; the lines above stay, in order, and
  // scroll up only when too little room is left below them.
  const auto at = s.find_text("termdemo ready");
  ASSERT_TRUE(at.has_value());
  const int row = at->row;
  EXPECT_EQ(at->col, 1);
  EXPECT_LE(row + 1, std::min(bc.rows, 25)) << s.screen_text();
  if (bc.shell_lines + 1 <= std::min(bc.rows, 25) / 2) {
    EXPECT_EQ(row, bc.shell_lines + 1) << "needless scrolling";
  }
  std::string want, got;
  for (int r = 1; r <= bc.rows; ++r) {
    const int line = bc.shell_lines - (row - r) + 1;
    if (r < row && line >= 1) want += "$ shell line " + std::to_string(line);
    if (r == row) want += "termdemo ready";
    if (r == row + 1) want += "w: window, q: quit, e: exit 3, other keys: their codes";
    want += "\n";
    got += s.row_trimmed(r) + "\n";
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(s.cell(row, 1).pc_attr(), 7);
  EXPECT_EQ(s.cursor(), (Position{row + 2, 1}));
  EXPECT_TRUE(s.cursor_visible());

  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
  // The banner stays on the terminal when the program ends.
  EXPECT_TRUE(s.find_text("termdemo ready").has_value()) << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Banner,
                         ::testing::Values(BannerCase{80, 25, 0}, BannerCase{80, 25, 3}, BannerCase{80, 25, 22},
                                           BannerCase{80, 25, 40}, BannerCase{80, 24, 0}, BannerCase{80, 24, 5},
                                           BannerCase{80, 24, 40}, BannerCase{132, 43, 50}),
                         [](const auto& p) {
                           return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows) + "_" +
                                  std::to_string(p.param.shell_lines) + "_lines";
                         });

TEST(TermDemo, UsesTheControllingTerminalWhateverStdoutIs) {
  SpawnOptions o = demo();
  o.in = Stream::Null;
  o.out = Stream::Capture;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.captured_stdout(), "");
}

TEST(TermDemo, WithoutTerminalSaysSoOnOneLineAndEndsWithStatus1) {
  SpawnOptions o = demo();
  const DetachedResult r = run_without_terminal(o);
  EXPECT_EQ(r.status, 1) << describe_status(r.status);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "want one line, got: " << r.err;
  EXPECT_GT(r.err.size(), 10u);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------- keys

struct KeyCase {
  const char* name;
  const char* term;
  std::string bytes;
  int ch, scan;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

std::string key_line(int count, int ch, int scan) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "key %03d ch=%03d scan=%03d", count, ch, scan);
  return buf;
}

// Exactly one key came of what was sent: a sentinel key sent after it is the
// second the program takes. A stray key, or the rest of a sequence taken as
// keys of its own, would come before the sentinel and push its count up.
void expect_one_key(PtySession& s) {
  s.send("z");
  const std::string sentinel = " ch=122 scan=000";
  EXPECT_TRUE(s.wait_until([&] { return s.row_trimmed(24).ends_with(sentinel); })) << "row 24: " << s.row_trimmed(24);
  EXPECT_EQ(s.row_trimmed(24), key_line(2, 'z', 0)) << "more keys than sent";
}

TEST_P(Keys, DecodeToPcCodes) {
  const KeyCase& k = GetParam();
  SpawnOptions o = demo();
  o.set_env("TERM", k.term);
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
  s.send(k.bytes);
  const std::string want = key_line(1, k.ch, k.scan);
  EXPECT_TRUE(s.wait_until([&] { return s.row_trimmed(24) == want; })) << "row 24: " << s.row_trimmed(24);
  expect_one_key(s);
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Keys,
    ::testing::Values(
        KeyCase{"Up", "xterm-256color", "\x1b[A", 0, 72}, KeyCase{"Ss3Up", "xterm-256color", "\x1bOA", 0, 72},
        KeyCase{"Down", "xterm-256color", "\x1b[B", 0, 80}, KeyCase{"Ss3Right", "xterm-256color", "\x1bOC", 0, 77},
        KeyCase{"Left", "xterm-256color", "\x1b[D", 0, 75}, KeyCase{"Home", "xterm-256color", "\x1b[H", 0, 71},
        KeyCase{"Ss3Home", "xterm-256color", "\x1bOH", 0, 71}, KeyCase{"End", "xterm-256color", "\x1b[F", 0, 79},
        KeyCase{"Ss3End", "xterm-256color", "\x1bOF", 0, 79}, KeyCase{"Vt220Home", "screen", "\x1b[1~", 0, 71},
        KeyCase{"Vt220End", "tmux-256color", "\x1b[4~", 0, 79}, KeyCase{"RxvtHome", "rxvt-unicode", "\x1b[7~", 0, 71},
        KeyCase{"RxvtEnd", "rxvt-unicode", "\x1b[8~", 0, 79}, KeyCase{"PgUp", "xterm-256color", "\x1b[5~", 0, 73},
        KeyCase{"PgDn", "xterm-256color", "\x1b[6~", 0, 81}, KeyCase{"Ins", "xterm-256color", "\x1b[2~", 0, 82},
        KeyCase{"Del", "xterm-256color", "\x1b[3~", 0, 83}, KeyCase{"F1", "xterm-256color", "\x1bOP", 0, 59},
        KeyCase{"LinuxF1", "linux", "\x1b[[A", 0, 59}, KeyCase{"RxvtF1", "rxvt-unicode", "\x1b[11~", 0, 59},
        KeyCase{"F12", "xterm-256color", "\x1b[24~", 0, 134},
        KeyCase{"ShiftF6", "xterm-256color", "\x1b[17;2~", 0, 89},
        KeyCase{"RxvtShiftF6", "rxvt-unicode", "\x1b[29~", 0, 89},
        KeyCase{"ShiftF1", "xterm-256color", "\x1b[1;2P", 0, 84},
        KeyCase{"CtrlRight", "xterm-256color", "\x1b[1;5C", 0, 116},
        KeyCase{"AltX", "xterm-256color", "\x1bx", 0, 45}, KeyCase{"Enter", "xterm-256color", "\r", 13, 0},
        KeyCase{"Tab", "xterm-256color", "\t", 9, 0}, KeyCase{"Backspace", "xterm-256color", "\x7f", 8, 0},
        KeyCase{"Letter", "xterm-256color", "a", 97, 0},
        KeyCase{"Utf8EAcute", "xterm-256color", "\xC3\xA9", 130, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The key wait as the harness sees it: once the program sits in it again,
// its answer to the key is on the screen with nothing left to come (a lone
// ESC's pause included), and the marker that told the harness so is not
// among the program's bytes.
TEST(HarnessSelfTest, IdleMeansTheKeyIsAnswered) {
  PtySession s(demo());
  ASSERT_TRUE(s.wait_for_text("termdemo ready")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  struct Step {
    const char* bytes;
    int ch, scan;
  } steps[] = {{"a", 97, 0}, {"\x1b[A", 0, 72}, {"\x1b", 27, 0}, {"\x1bx", 0, 45}, {"\r", 13, 0}};
  int count = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::string(st.bytes)));
    s.send(st.bytes);
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    EXPECT_EQ(s.row_trimmed(24), key_line(++count, st.ch, st.scan));
  }
  EXPECT_EQ(s.raw_output().find("\x1b_"), std::string::npos) << "a marker was left in the output";
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_FALSE(s.wait_idle(100)) << "idle after the end";
}

TEST(TermDemo, LoneEscIsEscAfterAShortPause) {
  PtySession s(demo());
  ASSERT_TRUE(s.wait_for_text("termdemo ready"));
  s.send("\x1b");
  // Far below the second that curses programs wait by default.
  EXPECT_TRUE(s.wait_until([&] { return s.row_trimmed(24) == key_line(1, 27, 0); }, 600))
      << "row 24: " << s.row_trimmed(24);
}

TEST(TermDemo, UnknownSequenceIsDroppedWhole) {
  PtySession s(demo());
  ASSERT_TRUE(s.wait_for_text("termdemo ready"));
  s.send("\x1b[99~");
  s.send("\x1b[1;5Y");
  s.send("a");
  EXPECT_TRUE(s.wait_until([&] { return s.row_trimmed(24) == key_line(1, 97, 0); }))
      << "row 24: " << s.row_trimmed(24);
  expect_one_key(s);
}

TEST(TermDemo, SequenceSplitAcrossReadsIsOneKey) {
  // A pause for the rest of a sequence longer than a loaded machine's delays.
  PtySession s(SpawnOptions(demo()).set_env("ESCDELAY", "3000"));
  ASSERT_TRUE(s.wait_for_text("termdemo ready"));
  s.send("\x1b[1");
  ASSERT_TRUE(s.wait_read());  // the program reads the first part on its own
  s.send("7;2~");
  EXPECT_TRUE(s.wait_until([&] { return s.row_trimmed(24) == key_line(1, 0, 89); }))
      << "row 24: " << s.row_trimmed(24);
  expect_one_key(s);
}

// ---------------------------------------------------------------- ways out

struct ExitCase {
  const char* name;
  std::function<void(PtySession&)> act;
  int status;
};

class ExitPath : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, RestoresTheTerminal) {
  const ExitCase& ec = GetParam();
  PtySession s(demo());
  open_demo_window(s);
  // The program has changed the terminal: raw modes, hidden cursor, colours.
  ASSERT_NE(termios_difference(s.initial_termios(), s.current_termios()), "");
  ASSERT_FALSE(s.cursor_visible());
  ec.act(s);
  const int status = s.wait_exit();
  EXPECT_EQ(status, ec.status) << describe_status(status);
  expect_terminal_restored(s);
  if (ec.status == 255) {
    EXPECT_TRUE(s.find_text("^C").has_value()) << s.screen_text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, ExitPath,
    ::testing::Values(ExitCase{"Quit", [](PtySession& s) { s.send("q"); }, 0},
                      ExitCase{"ProgramStop", [](PtySession& s) { s.send("e"); }, 3},
                      ExitCase{"CtrlC", [](PtySession& s) { s.send("\x03"); }, 255},
                      ExitCase{"Sigterm", [](PtySession& s) { s.signal(SIGTERM); }, -SIGTERM},
                      ExitCase{"Sighup", [](PtySession& s) { s.signal(SIGHUP); }, -SIGHUP},
                      ExitCase{"Sigquit", [](PtySession& s) { s.signal(SIGQUIT); }, -SIGQUIT},
                      ExitCase{"Sigabrt", [](PtySession& s) { s.signal(SIGABRT); }, -SIGABRT},
                      ExitCase{"Sigsegv", [](PtySession& s) { s.signal(SIGSEGV); }, -SIGSEGV}),
    [](const auto& p) { return std::string(p.param.name); });

// Keys typed ahead of the last one are the program's: none is left for the shell.
TEST(TermDemo, KeysTypedAtTheEndDoNotSpillIntoTheShell) {
  PtySession s(demo());
  ASSERT_TRUE(s.wait_for_text("termdemo ready"));
  s.send("q\x1b[Axyz");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.unread_input(), 0);
  expect_terminal_restored(s);
}

TEST(TermDemo, CtrlZSuspendsAndContinueRepaintsTheScreen) {
  PtySession s(demo());
  open_demo_window(s);
  const termios raw = s.current_termios();

  s.send("\x1a");
  ASSERT_TRUE(s.wait_stopped()) << "Ctrl-Z did not stop the program";
  EXPECT_EQ(s.stop_signal(), SIGTSTP);
  expect_terminal_restored(s);
  // Room for the shell's lines: the cursor on the last row, shown.
  EXPECT_EQ(s.cursor().row, 25);
  EXPECT_EQ(s.cursor().col, 1);

  // The shell writes over the screen while the program is stopped.
  s.feed_local("\x1b[H\x1b[2J[1]+  Stopped   qv_termdemo\r\n$ fg\r\n");
  ASSERT_FALSE(screen_is(s, demo_window_screen()));
  s.signal(SIGCONT);
  const ScreenModel m = demo_window_screen();
  EXPECT_TRUE(s.wait_until([&] { return window_shown(s, m); }))
      << screen_is(s, m).message() << "cursor visible: " << s.cursor_visible();
  EXPECT_EQ(termios_difference(raw, s.current_termios()), "");

  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
  expect_terminal_restored(s);
}

// On a terminal taller than the PC screen the stop leaves the screen whole:
// the shell writes below it.
TEST(TermDemo, CtrlZPutsTheCursorBelowTheScreenWhereThereIsRoom) {
  PtySession s(demo(80, 30));
  open_demo_window(s);
  s.send("\x1a");
  ASSERT_TRUE(s.wait_stopped());
  EXPECT_EQ(s.cursor(), (Position{30, 1}));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(screen_is(s, demo_window_screen()));
  s.signal(SIGCONT);
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
}

// ---------------------------------------------------------------- modes put back

// A terminal with its own settings of the modes the program changes:
// autowrap (7) and meta-sends-escape (1036). After every way out, and while
// stopped, the modes are what they were.
struct ModeTerminal {
  const char* name;
  bool xterm_itself;      // XTERM_VERSION set and the terminal saves modes
  bool answers_1036;      // it knows mode 1036 (else it answers DECRQM with 0)
  bool meta_escape;       // 1036 as it was at the start
  bool autowrap;          // 7 as it was at the start
};

const ModeTerminal kModeTerminals[] = {
    {"AsksMetaOn", false, true, true, true},     {"AsksMetaOff", false, true, false, true},
    {"AsksAutowrapOff", false, true, true, false}, {"AsksUnknownMeta", false, false, false, true},
    {"SavesMetaOn", true, true, true, true},     {"SavesMetaOffAutowrapOff", true, true, false, false},
};

const ExitCase kModeExits[] = {
    {"Quit", [](PtySession& s) { s.send("q"); }, 0},
    {"ProgramStop", [](PtySession& s) { s.send("e"); }, 3},
    {"CtrlC", [](PtySession& s) { s.send("\x03"); }, 255},
    {"Sigterm", [](PtySession& s) { s.signal(SIGTERM); }, -SIGTERM},
    {"Sigsegv", [](PtySession& s) { s.signal(SIGSEGV); }, -SIGSEGV},
    {"CtrlZ", [](PtySession& s) { s.send("\x1a"); }, kTimedOut},  // stops instead
    // A continue that follows no stop (a job-control shell or a supervisor
    // may send one): the screen is painted again, the modes stay the
    // program's and the terminal's own are what the end puts back.
    {"BareSigcontThenQuit",
     [](PtySession& s) {
       const std::size_t before = s.raw_output().size();
       s.signal(SIGCONT);
       EXPECT_TRUE(s.wait_until([&] { return s.raw_output().size() > before; })) << "no repaint after SIGCONT";
       EXPECT_EQ(s.dec_mode(7), false);
       s.send("q");
     },
     0},
};

class ModesPutBack : public ::testing::TestWithParam<std::tuple<ModeTerminal, ExitCase>> {};

TEST_P(ModesPutBack, AfterEachWayOut) {
  const auto& [mt, way] = GetParam();
  SpawnOptions o = demo();
  if (mt.answers_1036) o.extra_modes[1036] = mt.meta_escape;
  if (mt.xterm_itself) {
    o.saves_modes = true;
    o.set_env("XTERM_VERSION", "XTerm(390)");
  }
  if (!mt.autowrap) o.prefeed = "\x1b[?7l";
  PtySession s(o);
  open_demo_window(s);
  // While the program runs: no autowrap, ESC-prefixed Alt where the terminal
  // has the mode.
  EXPECT_EQ(s.dec_mode(7), false);
  if (mt.answers_1036) {
    EXPECT_EQ(s.dec_mode(1036), true);
  } else {
    EXPECT_EQ(s.raw_output().find("1036h"), std::string::npos) << "a mode the terminal does not know was set";
  }
  way.act(s);
  if (way.status == kTimedOut) {
    ASSERT_TRUE(s.wait_stopped());
  } else {
    EXPECT_EQ(s.wait_exit(), way.status);
  }
  EXPECT_EQ(s.dec_mode(7), mt.autowrap);
  if (mt.answers_1036) {
    EXPECT_EQ(s.dec_mode(1036), mt.meta_escape);
  }
  if (!mt.answers_1036) {
    EXPECT_EQ(s.raw_output().find("1036l"), std::string::npos);
  }
  if (way.status == kTimedOut) {
    // Taken again after fg, put back again at the end.
    s.signal(SIGCONT);
    EXPECT_TRUE(s.wait_until([&] { return s.dec_mode(7) == false; }));
    if (mt.answers_1036) {
      EXPECT_TRUE(s.wait_until([&] { return s.dec_mode(1036) == true; }));
    }
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.dec_mode(7), mt.autowrap);
    if (mt.answers_1036) {
      EXPECT_EQ(s.dec_mode(1036), mt.meta_escape);
    }
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(All, ModesPutBack,
                         ::testing::Combine(::testing::ValuesIn(kModeTerminals), ::testing::ValuesIn(kModeExits)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

// The cursor style is put back with DECSCUSR 0, as editors do: the
// information window's question shows the PC's cursor, an underline.
TEST(CursorStyle, IsResetAtTheEndAfterTheProgramChangedIt) {
  const std::string dir = kExamples;
  PtySession s(program_in(dir));
  ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("Would you like to view EList info")) << s.screen_text();
  ASSERT_TRUE(s.wait_until([&] { return s.cursor_visible(); }));
  EXPECT_EQ(s.cursor_shape(), 2);  // underline
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait_exit(), -SIGTERM);
  const std::string& raw = s.raw_output();
  EXPECT_EQ(raw.rfind("\x1b[0 q") + 5, raw.rfind(" q") + 2) << "DECSCUSR 0 is not the last cursor style sent";
  EXPECT_EQ(s.cursor_shape(), 1);  // the terminal's default, a block
}

// ---------------------------------------------------------------- sizes

bool shows_text(const PtySession& s) {
  for (int r = 1; r <= s.rows(); ++r)
    if (!s.row_trimmed(r).empty()) return true;
  return false;
}

TEST(TermDemo, SmallTerminalShowsANoticeUntilItIsEnlarged) {
  PtySession s(demo(60, 20));
  ASSERT_TRUE(s.wait_until([&] { return shows_text(s); })) << "no notice on a 60x20 terminal";
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  EXPECT_FALSE(s.find_text("termdemo ready").has_value()) << s.screen_text();

  s.resize(80, 25);
  EXPECT_TRUE(s.wait_until([&] {
    if (s.row_trimmed(1) != "termdemo ready") return false;
    for (int r = 3; r <= 25; ++r)
      if (!s.row_trimmed(r).empty()) return false;
    return true;
  })) << s.screen_text();
  s.send("w");
  const ScreenModel m = demo_window_screen();
  EXPECT_TRUE(s.wait_until([&] { return window_shown(s, m); })) << screen_is(s, m).message();
}

TEST(TermDemo, ResizeRepaintsTheWindow) {
  PtySession s(demo());
  open_demo_window(s);
  s.resize(60, 20);
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.resize(80, 25);
  const ScreenModel m = demo_window_screen();
  EXPECT_TRUE(s.wait_until([&] { return window_shown(s, m); })) << screen_is(s, m).message();

  // 80x24 shows the first 24 rows whole.
  s.resize(80, 24);
  EXPECT_TRUE(s.wait_until([&] { return window_shown(s, m); })) << screen_is(s, m).message();
  s.send("q");
  EXPECT_EQ(s.wait_exit(), 0);
}

// The notice fits small terminals, in the wording that fits.
TEST(TermDemo, SizeNoticeFitsDownTo10x3) {
  const std::pair<std::pair<int, int>, const char*> cases[] = {
      {{20, 5}, "Quorvel needs 80x24, this is 20x5. Enlarge the terminal, or press Ctrl-C to quit."},
      {{10, 3}, "Enlarge, or Ctrl-C to quit."},
  };
  for (const auto& [size, want] : cases) {
    PtySession s(demo(size.first, size.second));
    ASSERT_TRUE(s.wait_until([&] { return s.find_text("Ctrl-C").has_value(); })) << s.screen_text();
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    std::string joined;
    for (int r = 1; r <= s.rows(); ++r) {
      std::string row = s.row_trimmed(r);
      row.erase(0, row.find_first_not_of(' '));
      if (!row.empty()) joined += (joined.empty() ? "" : " ") + row;
    }
    EXPECT_EQ(joined, want) << s.screen_text();
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(), 255);
  }
}

}  // namespace
}  // namespace qv::e2e
