// The reader's system calls on Windows: CreateFileW and ReadFile on a
// handle held as a C runtime descriptor (binary, so the runtime never
// touches the bytes; the reader has its own CR, LF and Ctrl-Z rules). Every
// file is read ahead by a thread of its own (block_reader.cpp).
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
  win::hold_call(win::slow_calls().open_ms);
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
  win::hold_call(win::slow_calls().read_ms);
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    dos_error = win::dos_error_from_win32(err);
    return -1;
  }
  return got;
}

// Windows cannot tell whether a read would wait (no read of the cache
// alone): the reader's thread takes every file over from its first block.
std::optional<long long> read_without_waiting(int, char*, std::size_t, int&) { return std::nullopt; }

// Both kinds of reader are a thread on Windows: nothing to choose.
bool may_stall(int) { return false; }

// A directory on a share (a UNC path, or a drive letter the system maps to
// one): its search and opens go to the reader's thread too. Asks the share
// nothing: the drive's type is the system's own record.
bool dir_may_stall(const std::string& dir) {
  const auto wide = win::widen(dir.empty() ? std::string(".") : dir);
  if (!wide) return false;
  wchar_t full[MAX_PATH * 2];
  const DWORD n = GetFullPathNameW(wide->c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return false;
  const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (sep(full[0]) && sep(full[1])) {
    // \\?\C:\ and \\.\C:\ are local; \\?\UNC\server\share and \\server\share are not.
    if ((full[2] == L'?' || full[2] == L'.') && sep(full[3]))
      return _wcsnicmp(full + 4, L"UNC", 3) == 0 && sep(full[7]);
    return true;
  }
  if (full[1] != L':') return false;
  const wchar_t root[4] = {full[0], L':', L'\\', 0};
  return GetDriveTypeW(root) == DRIVE_REMOTE;
}

int close(int fd) {
  if (_close(fd) != 0) return errno == EBADF ? rt::kInvalidHandle : rt::kDiskRead;
  return 0;
}

}  // namespace qv::os_file
