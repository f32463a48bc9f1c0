// The read-ahead on Windows: a thread reads the file's blocks in order, and
// a share that holds a read or an open (the test's stand-in makes ReadFile,
// CreateFileW and the directory search wait) holds neither the owner's wait,
// nor its stop, nor the lookup's ESC.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "unit/screen_fixture.h"
#include "files/block_reader.h"
#include "files/os_file.h"
#include "files/text_file.h"
#include "os/win32/win_util.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using namespace test;  // NOLINT
using Clock = std::chrono::steady_clock;
using Runs = BlockReader::Runs;
constexpr std::size_t kB = BlockReader::kBlockSize;

// Holds the chosen calls for as long as it lives, then lets them go on (a
// held call returns within a few milliseconds), and waits a moment for the
// readers left in them to close their files.
class HeldCalls {
 public:
  HeldCalls(unsigned read_ms, unsigned open_ms) {
    win::slow_calls().read_ms = read_ms;
    win::slow_calls().open_ms = open_ms;
  }
  // Lets the held calls go, and waits until none is held any more.
  ~HeldCalls() {
    win::slow_calls().read_ms = 0;
    win::slow_calls().open_ms = 0;
    for (int i = 0; i < 2000 && win::slow_calls().holding.load() != 0; ++i) Sleep(1);
  }
  HeldCalls(const HeldCalls&) = delete;
  HeldCalls& operator=(const HeldCalls&) = delete;
};

constexpr unsigned kHeldMs = 5000;
// Far less than the hold, far more than a turn takes on a loaded machine.
constexpr auto kSoon = 2000ms;

// Blocks whose bytes say which block they are, past the ring's size, the
// last one short; with a Ctrl-Z, the text ends there.
TEST(Win32BlockReader, GivesTheFileInOrderUpToItsEndOrACtrlZ) {
  TempDir tmp;
  std::string text;
  for (int n = 0; n < 11; ++n) text += std::string(kB, static_cast<char>('a' + n));
  text += "tail";
  tmp.write("PLAIN.TXT", text);
  std::string cut = text;
  cut[6 * kB + 100] = '\x1a';
  tmp.write("CUT.TXT", cut);
  const DosDirectory dir(tmp.path());
  struct Case {
    const char* name;
    std::string expected;
  };
  for (const Case& c : {Case{"PLAIN.TXT", text}, Case{"CUT.TXT", text.substr(0, 6 * kB + 100)}}) {
    for (const Runs runs : {Runs::Thread, Runs::Process}) {
      SCOPED_TRACE(std::string(c.name) + (runs == Runs::Thread ? " thread" : " process"));
      BlockReader r(os_file::open_for_reading(dir.path(c.name)), runs);
      std::string got;
      for (;;) {
        ASSERT_TRUE(r.wait(10000ms));
        const BlockReader::Block b = r.take();
        EXPECT_EQ(b.error, 0);
        got.append(b.data, b.size);
        if (b.last) break;
      }
      EXPECT_EQ(got, c.expected);
      EXPECT_EQ(r.stop(), 0);
    }
  }
}

TEST(Win32SlowShare, AHeldReadHoldsNeitherTheWaitNorTheStop) {
  TempDir tmp;
  tmp.write("LIST.TXT", "line\r\n");
  const DosDirectory dir(tmp.path());
  const HeldCalls held(kHeldMs, 0);
  BlockReader r(os_file::open_for_reading(dir.path("LIST.TXT")), Runs::Thread);
  const auto t0 = Clock::now();
  EXPECT_FALSE(r.wait(TextFile::kTurn));
  EXPECT_FALSE(r.wait(TextFile::kTurn));
  r.stop();
  EXPECT_LT(Clock::now() - t0, kSoon);
}

// ESC under the scan window while the first read of the EList is held, and
// while its directory search is (the search and the open beside the screen,
// as for a directory on a share): the lookup ends at once, no window left.
TEST(Win32SlowShare, EscEndsTheLookupWhileACallIsHeld) {
  struct Case {
    const char* name;
    unsigned read_ms;
    unsigned open_ms;
  };
  for (const Case& c : {Case{"a read", kHeldMs, 0}, Case{"the search and open", 0, kHeldMs}}) {
    SCOPED_TRACE(c.name);
    ScreenWorld w;
    w.write_lines("ELIST001.TXT", {"ABC " + std::string(80, '.'), "entry", "LAST CHANGED"});
    w.dev.press_during_work(kEsc, 2);  // ESC while the call is held
    TextFile::open_every_file_aside = c.open_ms != 0;
    {
      const HeldCalls held(c.read_ms, c.open_ms);
      const auto t0 = Clock::now();
      lookup_elist(w.ctx, "ABC ");
      EXPECT_LT(Clock::now() - t0, kSoon);
      EXPECT_EQ(w.kit.open_count(), 0);
      EXPECT_EQ(w.ctx.entry.count, 0);
      EXPECT_EQ(w.dev.pending(), 0u);
    }
    TextFile::open_every_file_aside = false;
  }
}

// A directory on a share is searched beside the screen; a local one is not.
TEST(Win32SlowShare, OnlyASharesDirectoryMayStall) {
  TempDir tmp;
  EXPECT_FALSE(os_file::dir_may_stall(tmp.path()));
  EXPECT_FALSE(os_file::dir_may_stall("."));
  EXPECT_TRUE(os_file::dir_may_stall("\\\\server\\share\\lists"));
  EXPECT_TRUE(os_file::dir_may_stall("//server/share"));
  EXPECT_TRUE(os_file::dir_may_stall("\\\\?\\UNC\\server\\share"));
  EXPECT_FALSE(os_file::dir_may_stall("\\\\?\\C:\\Fido"));
}

}  // namespace
}  // namespace qv
