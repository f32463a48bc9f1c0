// Resource limits end to end: with only a few file descriptors allowed
// (prlimit before the program starts; 4 to 7 in a plain build), a file
// that is there but cannot be opened for lack of descriptors is run-time
// error 4 wherever it happens, never "NOT FOUND!".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/platform.h"
#include "support/program_session.h"
#include "pty_harness.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 15000;

enum class Outcome {
  NoStart,  // too few descriptors to load the program or open the terminal
  ErrorAtStart,
  ErrorAtLookup,
  Viewer,
  // UndefinedBehaviorSanitizer stopped it: its vptr check reads a vtable
  // through a pipe of its own, and with no descriptor left for the pipe it
  // takes every object for a bad one.
  SanitizerStop,
};

// Runs the sample files under a limit of n descriptors: start, ENTER, Y.
// The program starts with the terminal's three descriptors only: whatever
// else the test runner left open is closed first.
Outcome run_with_descriptors(int n) {
  SpawnOptions opt;
  const std::string limit = "--nofile=" + std::to_string(n) + ":" + std::to_string(n);
  const std::string script =
      "for f in /proc/self/fd/*; do n=${f##*/}; if [ \"$n\" -gt 2 ] && [ -e \"$f\" ]; then eval \"exec $n>&-\"; fi; "
      "done; exec /usr/bin/prlimit " + limit + " \"$0\"";
  opt.argv = {"/bin/bash", "-c", script, kProgram};
  opt.cwd = kExamples;
  opt.err = Stream::Capture;  // the program's own messages go to the terminal
  PtySession s(opt);
  auto ended = [&] { return s.find_text("Runtime error") || s.find_text("NOT FOUND") || s.exited(); };
  EXPECT_TRUE(s.wait_until([&] { return ended() || s.find_text("ESC - EXIT!"); }, kWaitMs)) << s.screen_text();
  bool at_start = true;
  if (!ended()) {
    at_start = false;
    EXPECT_TRUE(s.wait_idle(kWaitMs));
    s.send("\r");
    EXPECT_TRUE(s.wait_for_text("(y/N)", kWaitMs)) << s.screen_text();
    s.send("y");
    EXPECT_TRUE(s.wait_until([&] { return ended() || s.find_text("Last changed"); }, kWaitMs)) << s.screen_text();
    if (!ended()) {
      s.send("\x1b");
      EXPECT_TRUE(s.wait_idle(kWaitMs));
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(kWaitMs), 0);
      return Outcome::Viewer;
    }
  }
  const int status = s.wait_exit(kWaitMs);
  EXPECT_FALSE(s.find_text("NOT FOUND")) << "limit " << n << "\n" << s.screen_text();
  if (s.captured_stderr().find("invalid vptr") != std::string::npos) return Outcome::SanitizerStop;
  // Before the program has its terminal (the dynamic loader, the open of
  // the terminal) nothing can be shown.
  if (at_start && status != 4 && !s.find_text("Runtime error")) return Outcome::NoStart;
  EXPECT_EQ(status, 4) << "limit " << n << "\n" << s.screen_text();
  EXPECT_TRUE(s.find_text("Runtime error 4")) << "limit " << n << "\n" << s.screen_text();
  return at_start ? Outcome::ErrorAtStart : Outcome::ErrorAtLookup;
}

// As the limit grows from 3, the program runs out of descriptors at start
// (FIDONET.NA) or at the lookup (the directory search or the EList; the
// terminal layer's wake-up pipe, which it can do without, shifts the two),
// until it has enough. How many it needs for its own use depends on the
// build (a sanitizer's runtime takes some): each stage is looked for.
TEST(DescriptorLimit, AFileThatIsThereIsRuntimeError4NeverNotFound) {
  if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/bin/bash")) GTEST_SKIP() << "needs prlimit and bash";
  std::vector<Outcome> seen;
  for (int n = 3; n <= 24; ++n) {
    SCOPED_TRACE("limit " + std::to_string(n));
    seen.push_back(run_with_descriptors(n));
    if (seen.back() == Outcome::Viewer) break;
  }
  std::string stages;
  for (const Outcome o : seen) stages += std::to_string(static_cast<int>(o));
  if (stages.find('4') != std::string::npos && stages.find_first_of("12") == std::string::npos)
    GTEST_SKIP() << "UndefinedBehaviorSanitizer's vptr check needs a descriptor of its own and stops the program "
                    "where it runs out (LimitLoweredWhileRunning covers the lookup); outcome from limit 3 on: "
                 << stages;
  if (qv::test::emulator() != nullptr && stages.find_first_of("12") == std::string::npos)
    GTEST_SKIP() << qv::test::emulator() << " needs more descriptors while the program starts than afterwards "
                    "(LimitLoweredWhileRunning covers the lookup); outcome from limit 3 on: "
                 << stages;
  for (const Outcome o : {Outcome::ErrorAtStart, Outcome::ErrorAtLookup, Outcome::Viewer})
    EXPECT_NE(std::find(seen.begin(), seen.end(), o), seen.end())
        << "stage " << static_cast<int>(o) << " never seen; from limit 3 on: " << stages;
}

// The n-th (from 0) descriptor number that is free in a process: the one
// its (n+1)-th new descriptor would get.
int free_fd(pid_t pid, int n) {
  std::vector<int> used;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    used.push_back(std::stoi(e.path().filename().string()));
  for (int fd = 0;; ++fd)
    if (std::find(used.begin(), used.end(), fd) == used.end() && n-- == 0) return fd;
}

// The limit lowered on the running program, in the menu, so that `spare`
// descriptors are left: none, and ENTER cannot open FIDONET.NA again; one,
// and Y cannot search the directory for the EList; two, and the lookup
// works. Whatever the build needed while it started, and whatever the test
// runner left open. Where a read cannot be asked not to wait (qemu-user has
// no preadv2), each file is read by a thread beside the program from its
// first block, whose socket pair takes two descriptors more: there the
// stages come in the same order, each a few descriptors later.
TEST(DescriptorLimit, LimitLoweredWhileRunning) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
  struct Case {
    int spare;
    Outcome outcome;
  };
  std::vector<Case> cases = {{0, Outcome::ErrorAtStart}, {1, Outcome::ErrorAtLookup}, {2, Outcome::Viewer}};
  const bool reader_threads = qv::test::emulator() != nullptr;
  if (reader_threads) {
    cases.clear();
    for (int spare = 0; spare <= 8; ++spare) cases.push_back({spare, Outcome::NoStart});  // outcome: found below
  }
  Outcome last = Outcome::ErrorAtStart;
  std::vector<Outcome> seen;
  for (const Case c : cases) {
    SCOPED_TRACE("spare " + std::to_string(c.spare));
    PtySession s(program_in(kExamples));
    ASSERT_TRUE(s.wait_for_text("ESC - EXIT!", kWaitMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_idle(kWaitMs));
    // A limit below descriptors already open is allowed: they stay, and a
    // new one must be numbered below the limit.
    const int limit = free_fd(s.pid(), c.spare);
    const std::string cmd = "/usr/bin/prlimit --pid " + std::to_string(s.pid()) + " --nofile=" + std::to_string(limit) +
                            ":" + std::to_string(limit);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    s.send("\r");
    auto ended = [&] { return s.find_text("Runtime error") || s.find_text("NOT FOUND") || s.exited(); };
    ASSERT_TRUE(s.wait_until([&] { return ended() || s.find_text("(y/N)"); }, kWaitMs)) << s.screen_text();
    Outcome got = Outcome::ErrorAtStart;
    if (!ended()) {
      ASSERT_TRUE(s.wait_idle(kWaitMs));
      s.send("y");
      ASSERT_TRUE(s.wait_until([&] { return ended() || s.find_text("Last changed"); }, kWaitMs)) << s.screen_text();
      got = ended() ? Outcome::ErrorAtLookup : Outcome::Viewer;
    }
    if (reader_threads) {
      EXPECT_GE(static_cast<int>(got), static_cast<int>(last)) << "fewer descriptors got further\n" << s.screen_text();
      last = got;
      seen.push_back(got);
    } else {
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome)) << s.screen_text();
    }
    EXPECT_FALSE(s.find_text("NOT FOUND")) << s.screen_text();
    if (got == Outcome::Viewer) {
      s.send("\x1b");
      ASSERT_TRUE(s.wait_idle(kWaitMs));
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(kWaitMs), 0);
    } else {
      EXPECT_TRUE(s.find_text("Runtime error 4")) << s.screen_text();
      EXPECT_EQ(s.wait_exit(kWaitMs), 4);
    }
    expect_terminal_restored(s);
  }
  if (reader_threads) {
    for (const Outcome o : {Outcome::ErrorAtStart, Outcome::ErrorAtLookup, Outcome::Viewer})
      EXPECT_NE(std::find(seen.begin(), seen.end(), o), seen.end()) << "stage " << static_cast<int>(o) << " never seen";
  }
}

}  // namespace
}  // namespace qv::e2e
