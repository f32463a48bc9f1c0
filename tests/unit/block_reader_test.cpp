// The read-ahead thread against a source whose reads wait until the test
// lets them go: blocks in order, the end, Ctrl-Z and errors as the reads
// gave them, waits that end on time, and a stop that never waits for a read.
#include "platform/block_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/program_stop.h"
#include "platform/text_file.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a gated source and its test share; it outlives the reader when a
// stop leaves the thread behind.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  std::string data;
  std::size_t pos = 0;
  std::size_t chunk = BlockReader::kBlockSize;  // at most this much a read
  std::size_t first_chunk = BlockReader::kBlockSize;  // and this much the first
  int fail_at = -1;                             // the read (0-based) that fails with EIO
  int open_reads = 1 << 30;                     // reads allowed to proceed
  int started = 0;
  int finished = 0;
  int closes = 0;
  int close_error = 0;

  void allow(int n) {
    std::lock_guard l(m);
    open_reads = n;
    cv.notify_all();
  }
  template <typename Pred>
  bool wait_for(Pred p, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, p);
  }
};

class GatedSource final : public BlockSource {
 public:
  explicit GatedSource(std::shared_ptr<Gate> g) : g_(std::move(g)) {}
  long read(char* dst, std::size_t n) override {
    std::unique_lock l(g_->m);
    const int k = g_->started++;
    g_->cv.notify_all();
    g_->cv.wait(l, [&] { return k < g_->open_reads; });
    long got;
    if (k == g_->fail_at) {
      got = -EIO;
    } else {
      const std::size_t take = std::min({n, k == 0 ? g_->first_chunk : g_->chunk, g_->data.size() - g_->pos});
      std::memcpy(dst, g_->data.data() + g_->pos, take);
      g_->pos += take;
      got = static_cast<long>(take);
    }
    ++g_->finished;
    g_->cv.notify_all();
    return got;
  }
  int close() override {
    std::lock_guard l(g_->m);
    ++g_->closes;
    g_->cv.notify_all();
    return g_->close_error;
  }

 private:
  std::shared_ptr<Gate> g_;
};

std::shared_ptr<Gate> gate_with(std::string data) {
  auto g = std::make_shared<Gate>();
  g->data = std::move(data);
  return g;
}

// Every block until the last, as the owner takes them.
struct Taken {
  std::string text;
  int blocks = 0;
  int error = 0;
};
Taken take_all(BlockReader& r) {
  Taken t;
  for (;;) {
    if (!r.wait(5000ms)) {
      ADD_FAILURE() << "no block came";
      return t;
    }
    const BlockReader::Block b = r.take();
    t.text.append(b.data, b.size);
    ++t.blocks;
    if (b.last) {
      t.error = b.error;
      return t;
    }
  }
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 23);
  return s;
}

TEST(BlockReader, GivesTheFileInOrderUpToItsEndACtrlZOrAnError) {
  const std::size_t kB = BlockReader::kBlockSize;
  const std::string big = pattern(5 * kB + 123);
  const struct {
    const char* name;
    std::string data;
    std::size_t chunk;
    int fail_at;
    std::string text;
    int error;
  } cases[] = {
      {"empty", "", kB, -1, "", 0},
      {"many blocks, one more than the ring", big, kB, -1, big, 0},
      {"short reads", big, 1000, -1, big, 0},
      {"ctrl_z ends the text", big.substr(0, kB + 10) + "\x1a" + big, kB, -1, big.substr(0, kB + 10), 0},
      {"ctrl_z first in a block", big.substr(0, kB) + "\x1a" + "rest", kB, -1, big.substr(0, kB), 0},
      {"error after two blocks", big, kB, 2, big.substr(0, 2 * kB), EIO},
      {"error at once", big, kB, 0, "", EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = gate_with(c.data);
    g->chunk = c.chunk;
    g->fail_at = c.fail_at;
    BlockReader r(std::make_unique<GatedSource>(g));
    const Taken t = take_all(r);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(r.stop(), 0);
    EXPECT_EQ(g->closes, 1);
  }
}

TEST(BlockReader, ReadsAtMostTheRingAhead) {
  auto g = gate_with(pattern(20 * BlockReader::kBlockSize));
  BlockReader r(std::make_unique<GatedSource>(g));
  ASSERT_TRUE(g->wait_for([&] { return g->finished == static_cast<int>(BlockReader::kBlocks); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g->started, static_cast<int>(BlockReader::kBlocks)) << "no read before a block is handed back";
  // Taking a block hands back the one taken before it: then one more read.
  ASSERT_TRUE(r.wait(0ms));
  (void)r.take();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g->started, static_cast<int>(BlockReader::kBlocks));
  ASSERT_TRUE(r.wait(0ms));
  (void)r.take();
  EXPECT_TRUE(g->wait_for([&] { return g->started == static_cast<int>(BlockReader::kBlocks) + 1; }));
}

TEST(BlockReader, WaitEndsOnTimeWhileAReadHangs) {
  auto g = gate_with(pattern(3 * BlockReader::kBlockSize));
  g->open_reads = 1;
  BlockReader r(std::make_unique<GatedSource>(g));
  ASSERT_TRUE(r.wait(5000ms));
  (void)r.take();
  ASSERT_TRUE(g->wait_for([&] { return g->started == 2; }));
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    EXPECT_FALSE(r.wait(30ms));
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 25ms);
    EXPECT_LT(took, 500ms);
  }
  g->allow(1 << 30);
  EXPECT_TRUE(r.wait(5000ms)) << "the block wakes the waiting owner";
}

TEST(BlockReader, StopNeverWaitsForAReadInFlight) {
  auto g = gate_with(pattern(3 * BlockReader::kBlockSize));
  g->open_reads = 0;
  g->close_error = EIO;  // not reported: nobody is left to tell
  {
    BlockReader r(std::make_unique<GatedSource>(g));
    ASSERT_TRUE(g->wait_for([&] { return g->started == 1; }));
    const auto t0 = Clock::now();
    EXPECT_EQ(r.stop(), 0);
    EXPECT_LT(Clock::now() - t0, 200ms);
  }
  EXPECT_EQ(g->closes, 0) << "the source is not closed under a read";
  g->allow(1 << 30);
  EXPECT_TRUE(g->wait_for([&] { return g->closes == 1; })) << "the thread closes it when the read returns";
  EXPECT_EQ(g->started, 1) << "and reads no more";
}

TEST(BlockReader, StopBetweenReadsClosesAtOnceAndTellsTheCloseError) {
  auto g = gate_with(pattern(10 * BlockReader::kBlockSize));
  g->close_error = EIO;
  BlockReader r(std::make_unique<GatedSource>(g));
  ASSERT_TRUE(g->wait_for([&] { return g->finished == static_cast<int>(BlockReader::kBlocks); }));
  EXPECT_EQ(r.stop(), EIO);
  EXPECT_EQ(g->closes, 1);
  EXPECT_EQ(r.stop(), 0) << "a second stop does nothing";
}

// The text reader over a hanging source: the hook keeps its turns while the
// read hangs, and wait_for_text answers on time.
TEST(TextFileOnASlowSource, HookRunsEveryTurnWhileABlockIsAwaited) {
  auto g = gate_with("first\r\n" + std::string(BlockReader::kBlockSize, 'x') + "\r\nlast\r\n");
  g->first_chunk = 7;  // the first block is just "first\r\n"
  g->open_reads = 1;
  TextFile f;
  f.open(std::make_unique<GatedSource>(g));
  int turns = 0;
  f.set_block_hook([&] {
    if (++turns == 6) g->allow(1 << 30);
  });
  EXPECT_EQ(f.read_line_view(255), "first");
  EXPECT_FALSE(f.wait_for_text(10ms)) << "the second read hangs";
  const auto t0 = Clock::now();
  EXPECT_EQ(f.read_line_view(3), "xxx");
  const auto took = Clock::now() - t0;
  EXPECT_GE(turns, 6);
  EXPECT_GE(took, 4 * TextFile::kTurn);
  EXPECT_TRUE(f.wait_for_text(5000ms));
  EXPECT_EQ(f.read_line_view(255), "last");
  EXPECT_FALSE(f.fetch_next_line());
  f.close();
}

TEST(TextFileOnASlowSource, ReadErrorFromTheThreadIsTheRuntimeError) {
  auto g = gate_with(std::string(3 * BlockReader::kBlockSize, 'y'));
  g->fail_at = 1;
  TextFile f;
  f.open(std::make_unique<GatedSource>(g));
  int status = -1;
  try {
    (void)f.read_line_view(255);
  } catch (const ProgramStop& e) {
    EXPECT_TRUE(e.runtime_error);
    status = e.status;
  }
  EXPECT_EQ(status, 100);
}

}  // namespace
}  // namespace qv
