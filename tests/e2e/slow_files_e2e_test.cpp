// Files on a slow file system (a FUSE mount whose reads, opens or directory
// listings wait, as on a network share): the program answers ESC, Ctrl-C
// and a terminating signal at once whatever such a call costs, and reads
// the lists right, only slower. Where FUSE cannot be mounted the tests are
// skipped with the reason.
//
// The kernel does not let a process end while one of its threads waits for
// a FUSE call that the file system has taken on, not even for SIGKILL: the
// program must end without waiting for such a call (for such a file system
// the search, the open and the reads are a child process's, which is left
// to end when its call returns, and is reaped then).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_harness.h"
#include "support/program_session.h"
#include "support/slow_mount.h"

namespace qv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How soon the program must answer, measured from the key or signal to the
// screen or the end that shows it: the program's own bound is a tenth of a
// second (bench/ measures it: qv_bench slow-fs); the rest is room for the
// sanitizer build, the lone ESC's wait and a busy machine. A blocking call
// of kSlowReadMs could not meet it.
constexpr int kAnswerMs = 600;
constexpr int kSlowReadMs = 4000;
constexpr int kStepMs = 10000;

#ifdef QV_SLOW_FS_PATH
const std::string kSlowFs = QV_SLOW_FS_PATH;
#else
const std::string kSlowFs;
#endif

// The sample lists through the test file system (see test::SlowMount).
struct SlowMount : test::SlowMount {
  SlowMount(const std::string& slow_prefix, int delay_ms, const std::string& what = "read")
      : test::SlowMount(kSlowFs, kExamples, slow_prefix, delay_ms, what) {}
};

// From the menu, once it waits for a key (it drops keys typed while it
// draws): ENTER, then Y at the information window, to the lookup.
::testing::AssertionResult ask_for_the_lookup(PtySession& s) {
  if (!s.wait_idle(kStepMs)) return ::testing::AssertionFailure() << "no key wait\n" << s.screen_text();
  s.send("\r");
  if (!s.wait_for_text("Would you like to view EList info", kStepMs))
    return ::testing::AssertionFailure() << "no information window\n" << s.screen_text();
  s.send("y");
  return ::testing::AssertionSuccess();
}

int ms_since(Clock::time_point t0) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The program's children: pid and state ('Z' for one ended and not reaped).
std::vector<std::pair<pid_t, char>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, char>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    const char state = line[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    if (ppid == parent) found.emplace_back(static_cast<pid_t>(std::atol(name.c_str())), state);
  }
  return found;
}

enum class Where { Loading, Info, Lookup };
enum class Stall { Read, Open, Readdir };
enum class Act { Esc, CtrlC, Sigterm };

struct SlowCase {
  const char* name;
  Where where;
  Stall stall;
  Act act;
};

const char* word_of(Stall s) { return s == Stall::Read ? "read" : s == Stall::Open ? "open" : "readdir"; }

class SlowCall : public ::testing::TestWithParam<SlowCase> {};

// The program is waiting for a call that takes kSlowReadMs: at start-up
// the open or a read of FIDONET.NA under the loading line; the information
// window's open of FIDONET.NA, over the menu; in the lookup the directory
// search (before the scan window opens), the open of the EList, or a read
// of it under the scan window.
TEST_P(SlowCall, AnswersAtOnce) {
  const SlowCase& c = GetParam();
  SlowMount mount(c.where == Where::Lookup ? "ELIST" : "FIDONET", kSlowReadMs, word_of(c.stall));
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  PtySession s(program_in(mount.path()));
  // Calls of the kind begun before the one acted on: the load's open, for
  // the information window's.
  std::size_t before = 0;
  if (c.where == Where::Loading) {
    ASSERT_TRUE(s.wait_for_text("Reading FIDONET.NA into memory", kStepMs)) << s.screen_text();
  } else if (c.where == Where::Info) {
    ASSERT_TRUE(mount.wait_for_slow(word_of(c.stall), kStepMs)) << "the load's open was not held";
    ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    s.send("\r");
    before = 1;
  } else {
    ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
    ASSERT_TRUE(ask_for_the_lookup(s));
    if (c.stall == Stall::Read) {
      ASSERT_TRUE(s.wait_for_text("<ESC> to abort", kStepMs)) << s.screen_text();
    }
  }
  ASSERT_TRUE(mount.wait_for_slow(word_of(c.stall), kStepMs)) << "no waiting call of the slow file system began";
  if (c.stall != Stall::Read) {
    // One open, or one listing, per file: the existence test and the open
    // are one.
    EXPECT_EQ(mount.slow_calls(word_of(c.stall)), before + 1);
    // Meanwhile the screen shows what it showed before the call.
    EXPECT_TRUE(s.find_text(c.where == Where::Loading ? "Reading FIDONET.NA into memory"
                            : c.where == Where::Info  ? "Available Echos"
                                                      : "Would you like to view EList info"))
        << s.screen_text();
  }
  const auto t0 = Clock::now();
  switch (c.act) {
    case Act::Esc: {
      s.send("\x1b");
      // Back in the menu, which answers keys as ever.
      ASSERT_TRUE(s.wait_until(
          [&] { return !s.find_text("<ESC> to abort") && !s.find_text("Would you like to view EList info"); },
          kStepMs))
          << s.screen_text();
      EXPECT_LT(ms_since(t0), kAnswerMs) << "ESC gave up the lookup late";
      EXPECT_TRUE(s.find_text("Available Echos")) << s.screen_text();
      EXPECT_FALSE(s.exited());
      // The reader child, killed, ends once the call it waits in returns,
      // and is reaped then: no zombie is left until the next lookup.
      bool reaped = false;
      const auto until = Clock::now() + std::chrono::milliseconds(kSlowReadMs + kStepMs);
      while (!reaped && Clock::now() < until) {
        reaped = children_of(s.pid()).empty();
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(reaped) << "the reader child was left unreaped";
      ASSERT_TRUE(s.wait_idle(kStepMs));
      const auto t1 = Clock::now();
      s.send(kAltX);
      EXPECT_EQ(s.wait_exit(kStepMs), 0);
      EXPECT_LT(ms_since(t1), kAnswerMs) << "the call left behind held the end back";
      break;
    }
    case Act::CtrlC:
    case Act::Sigterm: {
      if (c.act == Act::CtrlC) {
        s.send("\x03");
      } else {
        s.signal(SIGTERM);
      }
      const int status = s.wait_exit(kStepMs);
      EXPECT_LT(ms_since(t0), kAnswerMs) << "the program ended late";
      EXPECT_EQ(status, c.act == Act::CtrlC ? 255 : -SIGTERM) << describe_status(status);
      // (In the scan window's one row the "^C" and its line end scroll away.)
      if (c.act == Act::CtrlC && (c.where != Where::Lookup || c.stall != Stall::Read)) {
        EXPECT_TRUE(s.find_text("^C")) << s.screen_text();
      }
      break;
    }
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    SlowFiles, SlowCall,
    ::testing::Values(SlowCase{"EscDuringTheScan", Where::Lookup, Stall::Read, Act::Esc},
                      SlowCase{"CtrlCDuringTheScan", Where::Lookup, Stall::Read, Act::CtrlC},
                      SlowCase{"SigtermDuringTheScan", Where::Lookup, Stall::Read, Act::Sigterm},
                      SlowCase{"EscDuringTheEListsOpen", Where::Lookup, Stall::Open, Act::Esc},
                      SlowCase{"CtrlCDuringTheEListsOpen", Where::Lookup, Stall::Open, Act::CtrlC},
                      SlowCase{"SigtermDuringTheEListsOpen", Where::Lookup, Stall::Open, Act::Sigterm},
                      SlowCase{"EscDuringTheSearch", Where::Lookup, Stall::Readdir, Act::Esc},
                      SlowCase{"CtrlCDuringTheSearch", Where::Lookup, Stall::Readdir, Act::CtrlC},
                      SlowCase{"SigtermDuringTheSearch", Where::Lookup, Stall::Readdir, Act::Sigterm},
                      SlowCase{"CtrlCDuringTheInformationWindowsOpen", Where::Info, Stall::Open, Act::CtrlC},
                      SlowCase{"SigtermDuringTheInformationWindowsOpen", Where::Info, Stall::Open, Act::Sigterm},
                      SlowCase{"CtrlCWhileLoading", Where::Loading, Stall::Read, Act::CtrlC},
                      SlowCase{"SigtermWhileLoading", Where::Loading, Stall::Read, Act::Sigterm},
                      SlowCase{"CtrlCWhileOpeningTheList", Where::Loading, Stall::Open, Act::CtrlC},
                      SlowCase{"SigtermWhileOpeningTheList", Where::Loading, Stall::Open, Act::Sigterm}),
    [](const auto& tp) { return std::string(tp.param.name); });

// With reads, opens and listings that take a while, both lists are read as
// from a fast disk: the whole menu, and the entry found in the EList. Each
// file is opened once for what is done with it: the load, the information
// window's reread, the lookup (its existence test and its reading are one
// open).
TEST(SlowFiles, ListsReadAsFromAFastDisk) {
  SlowMount mount("", 30, "read,open,readdir");
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  PtySession s(program_in(mount.path()));
  ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
  ASSERT_TRUE(s.wait_for_text("ADA_LANG", kStepMs)) << s.screen_text();
  EXPECT_EQ(mount.slow_calls("open"), 1U) << "FIDONET.NA opened more than once to load it";
  ASSERT_TRUE(ask_for_the_lookup(s));
  // The viewer's frame comes before its text: the entry is waited for itself.
  ASSERT_TRUE(s.wait_for_text("EList Information", kStepMs)) << s.screen_text();
  EXPECT_TRUE(s.wait_for_text("Description : Chess games, problems and tournaments.", kStepMs)) << s.screen_text();
  EXPECT_EQ(mount.slow_calls("open"), 3U) << "the reread and the lookup open a file once each";
  s.send("\x1b");
  ASSERT_TRUE(s.wait_until([&] { return !s.find_text("EList Information"); }, kStepMs));
  ASSERT_TRUE(s.wait_idle(kStepMs));  // the menu drops keys typed while it draws
  s.send(kAltX);
  EXPECT_EQ(s.wait_exit(kStepMs), 0);
  expect_terminal_restored(s);
}

}  // namespace
}  // namespace qv::e2e
