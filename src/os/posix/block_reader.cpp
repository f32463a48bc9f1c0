#include "files/block_reader.h"

#include "files/line_scan.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

namespace qv {

// What the reader and the owner share, at the start of a shared mapping
// (shared with a child process too), the blocks after it. Block n of the
// file is held in slot n % kBlocks; `filled` and `freed` count blocks, so
// the reader may fill block n while n - freed < kBlocks. Each side sleeps
// only when it has to, and is woken only when it sleeps: it says so first,
// then looks once more. A thread and its owner wait on condition variables
// (the flags then change under the mutex); a child process and its owner on
// a socket pair (the flags in sequentially consistent order, so that one of
// the two sides sees the other), which costs the owner one descriptor more.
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
  // A thread reader: it is in (or about to start) a read, so only it may
  // close the file; whoever closes it first says so; the last of the two
  // to leave unmaps the memory.
  std::atomic<bool> reading{false};
  std::atomic<bool> closed{false};
  std::atomic<int> users{2};
  std::array<Meta, kBlocks> meta{};
  // A thread's waits.
  std::mutex m;
  std::condition_variable owner_cv;
  std::condition_variable reader_cv;
};

namespace {

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "shared with a child process: no locks behind them");

constexpr std::size_t kHeader = 4096;  // room for Shared; the blocks start page-aligned after it
constexpr std::size_t kMapSize = kHeader + BlockReader::kBlocks * BlockReader::kBlockSize;

[[noreturn]] void fail_with(int err) { throw std::system_error(err, std::generic_category()); }

void signal_other_side(int link) {
  const char b = 1;
  // A full socket already wakes; a closed one has nobody to wake.
  (void)::send(link, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int close_answer(int fd) {
  // EINTR: Linux has released the descriptor all the same; closing it again
  // could hit a descriptor opened meanwhile.
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

// Child processes that were still in a read when they were stopped: reaped
// when a later reader starts. A full list forgets the oldest (a zombie left
// until the program ends).
std::array<pid_t, 16> g_unreaped{};
std::size_t g_unreaped_next = 0;

void reap_or_remember(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
  g_unreaped[g_unreaped_next++ % g_unreaped.size()] = pid;
}

void reap_earlier() {
  for (pid_t& p : g_unreaped)
    if (p > 0 && ::waitpid(p, nullptr, WNOHANG) != 0) p = 0;
}

using Shared = BlockReader::Shared;
constexpr std::size_t kBlocks = BlockReader::kBlocks;
constexpr std::size_t kBlockSize = BlockReader::kBlockSize;

// The reader's side: link is its end of the socket pair, or -1 for a thread.
struct ReaderEnd {
  Shared* shared;
  char* data;
  int fd;
  int link;
};

// Waits until block n has a free slot; false when the owner stops the reader.
// A reader that finds the ring full waits until half of it is free: the
// owner then wakes it once per half a ring, not once per block.
bool wait_for_slot(Shared& s, std::size_t n, int link) {
  const std::size_t want = n - kBlocks / 2;
  auto room = [&] { return s.freed.load() >= want; };
  s.wake_reader_at.store(want);
  if (link < 0) {
    std::unique_lock lock(s.m);
    s.reader_waiting.store(true);
    s.reader_cv.wait(lock, [&] { return s.stopping.load() || room(); });
    s.reader_waiting.store(false);
    return !s.stopping.load();
  }
  for (;;) {
    if (s.stopping.load()) return false;
    if (room()) return true;
    s.reader_waiting.store(true);
    if (room() || s.stopping.load()) {
      s.reader_waiting.store(false);
      continue;
    }
    char b;
    const ssize_t r = ::recv(link, &b, 1, 0);
    s.reader_waiting.store(false);
    if (r == 0) return false;  // the owner has gone
  }
}

void block_is_in(Shared& s, std::size_t filled, int link) {
  if (link < 0) {
    bool wake = false;
    {
      std::lock_guard lock(s.m);
      s.filled.store(filled);
      wake = s.owner_waiting.load();
    }
    if (wake) s.owner_cv.notify_one();
    return;
  }
  s.filled.store(filled);
  if (s.owner_waiting.load()) signal_other_side(link);
}

// Fills blocks until the last, or until the owner stops it.
void read_ahead(Shared& s, char* data, int fd, int link) {
  for (std::size_t n = 0;; ++n) {
    if (n - s.freed.load() >= kBlocks && !wait_for_slot(s, n, link)) return;
    s.reading.store(true);
    if (s.stopping.load()) return;
    char* dst = data + (n % kBlocks) * kBlockSize;
    ssize_t got;
    do got = ::read(fd, dst, kBlockSize);
    while (got < 0 && errno == EINTR);
    Shared::Meta m{0, false, 0};
    if (got < 0) {
      m.error = errno;
      m.last = true;
    } else if (got == 0) {
      m.last = true;  // the end (also when the file shrank meanwhile)
    } else {
      // Nothing after a Ctrl-Z is text: the block ends there, and so does the file.
      m.size = line_scan::text_end(dst, static_cast<std::size_t>(got));
      m.last = m.size < static_cast<std::size_t>(got);
    }
    s.meta[n % kBlocks] = m;
    s.reading.store(false);
    block_is_in(s, n + 1, link);
    if (m.last) return;
  }
}

// After the last block a child keeps its end of the socket until the owner
// closes its own (stray wake-ups are read and passed over).
void linger(int link) {
  char b;
  while (::recv(link, &b, 1, 0) > 0) {
  }
}

void run_thread(ReaderEnd e) {
  auto& s = *e.shared;
  read_ahead(s, e.data, e.fd, -1);
  // Stopped while in a read: the owner left the file to this thread.
  if (s.stopping.load() && !s.closed.exchange(true)) ::close(e.fd);
  if (s.users.fetch_sub(1) == 1) {
    s.~Shared();
    ::munmap(e.shared, kMapSize);
  }
}

[[noreturn]] void run_child(ReaderEnd e) {
#if defined(__linux__)
  // Ends with the program, once a read it waits in returns.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  read_ahead(*e.shared, e.data, e.fd, e.link);
  linger(e.link);
  ::_exit(0);
}

// Every descriptor but the two the child needs is closed in it, so that no
// terminal or pipe of the program stays open in a child that outlives it.
void close_all_but(int a, int b) {
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  if (lo > 0) ::close_range(0, static_cast<unsigned>(lo - 1), 0);
  if (hi > lo + 1) ::close_range(static_cast<unsigned>(lo + 1), static_cast<unsigned>(hi - 1), 0);
  ::close_range(static_cast<unsigned>(hi + 1), ~0U, 0);
#else
  const long max = std::min(::sysconf(_SC_OPEN_MAX), 4096L);
  for (int fd = 0; fd < max; ++fd)
    if (fd != a && fd != b) ::close(fd);
#endif
}

// Blocks every signal for as long as it lives: a thread or a process started
// meanwhile starts with them blocked, and keeps them so.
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

BlockReader::BlockReader(int fd, Runs runs) : fd_(fd), runs_(runs) {
  reap_earlier();
  // Shared with a child process; a thread shares all memory anyway, and
  // private pages cost less to fault in.
  const int sharing = runs == Runs::Process ? MAP_SHARED : MAP_PRIVATE;
  void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
  int link[2] = {-1, -1};
  if (map == MAP_FAILED ||
      (runs == Runs::Process && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)) {
    const int err = errno;
    if (map != MAP_FAILED) ::munmap(map, kMapSize);
    ::close(fd);
    fail_with(err);
  }
  static_assert(sizeof(Shared) <= kHeader, "the header's room holds it");
  shared_ = new (map) Shared();
  link_ = link[0];
  const ReaderEnd end{shared_, static_cast<char*>(map) + kHeader, fd, link[1]};
  const SignalsBlocked blocked;
  if (runs == Runs::Process) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      close_all_but(fd, link[1]);
      run_child(end);
    }
    const int err = errno;
    ::close(link[1]);
    if (pid < 0) {
      ::close(link_);
      ::close(fd);
      ::munmap(map, kMapSize);
      fail_with(err);
    }
    child_ = pid;
    return;
  }
  try {
    thread_ = std::thread(run_thread, end);
  } catch (...) {
    ::close(fd);
    shared_->~Shared();
    ::munmap(map, kMapSize);
    throw;
  }
}

BlockReader::~BlockReader() { (void)stop(); }

bool BlockReader::wait(std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  if (s.filled.load() > taken_ || gone_) return true;
  if (runs_ == Runs::Thread) {
    std::unique_lock lock(s.m);
    s.owner_waiting.store(true);
    const bool in = s.owner_cv.wait_for(lock, timeout, [&] { return s.filled.load() > taken_; });
    s.owner_waiting.store(false);
    return in;
  }
  s.owner_waiting.store(true);
  if (s.filled.load() > taken_) {
    s.owner_waiting.store(false);
    return true;
  }
  pollfd p{link_, POLLIN, 0};
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000));
  const int ready = ::poll(&p, 1, ms);  // a signal (EINTR) ends the wait early: the caller looks again
  s.owner_waiting.store(false);
  if (ready > 0) {
    char buf[64];
    ssize_t r;
    while ((r = ::recv(link_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    // The reader's end closed with no block to come: it died (a child
    // killed from outside); the file counts as unreadable from here.
    if (r == 0 && s.filled.load() <= taken_) gone_ = true;
  }
  return s.filled.load() > taken_ || gone_;
}

BlockReader::Block BlockReader::take() {
  Shared& s = *shared_;
  if (holding_) {
    if (runs_ == Runs::Thread) {
      bool wake = false;
      {
        std::lock_guard lock(s.m);
        s.freed.store(taken_);
        wake = s.reader_waiting.load() && taken_ >= s.wake_reader_at.load();
      }
      if (wake) s.reader_cv.notify_one();
    } else {
      s.freed.store(taken_);
      if (s.reader_waiting.load() && taken_ >= s.wake_reader_at.load()) signal_other_side(link_);
    }
  }
  if (s.filled.load() <= taken_) return Block{nullptr, 0, true, EIO};  // gone_
  const Shared::Meta& m = s.meta[taken_ % kBlocks];
  const Block b{reinterpret_cast<const char*>(shared_) + kHeader + (taken_ % kBlocks) * kBlockSize, m.size, m.last,
                m.error};
  ++taken_;
  holding_ = true;
  return b;
}

int BlockReader::stop() {
  if (stopped_) return 0;
  stopped_ = true;
  Shared& s = *shared_;
  s.stopping.store(true);
  int result = 0;
  if (runs_ == Runs::Process) {
    // The program's own descriptor is closed here; the child's copy goes
    // with the child.
    ::kill(child_, SIGKILL);
    result = close_answer(fd_);
    ::close(link_);
    reap_or_remember(child_);
    s.~Shared();
    ::munmap(shared_, kMapSize);
    return result;
  }
  {
    std::lock_guard lock(s.m);  // a reader waiting for a slot sees it
  }
  s.reader_cv.notify_one();
  const bool in_flight = s.reading.load();
  if (!in_flight && !s.closed.exchange(true)) result = close_answer(fd_);
  // Not in a read, the thread ends at once; in one, it may take as long as
  // the read does, and nothing is to wait for that: it ends on its own.
  if (in_flight) thread_.detach();
  else thread_.join();
  if (s.users.fetch_sub(1) == 1) {
    s.~Shared();
    ::munmap(shared_, kMapSize);
  }
  return result;
}

}  // namespace qv
