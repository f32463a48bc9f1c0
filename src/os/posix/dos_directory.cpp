#include "files/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/program_stop.h"
#include "files/dos_error.h"
#include "files/dos_names.h"

namespace qv {

namespace {

[[noreturn]] void fail(int code) { throw ProgramStop::error(code); }

// A probe that failed for lack of file descriptors cannot tell whether the
// file is there: that is run-time error 4, never "not found".
void fail_if_out_of_descriptors(int err) {
  if (err == EMFILE || err == ENFILE) fail(rt::kTooManyOpenFiles);
}

// Calls fn(name, dirfd) for every entry of the directory but "." and "..";
// a directory that cannot be read has no entries, unless it could not be
// opened for lack of descriptors (run-time error 4).
template <typename Fn>
void for_each_entry(const std::string& dir, Fn fn) {
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) {
    fail_if_out_of_descriptors(errno);
    return;
  }
  for (;;) {
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) break;  // the end, or an error: either way no more names
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    fn(name, ::dirfd(d.get()));
  }
}

bool is_regular(int dirfd, std::string_view name) {
  struct stat st {};
  const std::string n(name);
  return ::fstatat(dirfd, n.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

DosDirectory::DosDirectory(std::string dir) : dir_(dir.empty() ? "." : std::move(dir)) {}

std::string DosDirectory::path(std::string_view real_name) const {
  std::string p = dir_;
  if (p.back() != '/') p += '/';
  p += real_name;
  return p;
}

std::optional<std::string> DosDirectory::resolve(std::string_view name) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const ErrnoGuard keep;
  struct stat st {};
  const bool exact = ::lstat(path(name).c_str(), &st) == 0;
  if (exact && ::stat(path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::string(name);
  if (name.find('/') != std::string_view::npos) return exact ? std::optional<std::string>(name) : std::nullopt;
  NameChoice choice(name);
  if (exact) choice.exact(false);
  for_each_entry(dir_, [&](std::string_view entry, int dirfd) {
    choice.offer(entry, [&] { return is_regular(dirfd, entry); });
  });
  return choice.chosen();
}

int DosDirectory::open_existing(std::string_view name) const {
  const ErrnoGuard keep;
  const auto real = resolve(name);
  if (!real) return -1;
  const std::string p = path(*real);
  // Look before opening, so that a device or a FIFO is never opened at all.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail_if_out_of_descriptors(errno);
    return -1;
  }
  // The name may have been replaced in between: judge what was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

bool DosDirectory::file_exists(std::string_view name) const {
  const ErrnoGuard keep;
  const int fd = open_existing(name);
  return fd >= 0 && (::close(fd) == 0 || errno == EINTR);  // EINTR: closed anyway on Linux
}

std::optional<std::string> DosDirectory::find_first(std::string_view pattern) const {
  const ErrnoGuard keep;
  std::optional<std::string> best;
  for_each_entry(dir_, [&](std::string_view entry, int dirfd) {
    if (best && !(entry < *best)) return;
    if (!dos_wildcard_match(pattern, entry)) return;
    if (!is_regular(dirfd, entry)) return;
    best = std::string(entry);
  });
  return best;
}

}  // namespace qv
