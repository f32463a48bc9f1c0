// The browser in a terminal too small for the PC screen: keys are dropped
// while the notice is up, the screen comes back when the terminal grows, a
// question behind the notice waits for it, and every way the program stops
// leaves its message below the notice.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "pty_harness.h"
#include "support/program_session.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

class BrowserDir {
 public:
  BrowserDir() = default;
  void copy_samples() const {
    for (const char* f : {"FIDONET.NA", "ELIST612.TXT"})
      std::filesystem::copy_file(kExamples + "/" + f, dir_.path() + "/" + f);
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary) << bytes;
  }
  [[nodiscard]] SpawnOptions spawn(int cols, int rows) const { return program_in(dir_.path(), cols, rows); }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

bool notice_shown(const PtySession& s) { return s.find_text("Ctrl-C").has_value(); }

// Keys typed while the terminal is too small do nothing: Down, Down, ENTER
// and ESC neither move the selection nor open a window nor end the program.
// Enlarged, the screen is shown as it stands and keys act again.
TEST(TooSmall, KeysAreDroppedAndTheScreenComesBackWhenEnlarged) {
  BrowserDir dir;
  dir.copy_samples();
  std::string menu;
  {
    PtySession ref(dir.spawn(80, 25));
    ASSERT_TRUE(ref.wait_for_text("Available Echos"));
    ASSERT_TRUE(ref.wait_idle()) << ref.screen_text();
    menu = ref.screen_text();
    ref.send(kAltX);
    ref.wait_exit();
  }
  PtySession s(dir.spawn(60, 20));
  ASSERT_TRUE(s.wait_until([&] { return notice_shown(s); })) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  for (const char* k : {kDown, kDown, "\r", "\x1b", "y"}) {
    s.send(k);
    ASSERT_TRUE(s.wait_idle()) << k << "\n" << s.screen_text();
  }
  EXPECT_FALSE(s.exited());
  s.resize(80, 25);
  EXPECT_TRUE(s.wait_until([&] { return s.screen_text() == menu; })) << s.screen_text();
  ASSERT_TRUE(s.wait_idle());
  s.send("\x1b");
  EXPECT_TRUE(s.wait_for_text("Thanks for using")) << s.screen_text();
  EXPECT_EQ(s.wait_exit(), 0);
}

// "Press any key" behind the notice waits until the terminal has grown.
TEST(TooSmall, PressAnyKeyWaitsUntilTheTerminalHasGrown) {
  BrowserDir dir;
  std::string list;
  for (int i = 0; i < 70000; ++i)
    list += "E" + std::to_string(100000 + i) + " echo number " + std::to_string(i) + "\r\n";
  dir.write("FIDONET.NA", list);
  PtySession s(dir.spawn(60, 20));
  ASSERT_TRUE(s.wait_until([&] { return notice_shown(s); })) << s.screen_text();
  ASSERT_TRUE(s.wait_idle(15000)) << s.screen_text();
  s.send("x");
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.resize(80, 25);
  EXPECT_TRUE(s.wait_for_text("Press any key to continue", 10000)) << s.screen_text();
  s.send("x");
  EXPECT_TRUE(s.wait_for_text("Available Echos")) << s.screen_text();
  // Keys that come while the menu is drawn are dropped: Alt-X once it is done.
  EXPECT_TRUE(s.wait_for_text("ESC - EXIT!")) << s.screen_text();
  EXPECT_TRUE(s.wait_idle());
  s.send(kAltX);
  EXPECT_EQ(s.wait_exit(), 0);
}

struct SmallStop {
  const char* name;
  std::function<void(const BrowserDir&)> files;
  std::function<void(PtySession&)> act;  // once the notice shows
  int status;
  const char* message;  // the line the hidden screen showed; "" for none
};

class StopWhileTooSmall : public ::testing::TestWithParam<SmallStop> {};

// Stopping while the notice is up leaves the message the screen would have
// shown on a line of its own, below the notice, with the cursor under it for
// the shell's prompt.
TEST_P(StopWhileTooSmall, LeavesItsMessageBelowTheNotice) {
  const SmallStop& c = GetParam();
#if !defined(__linux__)
  if (std::string_view(c.name) == "RuntimeError") GTEST_SKIP() << "needs /proc/self/mem (Linux)";
#endif
  BrowserDir dir;
  c.files(dir);
  PtySession s(dir.spawn(60, 20));
  ASSERT_TRUE(s.wait_until([&] { return notice_shown(s) || s.exited(); })) << s.screen_text();
  if (c.act) {
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    c.act(s);
  }
  const int status = s.wait_exit();
  EXPECT_EQ(status, c.status) << describe_status(status);
  const Position cur = s.cursor();
  EXPECT_EQ(cur.col, 1);
  // Nothing below the cursor, and above it the notice (scrolled or not).
  for (int r = cur.row; r <= s.rows(); ++r) EXPECT_EQ(s.row_trimmed(r), "") << s.screen_text();
  if (*c.message != 0) {
    ASSERT_GT(cur.row, 1);
    EXPECT_EQ(s.row_trimmed(cur.row - 1), c.message) << s.screen_text();
  }
  std::string above;
  for (int r = 1; r < cur.row; ++r) above += s.row_trimmed(r) + "\n";
  EXPECT_NE(above.find("Ctrl-C"), std::string::npos) << s.screen_text();
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    All, StopWhileTooSmall,
    ::testing::Values(
        SmallStop{"NotFound", [](const BrowserDir&) {}, nullptr, 2, "FIDONET.NA NOT FOUND!"},
        SmallStop{"EmptyList", [](const BrowserDir& d) { d.write("FIDONET.NA", ""); }, nullptr, 3,
                  "FIDONET.NA holds no echo tags: there is nothing to browse."},
        SmallStop{"RuntimeError",
                  [](const BrowserDir& d) {
                    std::filesystem::create_symlink("/proc/self/mem", d.path() + "/FIDONET.NA");
                  },
                  nullptr, 100, "Runtime error 100"},
        SmallStop{"CtrlC", [](const BrowserDir& d) { d.copy_samples(); }, [](PtySession& s) { s.send("\x03"); }, 255,
                  "^C"},
        SmallStop{"Sigterm", [](const BrowserDir& d) { d.copy_samples(); },
                  [](PtySession& s) { s.signal(SIGTERM); }, -SIGTERM, ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qv::e2e
