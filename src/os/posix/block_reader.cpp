#include "files/block_reader.h"
#include "files/block_ring.h"


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace qv {

// The ring's state, at the start of a shared mapping (shared with a child
// process too), the blocks after it. Each side sleeps in a wait on its end
// of the socket pair.
struct BlockReader::Shared : block_ring::State {};

namespace {

constexpr std::size_t kHeader = 4096;  // room for Shared; the blocks start page-aligned after it
constexpr std::size_t kMapSize = kHeader + BlockReader::kBlocks * BlockReader::kBlockSize;

[[noreturn]] void fail_with(int err) { throw std::system_error(err, std::generic_category()); }

// A send to a socket whose other end has closed must not raise SIGPIPE:
// MSG_NOSIGNAL says so per call; macOS has no such flag and a socket option
// (SO_NOSIGPIPE) instead, set when the pair is made.
#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// The socket pair, both ends closed on exec. Linux and the BSDs take
// SOCK_CLOEXEC with the type; macOS has no such flag, and the descriptors
// are marked after (no other thread starts a program meanwhile).
bool make_link(int (&link)[2]) {
#if defined(SOCK_CLOEXEC)
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) == 0;
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, link) != 0) return false;
  for (const int fd : link) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  }
  return true;
#endif
}

void signal_other_side(int link) {
  const char b = 1;
  // A full socket already wakes; a closed one has nobody to wake.
  (void)::send(link, &b, 1, kNoSignal | MSG_DONTWAIT);
}

int close_answer(int fd) {
  // EINTR: Linux has released the descriptor all the same; closing it again
  // could hit a descriptor opened meanwhile.
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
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

// A killed child ends at once, unless it waits in a call that a file system
// has taken on; then it ends when that call returns, and a thread that waits
// for it and for nothing else reaps it then. The child stays the program's
// own (its pid cannot be given to another process before it is reaped, so
// killing it is safe), no SIGCHLD handler interrupts the program's calls, and
// the waiting thread, never in a call a file system holds, does not delay
// the program's end. No thread to be had: a zombie until the program ends.
void reap_when_it_ends(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
  const SignalsBlocked blocked;
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

using Shared = BlockReader::Shared;
using Opening = BlockReader::Opening;
constexpr std::size_t kBlocks = BlockReader::kBlocks;
constexpr std::size_t kBlockSize = BlockReader::kBlockSize;

// The reader's side: link is its end of the socket pair; parent the
// program's pid for a child process, 0 for a thread.
struct ReaderEnd {
  Shared* shared;
  char* data;
  int fd;
  int link;
  pid_t parent;
  BlockReader::Opener open;
};

// The reader's side of the ring: it sleeps in a read of its end of the
// socket pair (cheap, so it does not spin first); a child whose parent has
// died (where no death signal is to be had) ends after its read.
struct PosixSide {
  int fd;
  int link;
  pid_t parent;  // 0 for a thread

  template <typename Ready>
  bool spin(Ready) {
    return false;
  }
  bool sleep() {
    char b;
    const ssize_t r = ::recv(link, &b, 1, 0);
    return !(r == 0 || (r < 0 && errno != EINTR));  // else the owner has gone
  }
  void wake_owner() { signal_other_side(link); }
  long long read(char* dst, std::size_t n, int& error) {
    ssize_t got;
    do got = ::read(fd, dst, n);
    while (got < 0 && errno == EINTR);
    if (got < 0) error = errno;
    return got;
  }
  void after_read() {
    if (parent > 0 && ::getppid() != parent) ::_exit(0);
  }
};

void read_ahead(Shared& s, char* data, int fd, int link, pid_t parent) {
  PosixSide side{fd, link, parent};
  block_ring::read_ahead(s, data, side);
}

// Runs the opener and tells the owner what it found; the descriptor to
// read, or -1.
int open_for_owner(Shared& s, const ReaderEnd& e) {
  Opening o;
  try {
    e.open(o);
  } catch (...) {
    o = Opening{};  // an opener that broke its word: a failed open
  }
  if (o.outcome != Opening::Outcome::Opened && o.fd >= 0) ::close(std::exchange(o.fd, -1));
  s.opening = o;
  s.answered.store(true);
  if (s.owner_waiting.load()) signal_other_side(e.link);
  return o.fd;
}

// After the last block a child keeps its end of the socket until the owner
// closes its own (stray wake-ups are read and passed over).
void linger(int link) {
  char b;
  ssize_t r;
  while ((r = ::recv(link, &b, 1, 0)) > 0 || (r < 0 && errno == EINTR)) {
  }
}

void run_thread(ReaderEnd e) {
  auto& s = *e.shared;
  const bool opens = static_cast<bool>(e.open);
  int fd = e.fd;
  if (opens) {
    s.reading.store(true);  // a stop meanwhile leaves the thread to end on its own
    fd = open_for_owner(s, e);
    s.reading.store(false);
  }
  if (fd >= 0 && !(opens && s.stopping.load())) read_ahead(s, e.data, fd, e.link, 0);
  // A file it opened is its own to close; the owner's, when stopped while
  // in a read (the owner left it to this thread).
  if (opens ? fd >= 0 : s.stopping.load() && !s.closed.exchange(true)) ::close(fd);
  ::close(e.link);
  if (s.users.fetch_sub(1) == 1) {
    s.~Shared();
    ::munmap(e.shared, kMapSize);
  }
}

// Ends with the program, once a call it waits in returns. A parent that
// died before the death signal was asked for is seen in getppid(): the
// child was given to another process already.
void end_with(pid_t parent) {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#elif defined(__FreeBSD__) && defined(PROC_PDEATHSIG_CTL)
  int sig = SIGKILL;
  (void)::procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &sig);
#endif
  if (::getppid() != parent) ::_exit(0);
}

[[noreturn]] void run_child(const ReaderEnd& e) {
  end_with(e.parent);
  const int fd = e.open ? open_for_owner(*e.shared, e) : e.fd;
  if (fd >= 0) read_ahead(*e.shared, e.data, fd, e.link, e.parent);
  linger(e.link);
  ::_exit(0);
}

// Every descriptor but the ones the child needs is closed in it, so that no
// terminal or pipe of the program stays open in a child that outlives it.
// a and b may be the same.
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

}  // namespace

BlockReader::BlockReader(int fd, Runs runs) : fd_(fd), runs_(runs) { start(fd, nullptr); }

BlockReader::BlockReader(Opener open, Runs runs) : runs_(runs) { start(-1, std::move(open)); }

void BlockReader::start(int fd, Opener open) {
  // Shared with a child process; a thread shares all memory anyway, and
  // private pages cost less to fault in.
  const int sharing = runs_ == Runs::Process ? MAP_SHARED : MAP_PRIVATE;
  void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
  int link[2] = {-1, -1};
  if (map == MAP_FAILED || !make_link(link)) {
    const int err = errno;
    if (map != MAP_FAILED) ::munmap(map, kMapSize);
    if (fd >= 0) ::close(fd);
    fail_with(err);
  }
  static_assert(sizeof(Shared) <= kHeader, "the header's room holds it");
  shared_ = new (map) Shared();
  link_ = link[0];
  ReaderEnd end{shared_, static_cast<char*>(map) + kHeader, fd, link[1],
                runs_ == Runs::Process ? ::getpid() : 0, std::move(open)};
  const SignalsBlocked blocked;
  if (runs_ == Runs::Process) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      close_all_but(fd >= 0 ? fd : link[1], link[1]);
      run_child(end);
    }
    const int err = errno;
    ::close(link[1]);
    if (pid < 0) {
      ::close(link_);
      if (fd >= 0) ::close(fd);
      ::munmap(map, kMapSize);
      fail_with(err);
    }
    child_ = pid;
    return;
  }
  try {
    thread_ = std::thread(run_thread, std::move(end));
  } catch (...) {
    ::close(link[0]);
    ::close(link[1]);
    if (fd >= 0) ::close(fd);
    shared_->~Shared();
    ::munmap(map, kMapSize);
    throw;
  }
}

BlockReader::~BlockReader() { (void)stop(); }

bool BlockReader::wait_until(Awaited what, std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  auto ready = [this, what] { return arrived(what); };
  if (ready() || gone_) return true;
  s.owner_waiting.store(true);
  if (ready()) {
    s.owner_waiting.store(false);
    return true;
  }
  pollfd p{link_, POLLIN, 0};
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000));
  const int ready_fds = ::poll(&p, 1, ms);  // a signal (EINTR) ends the wait early: the caller looks again
  s.owner_waiting.store(false);
  if (ready_fds > 0) {
    char buf[64];
    ssize_t r;
    while ((r = ::recv(link_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    // The reader's end closed with nothing more to come: it died (a child
    // killed from outside); the file counts as unreadable from here.
    if (r == 0 && !ready()) gone_ = true;
  }
  return ready() || gone_;
}

const block_ring::State& BlockReader::ring() const { return *shared_; }

BlockReader::Block BlockReader::take() {
  return block_ring::take(*shared_, reinterpret_cast<const char*>(shared_) + kHeader, taken_, holding_, ended_,
                          [this] { signal_other_side(link_); });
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
    if (fd_ >= 0) result = close_answer(fd_);
    ::close(link_);
    reap_when_it_ends(child_);
    s.~Shared();
    ::munmap(shared_, kMapSize);
    return result;
  }
  // Closed here first when no read is in flight, so that the close's answer
  // is heard; then a reader waiting for a slot sees its end close.
  const bool in_flight = s.reading.load();
  if (!in_flight && fd_ >= 0 && !s.closed.exchange(true)) result = close_answer(fd_);
  ::close(link_);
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
