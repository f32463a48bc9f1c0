// The DOS run-time error numbers the file services report, and what they
// share to report them.
#pragma once

#include <cerrno>

namespace qv {

// The DOS run-time error number for a failed system call on a file being
// read (EIO and anything not in the table: 100). The table is in the .cpp.
int dos_error_from_errno(int err);

// Keeps errno as the caller left it across probes whose failures are answers.
class ErrnoGuard {
 public:
  ErrnoGuard() : saved_(errno) {}
  ~ErrnoGuard() { errno = saved_; }
  ErrnoGuard(const ErrnoGuard&) = delete;
  ErrnoGuard& operator=(const ErrnoGuard&) = delete;

 private:
  int saved_;
};

}  // namespace qv
