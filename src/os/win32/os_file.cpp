// The reader's system calls on Windows: CreateFileW and ReadFile on a
// handle held as a C runtime descriptor (binary, so the runtime never
// touches the bytes; the reader has its own CR, LF and Ctrl-Z rules).
#include "files/os_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "base/program_stop.h"
#include "os/win32/win_util.h"

namespace qv::os_file {

namespace {
[[noreturn]] void fail(int code) { throw ProgramStop::error(code); }
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
}  // namespace

int open_for_reading(const std::string& path) {
  const auto wide = win::widen(path);
  if (!wide) fail(rt::kFileNotFound);
  // Sharing everything: a list being written by another program still reads.
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(win::dos_error_from_win32(GetLastError()));
  // Only a file on a disk: never a device (CON, NUL, a serial port) or a pipe.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    fail(rt::kAccessDenied);
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    fail(rt::kTooManyOpenFiles);
  }
  return fd;
}

long long read(int fd, char* buf, std::size_t n, int& dos_error) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    dos_error = rt::kInvalidHandle;
    return -1;
  }
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    dos_error = win::dos_error_from_win32(err);
    return -1;
  }
  return got;
}

// No read-ahead on Windows yet: every block is read where it is asked for.
std::optional<long long> read_without_waiting(int fd, char* buf, std::size_t n, int& dos_error) {
  return read(fd, buf, n, dos_error);
}

bool may_stall(int) { return false; }

bool dir_may_stall(const std::string&) { return false; }

int close(int fd) {
  if (_close(fd) != 0) return errno == EBADF ? rt::kInvalidHandle : rt::kDiskRead;
  return 0;
}

}  // namespace qv::os_file
