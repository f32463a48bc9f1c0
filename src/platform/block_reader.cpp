#include "platform/block_reader.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace qv {

// What the thread and the owner share. Block i of the file is held in
// slot i % kBlocks; `filled` and `freed` count blocks, so the thread may
// fill block n while n - freed < kBlocks. Each side sleeps only when it has
// to, and is woken only when it sleeps.
struct BlockReader::Shared {
  std::unique_ptr<BlockSource> source;
  std::array<std::unique_ptr<char[]>, kBlocks> data;
  std::array<Block, kBlocks> blocks;  // written by the thread before `filled` counts them
  std::atomic<std::size_t> filled{0};
  std::atomic<std::size_t> freed{0};

  std::mutex m;
  std::condition_variable to_owner;
  std::condition_variable to_thread;
  // Under m:
  bool owner_waiting = false;
  bool thread_waiting = false;
  bool stopping = false;
  bool reading = false;  // a read is in flight: only the thread may close
  bool closed = false;
};

namespace {

// The thread is started with every signal blocked, and keeps them so.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

BlockReader::BlockReader(std::unique_ptr<BlockSource> source) : shared_(std::make_shared<Shared>()) {
  shared_->source = std::move(source);
  for (auto& d : shared_->data) d = std::make_unique<char[]>(kBlockSize);
  const SignalsBlocked blocked;
  thread_ = std::thread(&BlockReader::run, shared_);
}

BlockReader::~BlockReader() { (void)stop(); }

void BlockReader::run(const std::shared_ptr<Shared>& sp) {
  Shared& s = *sp;
  for (std::size_t n = 0;; ++n) {
    {
      std::unique_lock lock(s.m);
      s.thread_waiting = true;
      s.to_thread.wait(lock, [&] { return s.stopping || n - s.freed.load() < kBlocks; });
      s.thread_waiting = false;
      if (s.stopping) return;
      s.reading = true;
    }
    char* dst = s.data[n % kBlocks].get();
    const long got = s.source->read(dst, kBlockSize);
    Block b;
    b.data = dst;
    if (got < 0) {
      b.error = static_cast<int>(-got);
      b.last = true;
    } else if (got == 0) {
      b.last = true;  // the end (also when the file shrank meanwhile)
    } else {
      b.size = static_cast<std::size_t>(got);
      // Nothing after a Ctrl-Z is text: the block ends there, and so does the file.
      if (const void* z = std::memchr(dst, 26, b.size)) {
        b.size = static_cast<std::size_t>(static_cast<const char*>(z) - dst);
        b.last = true;
      }
    }
    s.blocks[n % kBlocks] = b;
    bool wake = false;
    {
      std::lock_guard lock(s.m);
      s.reading = false;
      if (s.stopping) {
        // Left alone with the source: the owner could not close it.
        if (!s.closed) (void)s.source->close();
        s.closed = true;
        return;
      }
      s.filled.store(n + 1);
      wake = s.owner_waiting;
    }
    if (wake) s.to_owner.notify_one();
    if (b.last) return;
  }
}

bool BlockReader::wait(std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  if (s.filled.load() > taken_) return true;
  std::unique_lock lock(s.m);
  s.owner_waiting = true;
  const bool in = s.to_owner.wait_for(lock, timeout, [&] { return s.filled.load() > taken_; });
  s.owner_waiting = false;
  return in;
}

BlockReader::Block BlockReader::take() {
  Shared& s = *shared_;
  if (holding_) {
    bool wake = false;
    {
      std::lock_guard lock(s.m);
      s.freed.store(taken_);
      wake = s.thread_waiting;
    }
    if (wake) s.to_thread.notify_one();
  }
  const Block b = s.blocks[taken_ % kBlocks];
  ++taken_;
  holding_ = true;
  return b;
}

int BlockReader::stop() {
  if (!thread_.joinable()) return 0;
  Shared& s = *shared_;
  int result = 0;
  bool in_flight = false;
  {
    std::lock_guard lock(s.m);
    s.stopping = true;
    in_flight = s.reading;
    if (!in_flight && !s.closed) {
      result = s.source->close();
      s.closed = true;
    }
  }
  s.to_thread.notify_one();
  // Not in a read, the thread ends at once; in one, it may take as long as
  // the read does, and nothing is to wait for that.
  if (in_flight) thread_.detach();
  else thread_.join();
  return result;
}

}  // namespace qv
