// The Windows build end to end: quorvel.exe on the Windows console that
// wine makes of a pseudo-terminal, shown on an emulated terminal. Each state
// is compared cell by cell (character and colour) with the same session on
// the in-memory console.
//
// Wine draws the console on the terminal with its own sequences, and has a
// known colour fault there: for an attribute with the default foreground
// (7) after one with the same background, it sends SGR 0 alone, and so drops
// the background; those cells show the terminal's default one. The cell
// comparison allows for exactly that and nothing else.
#include <gtest/gtest.h>

#include <termios.h>

#include <csignal>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens.h"
#include "term/cp437.h"
#include "pty_harness.h"
#include "support/fake_device.h"
#include "support/fake_pc_services.h"
#include "support/iconv_table.h"
#include "support/temp_dir.h"
#include "support/wine_share.h"
#include "util/host.h"

namespace qv::e2e {
namespace {

const std::string kExe = QV_WINE_PROGRAM;
const std::string kExamples = QV_EXAMPLES_DIR;
// Wine's first start in a prefix can be slow, and so can a step on a busy machine.
constexpr int kStartMs = 60000;
constexpr int kStepMs = 15000;

// A key as the terminal sends it and as the PC has it.
struct Key {
  const char* bytes;
  PcKey pc;
};
const Key kDown{"\x1b[B", {0, scan::kDown}};
const Key kUp{"\x1b[A", {0, scan::kUp}};
const Key kPgDn{"\x1b[6~", {0, scan::kPgDn}};
const Key kPgUp{"\x1b[5~", {0, scan::kPgUp}};
const Key kEnd{"\x1b[F", {0, scan::kEnd}};
const Key kEsc{"\x1b", {key::kEsc, 1}};
const Key kEnter{"\r", {key::kEnter, 28}};
const Key kAltX{"\x1bx", {0, scan::kAltX}};
const Key kT{"t", {'t', scan::letter_key('T')}};
const Key kE{"e", {'e', scan::letter_key('E')}};
const Key kY{"y", {'y', scan::letter_key('Y')}};

// The fake device with Ctrl-Break pressed when the program waits after the
// last scripted key.
class BreakAfterKeys : public test::FakeDevice {
 public:
  bool armed = false;
  bool poll_key(int timeout_ms) override {
    if (armed && pending() == 0 && timeout_ms > 0) broken_ = true;
    return !broken_ && FakeDevice::poll_key(timeout_ms);
  }
  [[nodiscard]] bool break_pending() const override { return broken_; }

 private:
  bool broken_ = false;
};

struct ModelRun {
  ScreenBuffer screen;
  CursorState cursor;
  int status = -1;  // -1 while it waits for a key
};

// The session on the in-memory console, on the host the Windows build finds.
ModelRun run_model(const std::string& dir, const std::vector<Key>& keys, bool ctrl_break = false) {
  BreakAfterKeys dev;
  for (const Key& k : keys) dev.key(k.pc);
  dev.armed = ctrl_break;
  dev.idle_limit = 20000;
  Console con(dev);
  test::FakePcServices pc(&con);
  pc.windows_ax = 0;
  HostState host;
  host.kind = detect_host(pc);
  ModelRun run;
  run.status = run_program(con, pc, host, DosDirectory(dir));
  run.screen = con.screen();
  run.cursor = CursorState{con.viewport().left + con.cursor_column() - 1, con.viewport().top + con.cursor_row() - 1,
                           con.cursor_shape()};
  return run;
}

std::string text_of(const ScreenBuffer& screen) {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const char32_t u = cp437_to_unicode(screen.at(c, r).ch);
      out += u < 0x80 ? static_cast<char>(u) : '#';
    }
    out += '\n';
  }
  return out;
}

// True where wine's colour fault may show the default background for the
// cell: its attribute's run in the row has the default foreground and
// follows a cell with the same background and another foreground.
bool wine_drops_background(const ScreenBuffer& model, int row, int col) {
  const std::uint8_t attr = model.at(col, row).attr;
  if ((attr & 0x0F) != 7 || (attr >> 4) == 0) return false;
  int start = col;
  while (start > 1 && model.at(start - 1, row).attr == attr) --start;
  if (start == 1) return false;
  const std::uint8_t before = model.at(start - 1, row).attr;
  return (before >> 4) == (attr >> 4);
}

// Every cell of the terminal against the model: the glyph, the foreground
// (but for blanks) and the background, where wine's fault may have left the
// default one. faults counts the cells that needed that allowance. The
// glyphs are code page 437's, or page's from 0x80 on.
std::string compare(const PtySession& s, const ScreenBuffer& model, int* faults = nullptr,
                    const test::PageChars* page = nullptr) {
  std::ostringstream diff;
  int shown = 0;
  int allowed = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& want = model.at(c, r);
      const ScreenCell got = s.cell(r, c);
      const char32_t glyph = page != nullptr && want.ch >= 0x80 ? (*page)[want.ch] : cp437_to_unicode(want.ch);
      const bool blank = glyph == U' ' || glyph == U'\u00A0';
      const bool glyph_ok = got.ch == glyph || (blank && (got.ch == U' ' || got.ch == U'\u00A0'));
      const bool fg_ok = blank || got.pc_fg == (want.attr & 0x0F);
      bool bg_ok = got.pc_bg == (want.attr >> 4);
      if (!bg_ok && got.bg.kind == Colour::Kind::Default && wine_drops_background(model, r, c)) {
        bg_ok = true;
        ++allowed;
      }
      if ((!glyph_ok || !fg_ok || !bg_ok) && shown++ < 8)
        diff << "row " << r << " col " << c << ": want U+" << std::hex << static_cast<unsigned>(glyph) << " attr "
             << static_cast<int>(want.attr) << ", got U+" << static_cast<unsigned>(got.ch) << " fg " << got.pc_fg
             << " bg " << got.pc_bg << std::dec << "\n";
    }
  }
  if (shown > 8) diff << "... " << shown << " cells differ\n";
  if (faults) *faults = allowed;
  return diff.str();
}

// The cursor as the model has it when the program waits: hidden, or shown
// where it stands. Empty when the terminal agrees.
std::string cursor_difference(const PtySession& s, const ModelRun& m) {
  const bool visible = !m.cursor.shape.hidden();
  if (s.cursor_visible() != visible) return visible ? "cursor hidden\n" : "cursor shown\n";
  if (visible && s.cursor() != (Position{m.cursor.row, m.cursor.col}))
    return "cursor at row " + std::to_string(s.cursor().row) + " col " + std::to_string(s.cursor().col) +
           ", want row " + std::to_string(m.cursor.row) + " col " + std::to_string(m.cursor.col) + "\n";
  return "";
}

// Waits until the terminal shows the model's screen and cursor; what still
// differs if it never does.
std::string wait_for_model(PtySession& s, const ModelRun& m, int timeout_ms = kStepMs,
                           const test::PageChars* page = nullptr) {
  s.wait_until([&] { return compare(s, m.screen, nullptr, page).empty() && cursor_difference(s, m).empty(); },
               timeout_ms);
  std::string diff = compare(s, m.screen, nullptr, page) + cursor_difference(s, m);
  if (!diff.empty()) diff += "the model shows:\n" + text_of(m.screen) + "the terminal shows:\n" + s.screen_text();
  return diff;
}

// Wine's console takes the terminal's keys once it has put the terminal in
// raw mode, a moment after the program started: keys sent before would be
// echoed by the terminal itself.
bool wait_for_raw_mode(PtySession& s) {
  return s.wait_until([&] { return (s.current_termios().c_lflag & (ECHO | ICANON)) == 0; }, kStartMs);
}

// The program's exit status, once it has ended and so has what wine started
// with it in its process group: wine's console host puts the terminal's
// modes back only after the program has gone.
int wait_end(PtySession& s, int timeout_ms = kStepMs) {
  const int status = s.wait_exit(timeout_ms);
  EXPECT_TRUE(s.wait_group_gone(kStepMs)) << "wine's processes have not ended";
  return status;
}

SpawnOptions wine_in(const std::string& dir) {
  SpawnOptions o;
  o.argv = {QV_WINE_COMMAND, kExe};
  o.cwd = dir;
  o.set_env("WINEDEBUG", "-all");
  return o;
}

// The program started in dir, its first screen (the model's) shown and its keyboard ready.
void start(PtySession& s, const std::string& dir) {
  ASSERT_TRUE(wait_for_raw_mode(s)) << s.screen_text();
  ASSERT_EQ(wait_for_model(s, run_model(dir, {}), kStartMs), "");
}

// A session through every screen: the menu, a search, the information
// window, the lookup, the viewer, the closing screen and the exit status.
TEST(WineSession, EveryScreenMatchesTheModel) {
  PtySession s(wine_in(kExamples));
  ASSERT_NO_FATAL_FAILURE(start(s, kExamples));
  struct Step {
    const char* what;
    Key key;
  } steps[] = {
      {"Down", kDown},
      {"PgDn", kPgDn},
      {"search T", kT},
      {"search TE", kE},
      {"ENTER: the information window", kEnter},
      {"Y: the lookup and the viewer", kY},
      {"viewer Down", kDown},
      {"viewer Down", kDown},
      {"viewer ESC", kEsc},
      {"End", kEnd},
      {"Up", kUp},
  };
  std::vector<Key> keys;
  int faults_seen = 0;
  ScreenBuffer before = run_model(kExamples, {}).screen;
  for (const Step& st : steps) {
    keys.push_back(st.key);
    s.send(st.key.bytes);
    const ModelRun model = run_model(kExamples, keys);
    ASSERT_EQ(model.status, -1) << st.what;
    // Each key changes the screen: the wait below is for this key's answer,
    // not met by what the terminal showed before it was taken.
    ASSERT_FALSE(model.screen == before) << st.what;
    before = model.screen;
    ASSERT_EQ(wait_for_model(s, model), "") << st.what;
    int faults = 0;
    compare(s, model.screen, &faults);
    faults_seen += faults;
  }
  keys.push_back(kEsc);
  s.send(kEsc.bytes);
  EXPECT_EQ(wait_end(s), 0) << s.screen_text();
  const ModelRun end = run_model(kExamples, keys);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(compare(s, end.screen), "") << s.screen_text();
  EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
  EXPECT_EQ(s.cursor(), (Position{20, 1}));
  EXPECT_TRUE(s.cursor_visible());
  RecordProperty("wine_dropped_backgrounds", faults_seen);
}

// QUORVEL_CODEPAGE=866: the Russian fixtures' description and EList entry
// in Cyrillic on the console (MultiByteToWideChar's table), the rest of each
// screen the model's.
TEST(WineSession, Cp866ShowsCyrillic) {
  const std::string dir = QV_FIXTURES_DIR "/cp866";
  const std::optional<test::PageChars> cp866 = test::iconv_table(866);
  ASSERT_TRUE(cp866) << "the iconv command converts no CP866";
  SpawnOptions o = wine_in(dir);
  o.set_env("QUORVEL_CODEPAGE", "866");
  PtySession s(o);
  ASSERT_TRUE(wait_for_raw_mode(s)) << s.screen_text();
  ASSERT_EQ(wait_for_model(s, run_model(dir, {}), kStartMs, &*cp866), "");
  // Up to the first echo, the one with an entry; its window and its entry.
  const std::vector<Key> steps = {kUp, kUp, kUp, kUp, kEnter, kY};
  std::vector<Key> keys;
  for (const Key& k : steps) {
    keys.push_back(k);
    s.send(k.bytes);
    ASSERT_EQ(wait_for_model(s, run_model(dir, keys), kStepMs, &*cp866), "") << keys.size();
    if (keys.size() == 5) {
      EXPECT_EQ(s.find_text("Компьютеры и сети"), (Position{11, 13})) << s.screen_text();
    }
  }
  EXPECT_NE(s.find_text("Модератор   : Иван Ёлкин, 2:5020/1"), std::nullopt) << s.screen_text();
  keys.push_back(kEsc);
  s.send(kEsc.bytes);
  ASSERT_EQ(wait_for_model(s, run_model(dir, keys), kStepMs, &*cp866), "");
  s.send(kEsc.bytes);
  EXPECT_EQ(s.wait_exit(kStepMs), 0) << s.screen_text();
}

// ESC and Alt-X end the same way: status 0, the closing screen in its
// colours, the cursor below it and shown again.
TEST(WineSession, EscAndAltXEndOnTheClosingScreen) {
  for (const Key& k : {kEsc, kAltX}) {
    PtySession s(wine_in(kExamples));
    ASSERT_NO_FATAL_FAILURE(start(s, kExamples));
    s.send(k.bytes);
    EXPECT_EQ(wait_end(s), 0) << k.bytes;
    const ModelRun end = run_model(kExamples, {k});
    EXPECT_EQ(compare(s, end.screen), "") << s.screen_text();
    EXPECT_EQ(s.row_trimmed(1), "Quorvel 1.0fw  (c) 2026 The Quorvel Team");
    EXPECT_EQ(s.cursor(), (Position{20, 1}));
    // The terminal as wine found it: its modes, the cursor shown, no colour left set.
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.pen().is_default());
    EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
  }
}

// Ctrl-C is Ctrl-Break: "^C" where the cursor stood, then status 255. It
// comes as the key, or as the console's break event (wine makes one of an
// interrupt signal), which the program's handler takes.
TEST(WineSession, CtrlCEndsWith255) {
  for (const bool as_signal : {false, true}) {
    PtySession s(wine_in(kExamples));
    ASSERT_NO_FATAL_FAILURE(start(s, kExamples));
    s.send(kDown.bytes);
    ASSERT_EQ(wait_for_model(s, run_model(kExamples, {kDown})), "");
    if (as_signal) s.signal(SIGINT);
    else s.send("\x03");
    EXPECT_EQ(wait_end(s), 255) << (as_signal ? "SIGINT\n" : "Ctrl-C\n") << s.screen_text();
    const ModelRun end = run_model(kExamples, {kDown}, true);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(compare(s, end.screen), "") << s.screen_text();
    EXPECT_NE(s.find_text("^C"), std::nullopt) << s.screen_text();
    EXPECT_TRUE(s.cursor_visible());
  }
}

// The ends that report a missing file: the message in its colours, status 2.
TEST(WineSession, MissingFilesEndWithStatus2) {
  {
    test::TempDir empty;
    PtySession s(wine_in(empty.path()));
    EXPECT_EQ(wait_end(s, kStartMs), 2) << s.screen_text();
    const ModelRun end = run_model(empty.path(), {});
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(compare(s, end.screen), "") << s.screen_text();
    EXPECT_EQ(s.row_trimmed(1), "FIDONET.NA NOT FOUND!");
  }
  {
    // A list without any EList: the lookup says so in the window.
    test::TempDir dir;
    std::filesystem::copy_file(kExamples + "/FIDONET.NA", dir.path() + "/FIDONET.NA");
    PtySession s(wine_in(dir.path()));
    ASSERT_NO_FATAL_FAILURE(start(s, dir.path()));
    s.send(kEnter.bytes);
    ASSERT_EQ(wait_for_model(s, run_model(dir.path(), {kEnter})), "");
    s.send(kY.bytes);
    EXPECT_EQ(wait_end(s), 2) << s.screen_text();
    const ModelRun end = run_model(dir.path(), {kEnter, kY});
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(compare(s, end.screen), "") << s.screen_text();
    EXPECT_NE(s.find_text("ELIST???.TXT NOT FOUND!"), std::nullopt) << s.screen_text();
  }
}

// A window too small for the screen shows the notice; what the end says
// (the missing file, the break) follows it on a line of its own.
TEST(WineSession, TooSmallWindowShowsTheNoticeAndTheEnd) {
  test::TempDir empty;
  const struct {
    std::string dir;
    bool ctrl_c;
    int status;
    const char* report;
  } cases[] = {{kExamples, true, 255, "^C"}, {empty.path(), false, 2, "FIDONET.NA NOT FOUND!"}};
  for (const auto& c : cases) {
    SpawnOptions o = wine_in(c.dir);
    o.cols = 60;
    o.rows = 20;
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("Enlarge the window, or press Ctrl-C to quit.", kStartMs)) << s.screen_text();
    EXPECT_NE(s.find_text("Quorvel needs a window of at least 80x25; this one is 60x20."), std::nullopt) << s.screen_text();
    if (c.ctrl_c) {
      ASSERT_TRUE(wait_for_raw_mode(s)) << s.screen_text();
      s.send("\x03");
    }
    EXPECT_EQ(wait_end(s), c.status) << s.screen_text();
    EXPECT_NE(s.find_text(c.report), std::nullopt) << s.screen_text();
    EXPECT_EQ(s.find_text("Available Echos"), std::nullopt) << s.screen_text();
  }
}

// The beep (PgUp that reaches the first echo) is Beep with the program's
// tone and length, which wine turns into the terminal's bell.
TEST(WineSession, BeepRingsTheBell) {
  PtySession s(wine_in(kExamples));
  ASSERT_NO_FATAL_FAILURE(start(s, kExamples));
  const int before = s.bell_count();
  s.send(kPgUp.bytes);
  EXPECT_TRUE(s.wait_until([&] { return s.bell_count() > before; }, kStepMs));
  EXPECT_EQ(wait_for_model(s, run_model(kExamples, {kPgUp})), "");
}

// A crash puts the console back before the process ends: a fault on the
// main thread or another, a stack overflow, an exception thrown out of main
// (std::terminate) and abort(). The crashing program drew in colour with the cursor hidden;
// the program that started it on the same console, which stays, finds the
// console's modes, cursor, colour and code pages as they were, and so does
// the terminal wine draws it on.
TEST(WineSession, CrashPutsTheConsoleBack) {
  const std::string probe = QV_WINE_CRASH_PROGRAM;
  if (probe.empty()) GTEST_SKIP() << "no qv_console_crash.exe (QV_WINE_CRASH_PROGRAM)";
  const struct {
    const char* kind;
    const char* status;
    const char* says;
  } cases[] = {
      {"fault", "0xC0000005", "quorvel: stopped by exception 0xC0000005"},
      {"thread-fault", "0xC0000005", "quorvel: stopped by exception 0xC0000005"},
      {"stack", "0xC00000FD", "quorvel: stopped by exception 0xC00000FD"},
      {"throw", "0x3", "thrown out of main"},
      {"abort", "0x3", nullptr},
  };
  for (const auto& c : cases) {
    SpawnOptions o = wine_in(kExamples);
    o.argv = {QV_WINE_COMMAND, probe, c.kind};
    PtySession s(o);
    ASSERT_TRUE(s.wait_for_text("The console is taken; now it crashes.", kStartMs)) << c.kind << "\n"
                                                                                 << s.screen_text();
    const int status = s.wait_exit(kStartMs);
    const std::string seen = std::string(c.kind) + "\n" + s.screen_text();
    EXPECT_NE(s.find_text(std::string("child exit status ") + c.status), std::nullopt) << seen;
    if (c.says != nullptr) {
      EXPECT_NE(s.find_text(c.says), std::nullopt) << seen;
    }
    EXPECT_NE(s.find_text("console as found"), std::nullopt) << seen;
    EXPECT_EQ(status, 0) << c.kind;
    EXPECT_TRUE(s.cursor_visible()) << c.kind;
    EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "") << c.kind;
  }
}

#ifdef QV_SLOW_FS_PATH
const std::string kSlowFs = QV_SLOW_FS_PATH;
#else
const std::string kSlowFs;
#endif

struct ShareCase {
  const char* name;
  bool under_the_scan;  // else while the EList is opened (wine reads a file's start as it opens it)
  bool ctrl_c;          // else ESC
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class ShareHeld : public ::testing::TestWithParam<ShareCase> {};

// While the share holds a read of the EList, ESC gives up the lookup and
// Ctrl-C ends the program: each is answered while that read is still held,
// so neither waited for it. No time is measured here (bench/ does that).
TEST_P(ShareHeld, KeysAreAnsweredWhileTheReadIsHeld) {
  const ShareCase& c = GetParam();
  if (kSlowFs.empty()) GTEST_SKIP() << "built without libfuse3 (Debian: libfuse3-dev, fuse3)";
  if (std::string(QV_WINE_RUN_IN_PROGRAM).empty()) GTEST_SKIP() << "no qv_run_in.exe (QV_WINE_RUN_IN_PROGRAM)";
  // Long enough that the answer cannot come from the read's end.
  test::WineShare share(QV_WINE_COMMAND, kSlowFs, kExamples, 8000);
  if (!share.why_not().empty()) GTEST_SKIP() << share.why_not();
  SpawnOptions o = wine_in(kExamples);
  o.argv = share.command(QV_WINE_RUN_IN_PROGRAM, kExe);
  o.argv.insert(o.argv.begin(), QV_WINE_COMMAND);
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(start(s, kExamples));
  s.send(kEnter.bytes);
  ASSERT_EQ(wait_for_model(s, run_model(kExamples, {kEnter})), "");
  s.send(kY.bytes);
  test::SlowMount& m = share.mount();
  ASSERT_TRUE(m.wait_for_slow("read", kStartMs)) << "no read of the EList was held";
  if (c.under_the_scan) {
    ASSERT_TRUE(s.wait_for_text("<ESC> to abort", kStartMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_until([&] { return m.held_now("read"); }, kStartMs)) << "no read held under the scan window";
  } else {
    EXPECT_NE(s.find_text("Would you like to view EList info"), std::nullopt) << s.screen_text();
  }
  ASSERT_TRUE(m.held_now("read"));
  if (c.ctrl_c) {
    s.send("\x03");
    ASSERT_TRUE(s.wait_for_text("^C", kStepMs)) << s.screen_text();
  } else {
    s.send(kEsc.bytes);
    ASSERT_TRUE(s.wait_until(
        [&] { return !s.find_text("<ESC> to abort") && !s.find_text("Would you like to view EList info"); }, kStepMs))
        << s.screen_text();
    EXPECT_NE(s.find_text("Available Echos"), std::nullopt) << s.screen_text();
  }
  EXPECT_TRUE(m.held_now("read")) << "the answer waited for the held read";
  if (!c.ctrl_c) s.send(kEsc.bytes);
  // The share comes back, and the program can end.
  share.end();
  EXPECT_EQ(wait_end(s, kStartMs), c.ctrl_c ? 255 : 0) << s.screen_text();
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
}

INSTANTIATE_TEST_SUITE_P(WineSession, ShareHeld,
                         ::testing::Values(ShareCase{"EscWhileTheEListIsOpened", false, false},
                                           ShareCase{"CtrlCWhileTheEListIsOpened", false, true},
                                           ShareCase{"EscUnderTheScanWindow", true, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Without a console (no terminal, standard input from /dev/null) the
// program says so on standard error and ends with status 1.
TEST(WineSession, NoConsoleEndsWithStatus1) {
  const DetachedResult r = run_without_terminal(wine_in(kExamples), kStartMs);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "quorvel: no console to run on\r\n");  // a Windows text stream
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace qv::e2e
