#include "os/posix/terminal_io.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
// poll() does not work on terminal devices on macOS: select() there.
#if defined(__APPLE__)
#define QV_WAIT_WITH_SELECT 1
#endif
#if defined(QV_WAIT_WITH_SELECT)
#include <sys/select.h>
#else
#include <poll.h>
#endif

#include <algorithm>

namespace qv::tty {

std::int64_t now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t coarse_now_ms() {
#ifdef CLOCK_MONOTONIC_COARSE
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
  return now_ms();
#endif
}

void sleep_for_ms(unsigned ms) {
  struct timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  struct timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int wait_input(int fd, int wake_fd, int timeout_ms) {
#if defined(QV_WAIT_WITH_SELECT)
  fd_set rd;
  fd_set ex;
  FD_ZERO(&rd);
  FD_ZERO(&ex);
  FD_SET(fd, &rd);
  FD_SET(fd, &ex);
  if (wake_fd >= 0) FD_SET(wake_fd, &rd);
  struct timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = select(std::max(fd, wake_fd) + 1, &rd, nullptr, &ex, timeout_ms < 0 ? nullptr : &tv);
  if (n <= 0) return 0;
  int r = 0;
  if (FD_ISSET(fd, &rd)) r |= kReadable;
  if (FD_ISSET(fd, &ex)) r |= kHangUp;
  if (wake_fd >= 0 && FD_ISSET(wake_fd, &rd)) r |= kWoken;
  return r;
#else
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int n = poll(p, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (n <= 0) return 0;
  int r = 0;
  if (p[0].revents & POLLIN) r |= kReadable;
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) r |= kHangUp;
  if (wake_fd >= 0 && (p[1].revents & POLLIN)) r |= kWoken;
  return r;
#endif
}

void wait_writable(int fd, int timeout_ms) {
#if defined(QV_WAIT_WITH_SELECT)
  fd_set wr;
  FD_ZERO(&wr);
  FD_SET(fd, &wr);
  struct timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  (void)select(fd + 1, nullptr, &wr, nullptr, timeout_ms < 0 ? nullptr : &tv);
#else
  struct pollfd p{fd, POLLOUT, 0};
  (void)poll(&p, 1, timeout_ms);
#endif
}

bool set_flags(int fd, int fd_flags, int fl_flags) {
  const int fdf = fcntl(fd, F_GETFD);
  const int flf = fcntl(fd, F_GETFL);
  return fdf >= 0 && flf >= 0 && fcntl(fd, F_SETFD, fdf | fd_flags) == 0 && fcntl(fd, F_SETFL, flf | fl_flags) == 0;
}

}  // namespace qv::tty
