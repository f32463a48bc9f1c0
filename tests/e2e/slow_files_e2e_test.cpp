// Files on a slow file system (a FUSE mount whose reads wait, as on a
// network share): the program answers ESC, Ctrl-C and a terminating signal
// at once whatever a read costs, and reads the lists right, only slower.
// Where FUSE cannot be mounted the tests are skipped with the reason.
//
// The kernel does not let a process end while one of its threads waits for
// a FUSE read that the file system has taken on, not even for SIGKILL: the
// program must end without waiting for such a read (its reader for such a
// file is a child process, which is left to end when its read returns).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "pty_harness.h"
#include "support/program_session.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How soon the program must answer, measured from the key or signal to the
// screen or the end that shows it: the program's own bound is a tenth of a
// second; the rest is room for the sanitizer build, the lone ESC's wait and
// a busy machine. A blocking read of kSlowReadMs could not meet it.
constexpr int kAnswerMs = 600;
constexpr int kSlowReadMs = 4000;
constexpr int kStepMs = 10000;

// The sample lists, seen through a mount whose reads of the files whose
// names begin with `slow_prefix` each wait delay_ms.
class SlowMount {
 public:
  SlowMount(const std::string& slow_prefix, int delay_ms) {
    std::filesystem::copy_file(kExamples + "/FIDONET.NA", backing_.path() + "/FIDONET.NA");
    std::filesystem::copy_file(kExamples + "/ELIST612.TXT", backing_.path() + "/ELIST612.TXT");
#ifndef QV_SLOW_FS_PATH
    (void)slow_prefix;
    (void)delay_ms;
    why_not_ = "built without libfuse3 (Debian: libfuse3-dev, fuse3)";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "no usable /dev/fuse on this machine";
      return;
    }
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      const std::string delay = std::to_string(delay_ms);
      ::execl(QV_SLOW_FS_PATH, QV_SLOW_FS_PATH, backing_.path().c_str(), mount_.path().c_str(),
              slow_prefix.c_str(), delay.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // "mounted" comes once the kernel has the mount; a failure ends the daemon.
    std::string said;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (said.find("mounted") == std::string::npos && Clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
      }
    }
    said_ = said;
    out_ = out[0];
    struct stat in_mount {};
    struct stat below {};
    const bool mounted = said.find("mounted") != std::string::npos &&
                         ::stat((mount_.path() + "/FIDONET.NA").c_str(), &in_mount) == 0 &&
                         ::stat(backing_.path().c_str(), &below) == 0 && in_mount.st_dev != below.st_dev;
    if (!mounted) {
      std::string complaint;
      pollfd p{err[0], POLLIN, 0};
      char buf[512];
      ssize_t n = 0;
      if (::poll(&p, 1, 500) > 0 && (n = ::read(err[0], buf, sizeof buf)) > 0)
        complaint.assign(buf, static_cast<std::size_t>(n));
      while (!complaint.empty() && complaint.back() == '\n') complaint.pop_back();
      why_not_ = "FUSE mount not permitted here" + (complaint.empty() ? std::string() : ": " + complaint);
    } else {
      mounted_ = true;
    }
    ::close(err[0]);
#endif
  }
  ~SlowMount() {
    if (out_ >= 0) ::close(out_);
    if (mounted_ && ::umount2(mount_.path().c_str(), MNT_DETACH) != 0) {
      const std::string cmd = "fusermount3 -uz '" + mount_.path() + "' 2>/dev/null";
      (void)std::system(cmd.c_str());
    }
    if (daemon_ > 0) {
      // A read may still be waiting in it: the mount is gone, so end it.
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  // True once the file system has taken a read of a slow file (one more
  // than seen before), within timeout_ms.
  bool wait_for_slow_read(int timeout_ms) {
    const std::string word = "slow read\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::size_t at = said_.find(word, seen_);
      if (at != std::string::npos) {
        seen_ = at + word.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (out_ < 0 || left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Empty when mounted, else why not.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] const std::string& path() const { return mount_.path(); }

 private:
  test::TempDir backing_;
  test::TempDir mount_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  int out_ = -1;            // the file system's standard output
  std::string said_;        // what it has said so far
  std::size_t seen_ = 0;    // the part of it looked at
  std::string why_not_;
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

enum class Where { Loading, Scanning };
enum class Act { Esc, CtrlC, Sigterm };

struct SlowCase {
  const char* name;
  Where where;
  Act act;
};

class SlowRead : public ::testing::TestWithParam<SlowCase> {};

// The program is waiting for a read that takes kSlowReadMs: the loading
// line of FIDONET.NA, or the scan window over an EList read a block at a time.
TEST_P(SlowRead, AnswersAtOnce) {
  const SlowCase& c = GetParam();
  SlowMount mount(c.where == Where::Loading ? "FIDONET" : "ELIST", kSlowReadMs);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  PtySession s(program_in(mount.path()));
  if (c.where == Where::Loading) {
    ASSERT_TRUE(s.wait_for_text("Reading FIDONET.NA into memory", kStepMs)) << s.screen_text();
  } else {
    ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
    ASSERT_TRUE(ask_for_the_lookup(s));
    ASSERT_TRUE(s.wait_for_text("<ESC> to abort", kStepMs)) << s.screen_text();
  }
  ASSERT_TRUE(mount.wait_for_slow_read(kStepMs)) << "no read of the slow file began";
  const auto t0 = Clock::now();
  switch (c.act) {
    case Act::Esc: {
      s.send("\x1b");
      ASSERT_TRUE(s.wait_until([&] { return !s.find_text("<ESC> to abort"); }, kStepMs)) << s.screen_text();
      EXPECT_LT(ms_since(t0), kAnswerMs) << "ESC aborted the scan late";
      // Back in the menu, which answers keys as ever.
      EXPECT_FALSE(s.find_text("Would you like to view EList info")) << s.screen_text();
      EXPECT_FALSE(s.exited());
      const auto t1 = Clock::now();
      s.send(kAltX);
      EXPECT_EQ(s.wait_exit(kStepMs), 0);
      EXPECT_LT(ms_since(t1), kAnswerMs) << "the read left behind held the end back";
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
      if (c.act == Act::CtrlC && c.where == Where::Loading) {
        EXPECT_TRUE(s.find_text("^C")) << s.screen_text();
      }
      break;
    }
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    SlowFiles, SlowRead,
    ::testing::Values(SlowCase{"EscDuringTheScan", Where::Scanning, Act::Esc},
                      SlowCase{"CtrlCDuringTheScan", Where::Scanning, Act::CtrlC},
                      SlowCase{"SigtermDuringTheScan", Where::Scanning, Act::Sigterm},
                      SlowCase{"CtrlCWhileLoading", Where::Loading, Act::CtrlC},
                      SlowCase{"SigtermWhileLoading", Where::Loading, Act::Sigterm}),
    [](const auto& tp) { return std::string(tp.param.name); });

// With reads that take a while, both lists are read as from a fast disk: the
// whole menu, and the entry found in the EList.
TEST(SlowFiles, ListsReadAsFromAFastDisk) {
  SlowMount mount("", 30);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  PtySession s(program_in(mount.path()));
  ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
  ASSERT_TRUE(s.wait_for_text("ADA_LANG", kStepMs)) << s.screen_text();
  ASSERT_TRUE(ask_for_the_lookup(s));
  ASSERT_TRUE(s.wait_for_text("EList Information", kStepMs)) << s.screen_text();
  EXPECT_TRUE(s.find_text("Description : Chess games, problems and tournaments.")) << s.screen_text();
  s.send("\x1b");
  ASSERT_TRUE(s.wait_until([&] { return !s.find_text("EList Information"); }, kStepMs));
  ASSERT_TRUE(s.wait_idle(kStepMs));  // the menu drops keys typed while it draws
  s.send(kAltX);
  EXPECT_EQ(s.wait_exit(kStepMs), 0);
  expect_terminal_restored(s);
}

}  // namespace
}  // namespace qv::e2e
