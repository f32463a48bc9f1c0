// The start-up questions end to end, on terminals that answer less than
// libvterm does: one that ignores who-are-you and mode queries, one that
// repeats only ASCII characters (as tmux does), one that repeats nothing (as
// screen does). Each must show the same screens; the bytes use REP only
// where the terminal has shown it repeats. And a terminal that cannot move
// its cursor is refused with one line.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "support/program_session.h"
#include "support/screen_snapshot.h"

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
// error, status 1, and nothing sent to it.
TEST(CursorlessTerminal, IsRefusedWithOneLine) {
  for (const char* term : {"dumb", "glasstty"}) {
    SpawnOptions o = program_in(kExamples);
    o.set_env("TERM", term);
    o.err = Stream::Capture;
    PtySession s(o);
    EXPECT_EQ(s.wait_exit(), 1) << term;
    const std::string err = s.captured_stderr();
    EXPECT_EQ(err, std::string("quorvel: the terminal (TERM=") + term +
                        ") cannot move its cursor, and a full screen needs that\n");
    EXPECT_EQ(s.raw_output(), "") << term;
    expect_terminal_restored(s);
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

}  // namespace
}  // namespace qv::e2e
