#include "files/dos_error.h"

#include "base/program_stop.h"

namespace qv {

// errno -> DOS run-time error number:
//   ENOENT                                  2   file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP            3   path not found
//   EMFILE, ENFILE                          4   too many open files
//   EACCES, EPERM, EROFS, EISDIR, ETXTBSY,
//   EBUSY, EEXIST, EAGAIN/EWOULDBLOCK, ENXIO 5  access denied
//   EBADF                                   6   invalid file handle
//   ENOMEM                                  8   not enough memory
//   EINVAL                                  12  invalid file access code
//   ENODEV, ENOMEDIUM                       162 hardware failure
//   EIO and everything else                 100 disk read error
// The program only reads files, so the write errors have no entry.
int dos_error_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return rt::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return rt::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return rt::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENXIO:
      return rt::kAccessDenied;
    case EBADF:
      return rt::kInvalidHandle;
    case ENOMEM:
      return rt::kNotEnoughMemory;
    case EINVAL:
      return rt::kInvalidAccessCode;
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return rt::kHardwareFailure;
    default:
      return rt::kDiskRead;
  }
}

}  // namespace qv
