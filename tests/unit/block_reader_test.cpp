// The read-ahead beside the program, as a thread and as a child process,
// against a pipe that the test writes at its own pace (a slow file):
// blocks in order, the end, Ctrl-Z and read errors as the reads gave them,
// waits that end on time, and a stop that never waits for a read.
#include "files/block_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/program_stop.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "files/dos_directory.h"
#include "files/text_file.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Runs = BlockReader::Runs;
constexpr std::size_t kB = BlockReader::kBlockSize;

// A pipe: the reader gets its reading end, the test writes the other.
struct Pipe {
  int rd = -1;
  int wr = -1;
  Pipe() {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    rd = p[0];
    wr = p[1];
  }
  ~Pipe() { close_writer(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // False when the reader has closed its end (SIGPIPE is ignored in these tests).
  bool write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(wr, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_writer() {
    if (wr >= 0) ::close(wr);
    wr = -1;
  }
};

// Every block until the last, as the owner takes them.
struct Taken {
  std::string text;
  int error = 0;
  bool ended = false;
};
Taken take_all(BlockReader& r) {
  Taken t;
  while (r.wait(5000ms)) {
    const BlockReader::Block b = r.take();
    t.text.append(b.data, b.size);
    if (b.last) {
      t.error = b.error;
      t.ended = true;
      break;
    }
  }
  return t;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 23);
  return s;
}

const char* name_of(Runs runs) { return runs == Runs::Thread ? "thread" : "process"; }

// True once the descriptor is closed (by whichever side closes it).
bool closed_soon(int fd) {
  for (int i = 0; i < 500; ++i) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Waits until a thread of process pid sleeps in a read of a pipe, as the
// kernel names where a task waits; false when it does not say (then the
// caller cannot know) or on timeout.
bool in_pipe_read_soon(pid_t pid) {
  for (int i = 0; i < 2500; ++i) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream f(task.path() / "wchan");
      std::string where;
      if (f >> where && where.find("pipe_read") != std::string::npos) return true;
    }
    if (ec) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(BlockReader, GivesThePipeInOrderUpToItsEndOrACtrlZ) {
  // The writer may still write after a Ctrl-Z, when the reader has stopped.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string big = pattern(6 * kB + 123);  // more than the ring holds
  const struct {
    const char* name;
    std::string data;
    std::size_t piece;  // written a piece at a time
    std::string text;
  } cases[] = {
      {"empty", "", 1, ""},
      {"many blocks", big, kB, big},
      {"small pieces", big, 1000, big},
      {"ctrl_z ends the text", big.substr(0, kB + 10) + "\x1a" + big, kB, big.substr(0, kB + 10)},
      {"ctrl_z first in a read", big.substr(0, 5000) + "\x1a" + "rest", 5000, big.substr(0, 5000)},
  };
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on a " + name_of(runs));
      Pipe p;
      BlockReader r(p.rd, runs);
      std::thread writer([&] {
        for (std::size_t i = 0; i < c.data.size(); i += c.piece)
          if (!p.write_all(std::string_view(c.data).substr(i, c.piece))) break;
        p.close_writer();
      });
      const Taken t = take_all(r);
      EXPECT_TRUE(t.ended);
      EXPECT_EQ(t.text, c.text);
      EXPECT_EQ(t.error, 0);
      EXPECT_EQ(r.stop(), 0);
      EXPECT_TRUE(closed_soon(p.rd));
      writer.join();
    }
  }
}

#ifdef __linux__
// /proc/self/mem reads the memory at its offset: two readable blocks, then
// a page that is not mapped, where the read fails with EIO.
TEST(BlockReader, AFailedReadEndsWithItsError) {
  if (qv::test::emulator() != nullptr)
    GTEST_SKIP() << qv::test::emulator() << " reads /proc/self/mem as the host's memory: no read fails there";
  const long page = ::sysconf(_SC_PAGESIZE);
  void* m = ::mmap(nullptr, 2 * kB + static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  std::memset(m, 'm', 2 * kB);
  ASSERT_EQ(::munmap(static_cast<char*>(m) + 2 * kB, static_cast<std::size_t>(page)), 0);
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(m)), SEEK_SET),
              static_cast<off_t>(reinterpret_cast<std::uintptr_t>(m)));
    BlockReader r(fd, runs);
    const Taken t = take_all(r);
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.text, std::string(2 * kB, 'm'));
    EXPECT_EQ(t.error, EIO);
  }
  ::munmap(m, 2 * kB);
}
#endif

TEST(BlockReader, WaitEndsOnTimeWhileAReadHangs) {
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    Pipe p;
    BlockReader r(p.rd, runs);
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      EXPECT_FALSE(r.wait(30ms));
      const auto took = Clock::now() - t0;
      EXPECT_GE(took, 25ms);
      EXPECT_LT(took, 500ms);
    }
    std::thread late([&] {
      std::this_thread::sleep_for(50ms);
      p.write_all("late");
    });
    EXPECT_TRUE(r.wait(5000ms)) << "the block wakes the waiting owner";
    late.join();
    EXPECT_EQ(std::string(r.take().data, 4), "late");
  }
}

TEST(BlockReader, StopNeverWaitsForAReadInFlight) {
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    Pipe p;
    pid_t child = -1;
    {
      BlockReader r(p.rd, runs);
      child = r.child();
      const pid_t reading = runs == Runs::Thread ? ::getpid() : child;
      if (!in_pipe_read_soon(reading)) GTEST_SKIP() << "the system does not say where the reader waits";
      const auto t0 = Clock::now();
      EXPECT_EQ(r.stop(), 0);
      EXPECT_LT(Clock::now() - t0, 200ms);
    }
    if (runs == Runs::Thread) {
      // The thread still waits in its read; when it returns, it closes the
      // file and ends without reading more.
      EXPECT_EQ(::fcntl(p.rd, F_GETFD) == -1, false) << "not closed under the read";
      p.write_all("more");
      EXPECT_TRUE(closed_soon(p.rd));
    } else {
      // The child is killed; its read ends with it.
      EXPECT_TRUE(closed_soon(p.rd));
      int status = 0;
      const pid_t got = ::waitpid(child, &status, 0);
      EXPECT_TRUE(got == child || (got == -1 && errno == ECHILD)) << "reaped already, or now";
      if (got == child) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      }
    }
  }
}

TEST(BlockReader, AChildThatDiesIsAReadError) {
  Pipe p;
  BlockReader r(p.rd, Runs::Process);
  ASSERT_GT(r.child(), 0);
  ::kill(r.child(), SIGKILL);
  ASSERT_TRUE(r.wait(5000ms));
  const BlockReader::Block b = r.take();
  EXPECT_TRUE(b.last);
  EXPECT_EQ(b.error, EIO);
}

// The text reader over a pipe that hangs: the hook keeps its turns while
// the read hangs, wait_for_text answers on time, and lines come in order.
TEST(TextFileOnASlowFile, HookRunsEveryTurnWhileABlockIsAwaited) {
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    Pipe p;
    p.write_all("first\r\n");
    TextFile f;
    f.open(p.rd, runs);
    // Turns are counted from t0: a slow reader takes some before it (for
    // the first line), which are no part of the read that hangs.
    int turns = 0;
    int turns_before = -1;
    f.set_block_hook([&] {
      ++turns;
      if (turns_before >= 0 && turns - turns_before == 6) p.write_all(std::string(kB, 'x') + "\r\nlast\r\n");
    });
    EXPECT_EQ(f.read_line_view(255), "first");
    EXPECT_FALSE(f.wait_for_text(10ms)) << "the second read hangs";
    turns_before = turns;
    const auto t0 = Clock::now();
    EXPECT_EQ(f.read_line_view(3), "xxx");
    EXPECT_GE(turns - turns_before, 6);
    EXPECT_GE(Clock::now() - t0, 4 * TextFile::kTurn);
    p.close_writer();
    EXPECT_TRUE(f.wait_for_text(5000ms));
    EXPECT_EQ(f.read_line_view(255), "last");
    EXPECT_FALSE(f.fetch_next_line());
    f.close();
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A file in the page cache is read on the calling thread; a block not in
// the cache goes to the reader at the first read that would wait, and the
// reader reads the rest. Whether that is the first block or one in the
// middle, every line comes, in order.
TEST(TextFileHandOver, LinesComeInOrderAcrossIt) {
  std::string text;
  std::size_t count = 0;
  for (; text.size() < 100 * kB; ++count) text += "L" + std::to_string(count) + "." + std::string(count % 70, '.') + "\r\n";
  struct Case {
    const char* name;
    off_t evicted_from;  // -1: all of it in the page cache
  } cases[] = {{"in the page cache", -1}, {"not in the page cache", 0},
               {"its second half not in the page cache", static_cast<off_t>(text.size() / 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/qv-handover-XXXXXX";
    const int wfd = ::mkstemp(tmpl);
    ASSERT_GE(wfd, 0);
    ASSERT_EQ(::write(wfd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (c.evicted_from >= 0) {
      ::fsync(wfd);
      (void)::posix_fadvise(wfd, c.evicted_from, 0, POSIX_FADV_DONTNEED);
    }
    ::close(wfd);
    const std::string path(tmpl);
    const DosDirectory dir(path.substr(0, path.rfind('/')));
    TextFile f;
    f.open(dir, path.substr(path.rfind('/') + 1));
    std::size_t n = 0;
    bool in_order = true;
    EXPECT_TRUE(f.read_lines(255, [&](std::string_view line) {
      in_order = in_order && line.starts_with("L" + std::to_string(n) + ".");
      ++n;
      return true;
    }));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(n, count);
    f.close();
    ::unlink(tmpl);
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// True once pid is no process any more: it ended and was reaped.
bool reaped_soon(pid_t pid) {
  for (int i = 0; i < 2500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// A reader given an opener opens the file on its side, tells what it found,
// then reads it; a stop while the opener is held never waits for it, and a
// stopped child is reaped once it ends.
TEST(BlockReaderOpener, OpensOnItsSideThenReads) {
  char tmpl[] = "/tmp/qv-opener-XXXXXX";
  const int wfd = ::mkstemp(tmpl);
  ASSERT_GE(wfd, 0);
  const std::string text = pattern(2 * kB + 77);
  ASSERT_EQ(::write(wfd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(wfd);
  const std::string path(tmpl);
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    BlockReader r(
        [&](BlockReader::Opening& o) {
          o.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          o.name = "found";
          o.outcome = BlockReader::Opening::Outcome::Opened;
        },
        runs);
    ASSERT_TRUE(r.wait_opened(5000ms));
    EXPECT_EQ(r.opening().outcome, BlockReader::Opening::Outcome::Opened);
    EXPECT_EQ(r.opening().name.view(), "found");
    const Taken t = take_all(r);
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.text, text);
    const pid_t child = r.child();
    EXPECT_EQ(r.stop(), 0);
    if (child > 0) {
      EXPECT_TRUE(reaped_soon(child));
    }
  }
  ::unlink(tmpl);
}

TEST(BlockReaderOpener, AHeldOpenIsNeverWaitedFor) {
  for (const Runs runs : {Runs::Thread, Runs::Process}) {
    SCOPED_TRACE(name_of(runs));
    pid_t child = -1;
    {
      BlockReader r([](BlockReader::Opening&) { std::this_thread::sleep_for(1500ms); }, runs);
      child = r.child();
      for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        EXPECT_FALSE(r.wait_opened(30ms));
        EXPECT_GE(Clock::now() - t0, 25ms);
      }
      const auto t0 = Clock::now();
      EXPECT_EQ(r.stop(), 0);
      EXPECT_LT(Clock::now() - t0, 200ms);
    }
    if (child > 0) {
      EXPECT_TRUE(reaped_soon(child)) << "killed, it ends and is reaped";
    }
  }
}

// A child that stops in a read (a pipe nobody writes) is killed by the stop
// and reaped as it ends, with no later reader to start.
TEST(BlockReaderOpener, AStoppedChildIsReapedWhenItEnds) {
  Pipe p;
  BlockReader r(p.rd, Runs::Process);
  const pid_t child = r.child();
  EXPECT_FALSE(r.wait(20ms));
  EXPECT_EQ(r.stop(), 0);
  EXPECT_TRUE(reaped_soon(child));
}

// The search, the existence test and the open give the same answers, and
// the same lines, on this thread and in the reader's child.
TEST(TextFileOpenedAside, AnswersAsWhenOpenedHere) {
  const test::TempDir dir;
  dir.write("FIDONET.NA", "ADA_LANG Ada\r\nC_ECHO C\r\n");
  dir.write("ELIST612.TXT", "first\r\n");
  dir.write("ELIST613.TXT", "second\r\n");
  dir.mkdir("ADIR");
  dir.fifo("PIPE.NA");
  const DosDirectory d(dir.path());
  using Found = TextFile::Found;
  struct Case {
    const char* what;
    enum { Existing, FirstMatch, Open } way;
    Found found;  // Existing and FirstMatch
    int error;    // the run-time error, -1 for none
    std::string name;
    std::string line;
  } cases[] = {
      {"FIDONET.NA", Case::Existing, Found::Opened, -1, "FIDONET.NA", "ADA_LANG Ada"},
      {"fidonet.na", Case::Existing, Found::Opened, -1, "FIDONET.NA", "ADA_LANG Ada"},
      {"MISSING.NA", Case::Existing, Found::Missing, -1, "MISSING.NA", ""},
      {"ADIR", Case::Existing, Found::Missing, -1, "ADIR", ""},
      {"PIPE.NA", Case::Existing, Found::Missing, -1, "PIPE.NA", ""},
      {"ELIST???.txt", Case::FirstMatch, Found::Opened, -1, "ELIST612.TXT", "first"},
      {"NOLIST??.txt", Case::FirstMatch, Found::NoMatch, -1, "", ""},
      {"fidonet.na", Case::Open, Found::Opened, -1, "", "ADA_LANG Ada"},
      {"MISSING.NA", Case::Open, Found::Opened, rt::kFileNotFound, "", ""},
      {"NODIR/X.NA", Case::Open, Found::Opened, rt::kPathNotFound, "", ""},
      {"ADIR", Case::Open, Found::Opened, rt::kAccessDenied, "", ""},
      {"", Case::Open, Found::Opened, rt::kFileNotFound, "", ""},
  };
  for (const bool aside : {false, true}) {
    TextFile::open_every_file_aside = aside;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (aside ? " in the reader's child" : " here"));
      TextFile f;
      std::string name;
      Found found = Found::Opened;
      int error = -1;
      try {
        if (c.way == Case::Existing) found = f.open_existing(d, c.what);
        else if (c.way == Case::FirstMatch) found = f.open_first_match(d, c.what, name);
        else f.open(d, c.what);
      } catch (const ProgramStop& stop) {
        error = stop.status;
      }
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(found, c.found);
      if (c.way == Case::FirstMatch) {
        EXPECT_EQ(name, c.name);
      }
      EXPECT_EQ(f.is_open(), error < 0 && found == Found::Opened);
      if (f.is_open()) {
        EXPECT_EQ(f.read_line_view(255), c.line);
        f.close();
      }
    }
  }
  TextFile::open_every_file_aside = false;
}

}  // namespace
}  // namespace qv
