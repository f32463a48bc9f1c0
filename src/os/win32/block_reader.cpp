// The read-ahead on Windows: always a thread (Runs::Process, asked for a file
// on a share, runs as one too). Windows has no fork, and needs none: a
// process ends however its threads wait (ExitProcess and TerminateProcess
// end a thread that waits in a ReadFile or a CreateFileW on a share), and
// stop() cancels the read or open in flight (CancelSynchronousIo) so that
// the thread left behind closes the file soon. The two sides share the ring
// as on POSIX and wake each other with one auto-reset event each.
#include "files/block_reader.h"

#include "files/line_scan.h"
#include "files/os_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace qv {

// Block n of the file is held in slot n % kBlocks; `filled` and `freed`
// count blocks, so the reader may fill block n while n - freed < kBlocks.
// Each side sleeps only when it has to, on its own event, and is woken only
// when it sleeps: it says so first, then looks once more (sequentially
// consistent flags, so that one of the two sides sees the other).
struct BlockReader::Shared {
  struct Meta {
    std::size_t size;
    bool last;
    int error;
  };
  std::atomic<std::size_t> filled{0};
  std::atomic<std::size_t> freed{0};
  std::atomic<bool> owner_waiting{false};
  std::atomic<bool> reader_waiting{false};
  std::atomic<std::size_t> wake_reader_at{0};  // the `freed` a waiting reader wants
  std::atomic<bool> stopping{false};
  // The reader is in (or about to start) a read or an open, so only it may
  // close the file; whoever closes the owner's descriptor first says so;
  // the last of the two to leave frees this.
  std::atomic<bool> reading{false};
  std::atomic<bool> closed{false};
  std::atomic<int> users{2};
  std::atomic<bool> answered{false};
  Opening opening;
  std::array<Meta, kBlocks> meta{};
  HANDLE wake_owner = nullptr;
  HANDLE wake_reader = nullptr;
  HANDLE thread = nullptr;  // the owner's handle to the reader's thread
  int fd = -1;
  Opener open;
  std::unique_ptr<char[]> data;

  ~Shared() {
    if (wake_owner != nullptr) CloseHandle(wake_owner);
    if (wake_reader != nullptr) CloseHandle(wake_reader);
  }
};

namespace {

using Shared = BlockReader::Shared;
using Opening = BlockReader::Opening;
constexpr std::size_t kBlocks = BlockReader::kBlocks;
constexpr std::size_t kBlockSize = BlockReader::kBlockSize;

// A wait on an event is a call into the system (under wine, a round trip
// to its server) on both sides, dearer than a block's scan: a side about to
// sleep first spins this long, which a reader in the middle of a read from
// the cache, or an owner in the middle of a block, outlasts rarely.
constexpr long long kSpinMicros = 200;

long long now_micros() {
  static const long long freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart / freq * 1'000'000 + c.QuadPart % freq * 1'000'000 / freq;
}

// True once ready() is, within kSpinMicros.
template <typename Ready>
bool spin_until(Ready ready) {
  const long long until = now_micros() + kSpinMicros;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    if ((i & 15) == 15) {
      if (now_micros() >= until) return false;
      SwitchToThread();
    } else {
      YieldProcessor();
    }
  }
}

void leave(Shared* s) {
  if (s->users.fetch_sub(1) == 1) delete s;
}

// Waits until block n has a free slot; false when the owner stops the reader.
// A reader that finds the ring full waits until half of it is free: the
// owner then wakes it once per half a ring, not once per block.
bool wait_for_slot(Shared& s, std::size_t n) {
  const std::size_t want = n - kBlocks / 2;
  auto room = [&] { return s.freed.load() >= want; };
  s.wake_reader_at.store(want);
  for (;;) {
    if (s.stopping.load()) return false;
    if (room()) return true;
    if (spin_until([&] { return room() || s.stopping.load(); })) continue;
    s.reader_waiting.store(true);
    if (room() || s.stopping.load()) {
      s.reader_waiting.store(false);
      continue;
    }
    WaitForSingleObject(s.wake_reader, INFINITE);
    s.reader_waiting.store(false);
  }
}

void tell_owner(Shared& s) {
  if (s.owner_waiting.load()) SetEvent(s.wake_owner);
}

// Fills blocks until the last, or until the owner stops it.
void read_ahead(Shared& s, int fd) {
  for (std::size_t n = 0;; ++n) {
    if (n - s.freed.load() >= kBlocks && !wait_for_slot(s, n)) return;
    s.reading.store(true);
    if (s.stopping.load()) return;
    char* dst = s.data.get() + (n % kBlocks) * kBlockSize;
    int dos_error = 0;
    const long long got = os_file::read(fd, dst, kBlockSize, dos_error);
    Shared::Meta m{0, false, 0};
    if (got < 0) {
      m.error = EIO;  // the owner makes a read error of it
      m.last = true;
    } else if (got == 0) {
      m.last = true;
    } else {
      // Nothing after a Ctrl-Z is text: the block ends there, and so does the file.
      m.size = line_scan::text_end(dst, static_cast<std::size_t>(got));
      m.last = m.size < static_cast<std::size_t>(got);
    }
    s.meta[n % kBlocks] = m;
    s.reading.store(false);
    s.filled.store(n + 1);
    tell_owner(s);
    if (m.last) return;
  }
}

DWORD WINAPI run_thread(void* arg) {
  Shared& s = *static_cast<Shared*>(arg);
  const bool opens = static_cast<bool>(s.open);
  int fd = s.fd;
  if (opens) {
    Opening o;
    s.reading.store(true);  // a stop meanwhile leaves the thread to end on its own
    try {
      s.open(o);
    } catch (...) {
      o = Opening{};  // an opener that broke its word: a failed open
    }
    if (o.outcome != Opening::Outcome::Opened && o.fd >= 0) (void)os_file::close(std::exchange(o.fd, -1));
    s.opening = o;
    s.reading.store(false);
    fd = o.fd;
    s.answered.store(true);
    tell_owner(s);
  }
  if (fd >= 0 && !(opens && s.stopping.load())) read_ahead(s, fd);
  // A file it opened is its own to close; the owner's, when stopped while
  // in a read (the owner left it to this thread).
  if (opens ? fd >= 0 : s.stopping.load() && !s.closed.exchange(true)) (void)os_file::close(fd);
  leave(&s);
  return 0;
}

}  // namespace

BlockReader::BlockReader(int fd, Runs runs) : fd_(fd), runs_(runs) { start(fd, nullptr); }

BlockReader::BlockReader(Opener open, Runs runs) : runs_(runs) { start(-1, std::move(open)); }

void BlockReader::start(int fd, Opener open) {
  auto fail = [fd](int err) {
    if (fd >= 0) (void)os_file::close(fd);
    throw std::system_error(err, std::generic_category());
  };
  std::unique_ptr<Shared> s;
  try {
    s = std::make_unique<Shared>();
    s->data = std::make_unique<char[]>(kBlocks * kBlockSize);
    s->open = std::move(open);
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
  }
  s->fd = fd;
  s->wake_owner = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s->wake_reader = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s->wake_owner == nullptr || s->wake_reader == nullptr) fail(EMFILE);
  HANDLE thread = CreateThread(nullptr, 0, run_thread, s.get(), 0, nullptr);
  if (thread == nullptr) fail(EAGAIN);
  s->thread = thread;
  shared_ = s.release();
}

BlockReader::~BlockReader() { (void)stop(); }

template <typename Ready>
bool BlockReader::wait_until(Ready ready, std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  if (ready() || (timeout.count() > 0 && spin_until(ready))) return true;
  s.owner_waiting.store(true);
  if (ready()) {
    s.owner_waiting.store(false);
    return true;
  }
  const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000));
  WaitForSingleObject(s.wake_owner, ms);
  s.owner_waiting.store(false);
  return ready();
}

bool BlockReader::wait_opened(std::chrono::milliseconds timeout) {
  return wait_until([this] { return shared_->answered.load(); }, timeout);
}

const BlockReader::Opening& BlockReader::opening() const {
  static const Opening kNone{};
  return shared_->answered.load() ? shared_->opening : kNone;
}

bool BlockReader::wait(std::chrono::milliseconds timeout) {
  if (ended_) return true;
  return wait_until([this] { return shared_->filled.load() > taken_; }, timeout);
}

BlockReader::Block BlockReader::take() {
  Shared& s = *shared_;
  if (holding_) {
    s.freed.store(taken_);
    if (s.reader_waiting.load() && taken_ >= s.wake_reader_at.load()) SetEvent(s.wake_reader);
  }
  if (ended_ || s.filled.load() <= taken_) {
    ended_ = true;
    return Block{nullptr, 0, true, EIO};
  }
  const Shared::Meta& m = s.meta[taken_ % kBlocks];
  const Block b{s.data.get() + (taken_ % kBlocks) * kBlockSize, m.size, m.last, m.error};
  ++taken_;
  holding_ = true;
  ended_ = m.last;
  return b;
}

int BlockReader::stop() {
  if (stopped_) return 0;
  stopped_ = true;
  Shared& s = *shared_;
  s.stopping.store(true);
  int result = 0;
  // Closed here first when no read is in flight, so that the close's answer
  // is heard; a read or open in flight is cancelled where the system can,
  // and the thread closes the file when it returns.
  const bool in_flight = s.reading.load();
  if (!in_flight && fd_ >= 0 && !s.closed.exchange(true)) result = os_file::close(fd_) != 0 ? EIO : 0;
  SetEvent(s.wake_reader);
  const HANDLE thread = std::exchange(s.thread, nullptr);
  if (in_flight) {
    CancelSynchronousIo(thread);
  } else {
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  leave(shared_);
  shared_ = nullptr;
  return result;
}

}  // namespace qv
