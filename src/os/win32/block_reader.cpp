// The read-ahead on Windows: always a thread (Runs::Process, asked for a file
// on a share, runs as one too). Windows has no fork, and needs none: the
// owner never waits for a thread held by a share, ExitProcess ends the
// threads left, and stop() cancels the read or open in flight
// (CancelSynchronousIo) so that the thread left behind closes the file soon. The two sides share the ring
// as on POSIX and wake each other with one auto-reset event each.
#include "files/block_reader.h"
#include "files/block_ring.h"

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

// The ring's state; each side sleeps on its own event.
struct BlockReader::Shared : block_ring::State {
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

void tell_owner(Shared& s) {
  if (s.owner_waiting.load()) SetEvent(s.wake_owner);
}

// The reader's side of the ring: it spins a moment before it sleeps on its
// event, as waking it is a call into the system on both sides.
struct WinSide {
  Shared& s;
  int fd;

  template <typename Ready>
  bool spin(Ready ready) {
    return spin_until(ready);
  }
  bool sleep() {
    WaitForSingleObject(s.wake_reader, INFINITE);
    return true;  // a stop sets `stopping` before it wakes the reader
  }
  void wake_owner() { SetEvent(s.wake_owner); }
  long long read(char* dst, std::size_t n, int& error) {
    int dos_error = 0;
    const long long got = os_file::read(fd, dst, n, dos_error);
    if (got < 0) error = EIO;  // the owner makes a read error of it
    return got;
  }
  void after_read() {}
};

void read_ahead(Shared& s, int fd) {
  WinSide side{s, fd};
  block_ring::read_ahead(s, s.data.get(), side);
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

bool BlockReader::wait_until(Awaited what, std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  auto ready = [this, what] { return arrived(what); };
  if (ready() || (timeout.count() > 0 && spin_until(ready))) return true;
  s.owner_waiting.store(true);
  if (ready()) {
    s.owner_waiting.store(false);
    return true;
  }
  // A wake-up may be left over from a block the owner took without sleeping
  // (the reader saw it about to): the wait goes on until ready or the time is up.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    WaitForSingleObject(s.wake_owner, static_cast<DWORD>(deadline - now));
    if (ready()) break;
  }
  s.owner_waiting.store(false);
  return ready();
}

const block_ring::State& BlockReader::ring() const { return *shared_; }

BlockReader::Block BlockReader::take() {
  Shared& s = *shared_;
  return block_ring::take(s, s.data.get(), taken_, holding_, ended_, [&s] { SetEvent(s.wake_reader); });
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
