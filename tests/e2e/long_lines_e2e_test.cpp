// Lines of any length end to end: files with a line of 3 GiB (sparse files,
// NUL bytes in a hole) in every reading loop, and files over 4 GiB. The program must show its
// screens while it reads, abort the scan on ESC and end on Ctrl-C long
// before such a line is read through. What the program has read is taken
// from its file offset (/proc/PID/fdinfo), so the tests hold on a slow or
// busy machine: they look at events, not at the clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/platform.h"
#include "support/program_session.h"
#include "pty_harness.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kGap = 3LL << 30;  // 3 GiB of NUL bytes
// Generous bounds: the sanitizer build is slow; a hang runs into them.
constexpr int kWaitMs = 60000;

// head, then gap NUL bytes (a hole: nothing is written), then tail.
void sparse_file(const std::string& path, const std::string& head, std::int64_t gap, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  const auto at = static_cast<off_t>(head.size() + static_cast<std::uint64_t>(gap));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

std::string header_line(const std::string& tag) {
  std::string h = tag + "The long line test echo";
  h.resize(78, ' ');
  return h + "Zone 1-4";
}

// The offset of the program's descriptor for the file, or nothing while it
// has the file closed.
std::optional<std::int64_t> file_offset(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string want = fs::canonical(path).string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec).string() != want) continue;
    std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value)
      if (key == "pos:") return std::stoll(value);
  }
  return std::nullopt;
}

// Follows the program's offset in a file while the file is open.
struct OffsetWatch {
  pid_t pid;
  std::string path;
  std::int64_t last = -1;  // the last offset seen while the file was open
  bool open_now = false;
  void sample() {
    const auto off = file_offset(pid, path);
    open_now = off.has_value();
    if (off) last = *off;
  }
};

class LongLines : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string na() const { return dir.at("FIDONET.NA"); }
  std::string elist() const { return dir.at("ELIST001.TXT"); }
  static constexpr std::int64_t kHalf = kGap / 2;

  std::unique_ptr<PtySession> start() {
    SpawnOptions opt;
    opt.argv = {kProgram};
    opt.cwd = dir.path();
    return std::make_unique<PtySession>(opt);
  }
  // Start-up to the menu, ENTER on the first tag, Y: the lookup begins.
  void to_lookup(PtySession& s) {
    ASSERT_TRUE(s.wait_for_text("ESC - EXIT!", kWaitMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_idle(kWaitMs));
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("(y/N)", kWaitMs)) << s.screen_text();
    s.send("y");
  }
  // Waits until the program has read more than bytes of the watched file.
  static bool reads_past(PtySession& s, OffsetWatch& w, std::int64_t bytes) {
    return s.wait_until(
        [&] {
          w.sample();
          return w.last > bytes;
        },
        kWaitMs);
  }
  // Ctrl-C: the program closes the file long before its end and exits 255.
  static void ctrl_c_ends_it(PtySession& s, OffsetWatch& w) {
    s.send("\x03");
    ASSERT_TRUE(s.wait_until(
        [&] {
          w.sample();
          return !w.open_now;
        },
        kWaitMs));
    EXPECT_LT(w.last, kGap * 3 / 4);
    EXPECT_EQ(s.wait_exit(kWaitMs), 255);
  }
};

// The scan of an EList whose second line is 3 GiB long: the scan window and
// its spinner show while the line is being read, and ESC aborts long
// before it is read through.
TEST_F(LongLines, ScanShowsItsWindowAtOnceAndEscAborts) {
  if (!test::has_proc()) GTEST_SKIP() << "follows the program's file offset in /proc/PID/fdinfo";
  sparse_file(na(), "LONGTAG The long line test echo\r\n", 0, "");
  sparse_file(elist(), "x\r\n", kGap, "\r\n" + header_line("LONGTAG ") + "\r\nentry\r\nLast changed: today\r\n");
  auto s = start();
  to_lookup(*s);
  OffsetWatch w{s->pid(), elist()};
  ASSERT_TRUE(s->wait_for_text("Scanning EList", kWaitMs)) << s->screen_text();
  w.sample();
  ASSERT_TRUE(w.open_now);
  EXPECT_LT(w.last, kHalf) << "the scan window came only after half the file was read";
  // Line 1 was read: the spinner stands at 1 while line 2 is read.
  const auto at = s->find_text("Scanning EList");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(s->cell(at->row, at->col + 16).text, "\\");

  s->send("\x1b");
  ASSERT_TRUE(s->wait_until(
      [&] {
        w.sample();
        return !w.open_now && !s->find_text("Scanning EList");
      },
      kWaitMs))
      << s->screen_text();
  EXPECT_LT(w.last, kGap * 3 / 4) << "ESC came after most of the line was read";
  // The information window closes after the lookup: the menu, no notice.
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  EXPECT_FALSE(s->find_text("(y/N)")) << s->screen_text();
  EXPECT_FALSE(s->find_text("No EList info found")) << s->screen_text();
  EXPECT_TRUE(s->find_text("ESC - EXIT!")) << s->screen_text();
  s->send("\x1b");
  EXPECT_EQ(s->wait_exit(kWaitMs), 0);
}

// The same file scanned to its end finds the entry behind the long line.
TEST_F(LongLines, ScanFindsTheEntryBehindTheLongLine) {
  sparse_file(na(), "LONGTAG The long line test echo\r\n", 0, "");
  sparse_file(elist(), "x\r\n", kGap, "\r\n" + header_line("LONGTAG ") + "\r\nentry\r\nLast changed: today\r\n");
  auto s = start();
  to_lookup(*s);
  ASSERT_TRUE(s->wait_for_text("Last changed: today", kWaitMs * 2)) << s->screen_text();
  s->send("\x1b");  // closes the viewer, and the information window with it
  ASSERT_TRUE(s->wait_until([&] { return !s->find_text("Last changed: today"); }, kWaitMs));
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send("\x1b");
  EXPECT_EQ(s->wait_exit(kWaitMs), 0);
}

// Ctrl-C while the entry's lines are captured, its second line 3 GiB long.
TEST_F(LongLines, CtrlCEndsTheCapture) {
  if (!test::has_proc()) GTEST_SKIP() << "follows the program's file offset in /proc/PID/fdinfo";
  sparse_file(na(), "LONGTAG The long line test echo\r\n", 0, "");
  sparse_file(elist(), header_line("LONGTAG ") + "\r\nfirst\r\n", kGap, "\r\nLast changed: today\r\n");
  auto s = start();
  to_lookup(*s);
  OffsetWatch w{s->pid(), elist()};
  // Past the header's block: the capture is reading the long line.
  ASSERT_TRUE(reads_past(*s, w, 1 << 20));
  ctrl_c_ends_it(*s, w);
  EXPECT_TRUE(s->find_text("^C")) << s->screen_text();
}

// FIDONET.NA with a 3 GiB line: the loading message shows while it is read,
// and Ctrl-C ends the load.
TEST_F(LongLines, LoadShowsItsMessageAndCtrlCEndsIt) {
  if (!test::has_proc()) GTEST_SKIP() << "follows the program's file offset in /proc/PID/fdinfo";
  sparse_file(na(), "AAA first\r\n", kGap, "\r\nBBB last\r\n");
  auto s = start();
  OffsetWatch w{s->pid(), na()};
  ASSERT_TRUE(s->wait_for_text("Reading FIDONET.NA into memory", kWaitMs)) << s->screen_text();
  w.sample();
  ASSERT_TRUE(w.open_now);
  EXPECT_LT(w.last, kHalf) << "the message came only after half the file was read";
  ctrl_c_ends_it(*s, w);
  EXPECT_TRUE(s->find_text("^C")) << s->screen_text();
}

// ENTER on the tag behind the 3 GiB line reads the file again up to it:
// Ctrl-C ends that too.
TEST_F(LongLines, CtrlCEndsTheInformationWindowsReread) {
  if (!test::has_proc()) GTEST_SKIP() << "follows the program's file offset in /proc/PID/fdinfo";
  sparse_file(na(), "AAA first\r\n", kGap, "\r\nBBB last\r\n");
  auto s = start();
  ASSERT_TRUE(s->wait_for_text("ESC - EXIT!", kWaitMs * 2)) << s->screen_text();
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send(kEnd);
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send("\r");
  OffsetWatch w{s->pid(), na()};
  ASSERT_TRUE(reads_past(*s, w, 1 << 20));
  ctrl_c_ends_it(*s, w);
}

// Files over 4 GiB, whose lines past the 4 GiB mark need 64-bit file
// offsets (on a 32-bit system: large-file support): a tag there loads into
// the menu, and an EList entry there is found.
TEST_F(LongLines, ListAndEntryPastFourGiB) {
  constexpr std::int64_t kPast4G = (4LL << 30) + (1 << 20);
  sparse_file(na(), "AAA first\r\n", kPast4G, "\r\nBEYOND.4G The echo past 4 GiB\r\n");
  sparse_file(elist(), "x\r\n", kPast4G, "\r\n" + header_line("AAA ") + "\r\nfar entry\r\nLast changed: today\r\n");
  for (const std::string& f : {na(), elist()}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    ASSERT_GT(static_cast<std::int64_t>(st.st_size), kPast4G);
    if (static_cast<std::int64_t>(st.st_blocks) * 512 > kPast4G / 2)
      GTEST_SKIP() << "the file system under " << dir.path() << " keeps no sparse files";
  }
  auto s = start();
  ASSERT_TRUE(s->wait_for_text("ESC - EXIT!", kWaitMs * 2)) << s->screen_text();
  // The footer comes before the menu's window, which opens in steps.
  EXPECT_TRUE(s->wait_for_text("BEYOND.4G", kWaitMs)) << s->screen_text();
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send(kHome);
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send("\r");
  ASSERT_TRUE(s->wait_for_text("(y/N)", kWaitMs)) << s->screen_text();
  s->send("y");
  ASSERT_TRUE(s->wait_for_text("far entry", kWaitMs * 2)) << s->screen_text();
  EXPECT_TRUE(s->find_text("Last changed: today")) << s->screen_text();
  s->send("\x1b");
  ASSERT_TRUE(s->wait_until([&] { return !s->find_text("far entry"); }, kWaitMs));
  ASSERT_TRUE(s->wait_idle(kWaitMs));
  s->send("\x1b");
  EXPECT_EQ(s->wait_exit(kWaitMs), 0);
}

}  // namespace
}  // namespace qv::e2e
