#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/program_stop.h"
#include "platform/dos_error.h"

namespace qv::os_file {

namespace {
[[noreturn]] void fail(int code) { throw ProgramStop::error(code); }
}  // namespace

int open_for_reading(const std::string& p) {
  int fd;
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
  // nothing for the regular files that are accepted.
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      // DOS tells a missing directory on the way from a missing file.
      struct stat st {};
      const std::string parent = p.substr(0, p.rfind('/'));
      if (::stat(parent.empty() ? "/" : parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(rt::kPathNotFound);
    }
    fail(dos_error_from_errno(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(dos_error_from_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(rt::kAccessDenied);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

long long read(int fd, char* buf, std::size_t n, int& dos_error) {
  ssize_t got;
  do got = ::read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) dos_error = dos_error_from_errno(errno);
  return got;
}

int close(int fd) {
  // EINTR: Linux has released the descriptor all the same; closing it again
  // could hit a descriptor opened meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return dos_error_from_errno(errno);
  return 0;
}

}  // namespace qv::os_file
