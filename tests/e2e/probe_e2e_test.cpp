// The start-up questions end to end, on terminals that answer less than
// libvterm does: one that ignores who-are-you and mode queries, one that
// repeats only ASCII characters (as tmux does), one that repeats nothing (as
// screen does). Each must show the same screens; the bytes use REP only
// where the terminal has shown it repeats. And a terminal that cannot move
// its cursor is refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"
#include "support/program_session.h"
#include "support/screen_snapshot.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

using Repeats = SpawnOptions::Repeats;

const std::vector<std::string> kWhoAndModes = {"\x1b[>c", "\x1b[>q", "\x1b[?7$p", "\x1b[?25$p", "\x1b[?1036$p",
                                               "\x1b[?2026$p"};

struct ProbeTerminal {
  const char* name;
  std::vector<std::string> ignored;
  Repeats repeats;
};

const ProbeTerminal kTerminals[] = {
    {"AnswersEverything", {}, Repeats::All},
    {"AnswersOnlyPositions", kWhoAndModes, Repeats::All},
    {"RepeatsOnlyAscii", {"\x1b[>q"}, Repeats::AsciiOnly},
    {"RepeatsNothing", kWhoAndModes, Repeats::Nothing},
};

SpawnOptions on(const ProbeTerminal& t) {
  SpawnOptions o = program_in(kExamples);
  o.ignored_queries = t.ignored;
  o.repeats = t.repeats;
  return o;
}

// Where the frames repeat a glyph (CSI n b, n > 1: the probe's own is CSI b),
// as "multibyte" or "ascii" by what came before it.
struct RepeatsSent {
  int ascii = 0;
  int multibyte = 0;
};
RepeatsSent repeats_in(const std::string& raw) {
  RepeatsSent r;
  for (std::size_t i = raw.find("\x1b["); i != std::string::npos; i = raw.find("\x1b[", i + 1)) {
    std::size_t j = i + 2;
    while (j < raw.size() && raw[j] >= '0' && raw[j] <= '9') ++j;
    if (j == i + 2 || j >= raw.size() || raw[j] != 'b' || i == 0) continue;
    (static_cast<unsigned char>(raw[i - 1]) >= 0x80 ? r.multibyte : r.ascii)++;
  }
  return r;
}

// The menu, after End and PgUp, and the closing screen: each as the text
// and colours the terminal shows.
std::vector<Snapshot> session(PtySession& s) {
  std::vector<Snapshot> shots;
  auto shot = [&] { shots.push_back(snapshot(s)); };
  EXPECT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  EXPECT_TRUE(s.wait_for_text("ESC - EXIT!"));
  EXPECT_TRUE(s.wait_idle());
  // The shade row is whole: 80 shades, not one.
  std::string shades;
  for (int i = 0; i < 80; ++i) shades += "\u2592";
  EXPECT_EQ(s.row_text(2), shades);
  shot();
  for (const char* key : {kEnd, "\x1b[5~"}) {
    s.send(key);
    EXPECT_TRUE(s.wait_idle());
    shot();
  }
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  shot();
  return shots;
}

class ProbeOn : public ::testing::TestWithParam<ProbeTerminal> {};

TEST_P(ProbeOn, ScreensAreTheSameAndRepeatsOnlyWhatTheTerminalRepeats) {
  const ProbeTerminal& t = GetParam();
  PtySession ref(on(kTerminals[0]));
  const std::vector<Snapshot> want = session(ref);
  PtySession s(on(t));
  const std::vector<Snapshot> got = session(s);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(differences(got[i], want[i]), "") << "screen " << i;
  const RepeatsSent r = repeats_in(s.raw_output());
  switch (t.repeats) {
    case Repeats::All:
      // Every position report came in time: the probe was complete, REP is
      // used for the shades.
      EXPECT_GT(r.multibyte, 0);
      break;
    case Repeats::AsciiOnly:
      EXPECT_EQ(r.multibyte, 0);
      break;
    case Repeats::Nothing:
      EXPECT_EQ(r.multibyte + r.ascii, 0);
      break;
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProbeOn, ::testing::ValuesIn(kTerminals),
                         [](const auto& p) { return std::string(p.param.name); });

// Keys typed before the program has its answers are kept, with the answers
// taken out from among them (the demo opens its window on "w").
TEST(Probe, KeysTypedMeanwhileArrive) {
  for (const ProbeTerminal& t : kTerminals) {
    SpawnOptions o;
    o.argv = {QV_TERMDEMO_PATH};
    o.ignored_queries = t.ignored;
    o.repeats = t.repeats;
    PtySession s(o);
    s.send("w");
    EXPECT_TRUE(s.wait_until([&] { return s.find_text("Shades").has_value(); })) << t.name << "\n"
                                                                                 << s.screen_text();
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
  }
}

// A terminal that says it cannot move its cursor: one line on standard
// error, status 1, and nothing sent to it; inside tmux or screen too (an
// editor's shell buffer with TERM=dumb inherits TMUX or STY).
TEST(CursorlessTerminal, IsRefusedWithOneLine) {
  for (const char* inside : {"", "TMUX", "STY"}) {
    for (const char* term : {"dumb", "glasstty"}) {
      SCOPED_TRACE(std::string(term) + " " + inside);
      SpawnOptions o = program_in(kExamples);
      o.set_env("TERM", term);
      if (*inside != '\0') o.set_env(inside, *inside == 'T' ? "/tmp/tmux-1000/default,4242,0" : "4242.pts-3.host");
      o.err = Stream::Capture;
      PtySession s(o);
      EXPECT_EQ(s.wait_exit(), 1);
      const std::string err = s.captured_stderr();
      EXPECT_EQ(err, std::string("quorvel: the terminal (TERM=") + term +
                          ") cannot move its cursor, and a full screen needs that\n");
      EXPECT_EQ(s.raw_output(), "");
      expect_terminal_restored(s);
    }
  }
}

// The cursor a few columns from the right edge, on the bottom row: what the
// probe draws must neither wrap nor scroll, and goes; the shell's line stays.
TEST(Probe, AtTheRightEdgeNothingWrapsOrStays) {
  for (int shell_lines : {0, 24}) {
    SpawnOptions o;
    o.argv = {QV_TERMDEMO_PATH};
    for (int i = 0; i < shell_lines; ++i) o.prefeed += "line " + std::to_string(i) + "\r\n";
    const std::string prompt = "$ " + std::string(76, 'p');  // the cursor at column 79
    o.prefeed += prompt;
    PtySession s(o);
    // The banner begins at the cursor and wraps, as on the PC.
    ASSERT_TRUE(s.wait_for_text("w: window")) << s.screen_text();
    EXPECT_TRUE(s.find_text(prompt).has_value()) << s.screen_text();
    for (const char* mark : {"\u2550", "\u2592", "xx"}) EXPECT_FALSE(s.find_text(mark).has_value()) << mark << "\n"
                                                                                                 << s.screen_text();
    if (shell_lines > 0) {
      // Only the lines the banner needs scrolled away, in order.
      const auto at = s.find_text("line 23");
      ASSERT_TRUE(at.has_value()) << s.screen_text();
      EXPECT_EQ(s.find_text(prompt)->row, at->row + 1);
    }
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
    EXPECT_EQ(s.dec_mode(7), true);
  }
}

// ---------------------------------------------------------------- a terminal the test answers for
//
// Every question reaches the emulated terminal unanswered (the harness drops
// it), and the test sends the answers of an xterm itself: late, in their
// 8-bit form, after a typed key, or never.

const std::vector<std::string> kEveryQuestion = {"\x1b[6n",     "\x1b[>c",      "\x1b[>q",      "\x1b[?7$p",
                                                 "\x1b[?25$p",  "\x1b[?1036$p", "\x1b[?2026$p"};

SpawnOptions unanswered(SpawnOptions o) {
  o.ignored_queries = kEveryQuestion;
  return o;
}

// The answers, in the order asked: who it is, the modes (1036 off), then the
// position reports from where the cursor stands: one column for each glyph
// drawn, or two for the frame and the shade (an ambiguous-width setting).
std::string xterm_answers(int row, bool wide, bool eight_bit = false, const std::string& version = "XTerm(380)") {
  const std::string csi = eight_bit ? "\x9b" : "\x1b[";
  std::string s = csi + ">41;380;0c";
  s += (eight_bit ? "\x90" : "\x1bP") + std::string(">|") + version + (eight_bit ? "\x9c" : "\x1b\\");
  for (const char* mode : {"?7;1$y", "?25;1$y", "?1036;2$y", "?2026;0$y"}) s += csi + mode;
  const std::vector<int> cols = wide ? std::vector<int>{1, 3, 5, 7, 8, 10} : std::vector<int>{1, 2, 3, 4, 5, 7};
  for (int col : cols) s += csi + std::to_string(row) + ";" + std::to_string(col) + "R";
  return s;
}

// Waits until the program has asked its questions: what is sent next comes
// during its wait for the answers.
bool asked(PtySession& s) {
  return s.wait_until([&] { return s.raw_output().find("\x1b[6n") != std::string::npos; });
}

bool only_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Answers that come after the start-up wait still count: until then the
// screen has only narrow ASCII look-alikes (right on any terminal), and when
// they come it is drawn again as they say, the same as where they came at
// once. Mode 1036, off by its late answer, is turned on then.
TEST(LateAnswers, RedrawTheScreenAsTheySay) {
  struct Case {
    const char* name;
    bool wide;
    bool eight_bit;
  };
  for (const Case c : {Case{"narrow", false, false}, Case{"wide", true, false}, Case{"narrow, 8-bit", false, true}}) {
    SCOPED_TRACE(c.name);
    // Where frames are wide the narrow look-alikes stay, in the line-drawing set.
    SpawnOptions ref_opt = program_in(kExamples);
    if (c.wide) ref_opt.set_env("QUORVEL_CHARSET", "ascii");
    PtySession ref(ref_opt);
    const std::vector<Snapshot> want = session(ref);

    PtySession s(unanswered(program_in(kExamples)));
    ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
    ASSERT_TRUE(s.wait_idle());
    EXPECT_TRUE(only_ascii(s.screen_text())) << s.screen_text();
    EXPECT_EQ(s.dec_mode(1036), std::nullopt);
    s.send(xterm_answers(1, c.wide, c.eight_bit));
    ASSERT_TRUE(s.wait_until([&] { return !only_ascii(s.screen_text()); })) << s.screen_text();
    EXPECT_EQ(s.dec_mode(1036), true);
    const std::vector<Snapshot> got = session(s);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(differences(got[i], want[i]), "") << "screen " << i;
    expect_terminal_restored(s);
    EXPECT_EQ(s.dec_mode(1036), false);
  }
}

// A terminal that never answers keeps the safe look, and the program works
// and ends as ever (the wait at the end for answers due is bounded).
TEST(LateAnswers, NeverComingLeaveTheSafeLook) {
  PtySession s(unanswered(program_in(kExamples)));
  ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  s.send(kEnd);
  EXPECT_TRUE(s.wait_until([&] { return s.find_text("ZMODEM_TECH").has_value(); })) << s.screen_text();
  EXPECT_TRUE(s.wait_idle());
  EXPECT_TRUE(only_ascii(s.screen_text())) << s.screen_text();
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  expect_terminal_restored(s);
}

// Answers still on their way when the program ends are read and dropped
// before the terminal is given back: the shell neither shows them (echo is
// on again) nor reads them as typed text. However the program ends: at once
// (no FIDONET.NA), by ESC, by SIGTERM.
TEST(LateAnswers, ComingAfterTheEndAreNotLeftForTheShell) {
  enum class End : std::uint8_t { NoFile, Esc, Sigterm };
  struct Case {
    const char* name;
    End end;
    int status;
  };
  for (const Case c : {Case{"no FIDONET.NA", End::NoFile, 2}, Case{"ESC", End::Esc, 0},
                       Case{"SIGTERM", End::Sigterm, -SIGTERM}}) {
    SCOPED_TRACE(c.name);
    test::TempDir empty;
    PtySession s(unanswered(program_in(c.end == End::NoFile ? empty.path() : kExamples)));
    if (c.end == End::NoFile) {
      ASSERT_TRUE(s.wait_for_text("FIDONET.NA NOT FOUND!")) << s.screen_text();
    } else {
      ASSERT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
      ASSERT_TRUE(s.wait_idle());
      if (c.end == End::Esc) s.send("\x1b");
      if (c.end == End::Sigterm) s.signal(SIGTERM);
    }
    s.send(xterm_answers(1, false));
    EXPECT_EQ(s.wait_exit(), c.status);
    EXPECT_EQ(s.unread_input(), 0);
    const std::string screen = s.screen_text();
    EXPECT_EQ(screen.find("^["), std::string::npos) << screen;
    EXPECT_EQ(screen.find("XTerm"), std::string::npos) << screen;
    EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
  }
}

// Keys typed while the terminal has not answered yet are kept, in order,
// and the answers that follow them are still answers, in 7-bit or 8-bit
// form: an ESC just before the first is ESC. The banner starts where the
// first report says the cursor stood (row 3, below two lines of the shell).
TEST(LateAnswers, KeysTypedBeforeThemAreKept) {
  struct Case {
    const char* name;
    std::string keys;
    bool eight_bit;
    const char* last_key;  // the demo's line for the last key
  };
  const std::vector<Case> cases = {
      {"ESC", "\x1b", false, "key 001 ch=027 scan=000"},
      {"ESC, 8-bit", "\x1b", true, "key 001 ch=027 scan=000"},
      {"letters", "ab", false, "key 002 ch=098 scan=000"},
      {"letters, 8-bit", "ab", true, "key 002 ch=098 scan=000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions o;
    o.argv = {QV_TERMDEMO_PATH};
    o.prefeed = "$ one\r\n$ two\r\n";
    PtySession s(unanswered(o));
    ASSERT_TRUE(asked(s));
    s.send(c.keys + xterm_answers(3, false, c.eight_bit));
    ASSERT_TRUE(s.wait_for_text(c.last_key)) << s.screen_text();
    EXPECT_TRUE(s.wait_idle());
    EXPECT_EQ(s.find_text("termdemo ready"), (std::optional<Position>{Position{3, 1}})) << s.screen_text();
    EXPECT_TRUE(s.find_text(c.last_key).has_value()) << s.screen_text();
    s.send("q");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
  }
}

// The same in the menu: "TE" typed before the answers selects TECHTALK.
TEST(LateAnswers, TypedSearchBeforeThemIsKept) {
  PtySession ref(program_in(kExamples));
  ASSERT_TRUE(ref.wait_for_text("Available Echos"));
  ASSERT_TRUE(ref.wait_idle());
  ref.send("TE");
  ASSERT_TRUE(ref.wait_idle());
  const std::string want = ref.screen_text();
  ASSERT_NE(want.find("TECHTALK"), std::string::npos) << want;

  PtySession s(unanswered(program_in(kExamples)));
  ASSERT_TRUE(asked(s));
  s.send("TE" + xterm_answers(1, false));
  EXPECT_TRUE(s.wait_until([&] { return s.screen_text() == want; })) << s.screen_text() << "\n---\n" << want;
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
}

// However late, an answer is never a key: XTVERSION 2.5 s after the start
// (past any wait) is not Alt-P and letters, nor the digits of a late 8-bit
// position report typed text.
TEST(LateAnswers, AreNeverKeysHoweverLate) {
  SpawnOptions o;
  o.argv = {QV_TERMDEMO_PATH};
  PtySession seven(unanswered(o));
  PtySession eight(unanswered(o));
  for (PtySession* s : {&seven, &eight}) {
    ASSERT_TRUE(s->wait_for_text("w: window")) << s->screen_text();
    ASSERT_TRUE(s->wait_idle());
  }
  // Lateness is the point here: the answers go out well after the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (PtySession* s : {&seven, &eight}) {
    SCOPED_TRACE(s == &eight ? "8-bit" : "7-bit");
    s->send(xterm_answers(1, false, s == &eight, "kitty(0.26.5)") + "z");
    ASSERT_TRUE(s->wait_for_text("key 001 ch=122 scan=000")) << s->screen_text();
    s->send("q");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_terminal_restored(*s);
  }
}

}  // namespace
}  // namespace qv::e2e
