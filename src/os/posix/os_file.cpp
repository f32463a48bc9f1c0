#include "files/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/uio.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdint>

#include "base/program_stop.h"
#include "files/dos_error.h"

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

std::optional<long long> read_without_waiting(int fd, char* buf, std::size_t n, int& dos_error) {
#if defined(__linux__) && defined(RWF_NOWAIT)
  iovec v{buf, n};
  ssize_t got;
  do got = ::preadv2(fd, &v, 1, -1, RWF_NOWAIT);
  while (got < 0 && errno == EINTR);
  if (got >= 0) return got;
  if (errno != EAGAIN && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    dos_error = dos_error_from_errno(errno);
    return -1;
  }
#else
  (void)fd, (void)buf, (void)n, (void)dos_error;
#endif
  return std::nullopt;
}

bool may_stall(int fd) {
#if defined(__linux__)
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x65735546:  // FUSE (sshfs, rclone, ...)
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

int close(int fd) {
  // EINTR: Linux has released the descriptor all the same; closing it again
  // could hit a descriptor opened meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return dos_error_from_errno(errno);
  return 0;
}

}  // namespace qv::os_file
