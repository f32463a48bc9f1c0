#include "files/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/uio.h>
#include <sys/vfs.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
#include <sys/param.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string_view>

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

namespace {

#if defined(__linux__)
// The kinds whose calls are answered by a server or a daemon: FUSE (sshfs,
// rclone, ...), NFS, SMB, 9P, Ceph, AFS, Coda, GPFS, Lustre.
bool remote_magic(std::uint32_t magic) {
  switch (magic) {
    case 0x65735546:  // FUSE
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
}

bool remote_type(std::string_view type) {
  static constexpr std::string_view kRemote[] = {"fuse", "fuseblk", "nfs", "nfs4", "cifs", "smb3", "smbfs",
                                                 "9p", "ceph", "afs", "coda", "gpfs", "lustre"};
  if (type.starts_with("fuse.")) return true;
  return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

// The type of mount `id` as /proc/self/mountinfo gives it ("36 35 98:0 /
// /mnt rw - ext4 /dev/sda1 rw": the first field the id, the type after the
// " - "); empty when it cannot be read.
std::string mount_type(std::uint64_t id) {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string all;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::string want = std::to_string(id) + ' ';
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    const std::string_view line(all.data() + at, end - at);
    at = end + 1;
    if (!line.starts_with(want)) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return {};
    const std::string_view rest = line.substr(dash + 3);
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return {};
}

// From the mount the kernel keeps for the file (statx, told not to ask the
// file system for fresh attributes), and the mount's type: nothing goes to
// the file system. Nothing when the kernel cannot say (before Linux 5.8).
std::optional<bool> remote_by_mount(int dirfd, const char* path, int flags) {
#if defined(STATX_MNT_ID)
  struct statx sx {};
  if (::statx(dirfd, path, flags | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      (sx.stx_mask & STATX_MNT_ID) == 0)
    return std::nullopt;
  // A program reads its files from one or two mounts: the last answer is kept.
  static std::uint64_t last_id = 0;
  static bool last_remote = false;
  if (sx.stx_mnt_id != last_id || last_id == 0) {
    const std::string type = mount_type(sx.stx_mnt_id);
    if (type.empty()) return std::nullopt;
    last_id = sx.stx_mnt_id;
    last_remote = remote_type(type);
  }
  return last_remote;
#else
  (void)dirfd, (void)path, (void)flags;
  return std::nullopt;
#endif
}
#endif

}  // namespace

// Linux: from the mount's type where the kernel tells the mount, else from
// the file system's magic number (statfs, which such a file system answers
// itself). macOS, FreeBSD, OpenBSD: what statfs says of the mount, local or
// not (NetBSD has no statfs: never taken to stall).
bool may_stall(int fd) {
#if defined(__linux__)
  if (const auto remote = remote_by_mount(fd, "", AT_EMPTY_PATH)) return *remote;
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && remote_magic(static_cast<std::uint32_t>(fs.f_type));
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && (fs.f_flags & MNT_LOCAL) == 0;
#else
  (void)fd;
  return false;
#endif
}

bool dir_may_stall(const std::string& dir) {
#if defined(__linux__)
  if (const auto remote = remote_by_mount(AT_FDCWD, dir.c_str(), 0)) return *remote;
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && remote_magic(static_cast<std::uint32_t>(fs.f_type));
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && (fs.f_flags & MNT_LOCAL) == 0;
#else
  (void)dir;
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
