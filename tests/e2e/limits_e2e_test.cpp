// Resource limits end to end: with only a few file descriptors allowed
// (prlimit before the program starts), a file that is there but cannot be
// opened for lack of descriptors is run-time error 4 wherever it happens,
// never "NOT FOUND!".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_common.h"
#include "pty_harness.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 15000;

enum class Outcome { ErrorAtStart, ErrorAtLookup, Viewer };

// Runs the sample files under a limit of n descriptors: start, ENTER, Y.
// The program starts with the terminal's three descriptors only: whatever
// else the test runner left open is closed first.
Outcome run_with_descriptors(int n) {
  SpawnOptions opt;
  const std::string limit = "--nofile=" + std::to_string(n) + ":" + std::to_string(n);
  const std::string script =
      "for f in /proc/self/fd/*; do n=${f##*/}; if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\"; fi; done "
      "2>/dev/null; exec /usr/bin/prlimit " + limit + " \"$0\"";
  opt.argv = {"/bin/bash", "-c", script, kProgram};
  opt.cwd = kExamples;
  PtySession s(opt);
  auto ended = [&] { return s.find_text("Runtime error") || s.find_text("NOT FOUND") || s.exited(); };
  EXPECT_TRUE(s.wait_until([&] { return ended() || s.find_text("ESC - EXIT!"); }, kWaitMs)) << s.screen_text();
  bool at_start = true;
  if (!ended()) {
    at_start = false;
    EXPECT_TRUE(s.settle(100, kWaitMs));
    s.send("\r");
    EXPECT_TRUE(s.wait_for_text("(y/N)", kWaitMs)) << s.screen_text();
    s.send("y");
    EXPECT_TRUE(s.wait_until([&] { return ended() || s.find_text("Last changed"); }, kWaitMs)) << s.screen_text();
    if (!ended()) {
      s.send("\x1b");
      EXPECT_TRUE(s.settle(100, kWaitMs));
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(kWaitMs), 0);
      return Outcome::Viewer;
    }
  }
  EXPECT_EQ(s.wait_exit(kWaitMs), 4) << "limit " << n << "\n" << s.screen_text();
  EXPECT_FALSE(s.find_text("NOT FOUND")) << "limit " << n << "\n" << s.screen_text();
  EXPECT_TRUE(s.find_text("Runtime error 4")) << "limit " << n << "\n" << s.screen_text();
  return at_start ? Outcome::ErrorAtStart : Outcome::ErrorAtLookup;
}

// Between 4 and 7 descriptors the program runs out at start (FIDONET.NA) or
// at the lookup (the directory search or the EList): each way is tried.
TEST(DescriptorLimit, AFileThatIsThereIsRuntimeError4NeverNotFound) {
  if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/bin/bash")) GTEST_SKIP() << "needs prlimit and bash";
  bool at_start = false;
  bool at_lookup = false;
  for (int n = 4; n <= 7; ++n) {
    SCOPED_TRACE("limit " + std::to_string(n));
    const Outcome o = run_with_descriptors(n);
    at_start = at_start || o == Outcome::ErrorAtStart;
    at_lookup = at_lookup || o == Outcome::ErrorAtLookup;
  }
  EXPECT_TRUE(at_start) << "no limit ran out of descriptors at start";
  EXPECT_TRUE(at_lookup) << "no limit ran out of descriptors at the lookup";
  // With descriptors enough, the lookup works under the same limit tool.
  EXPECT_EQ(run_with_descriptors(16), Outcome::Viewer);
}

}  // namespace
}  // namespace qv::e2e
