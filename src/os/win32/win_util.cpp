#include "os/win32/win_util.h"

#include <windows.h>

#include "base/program_stop.h"

namespace qv::win {

std::optional<std::wstring> widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int len = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n);
  return out;
}

std::string narrow(const wchar_t* utf16) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The system's code -> DOS run-time error number:
//   2, 3, 4, 5, 6, 8, 12            the same number (DOS's own)
//   14 (out of memory)              8
//   15, 53, 67, 123, 161, 206       3  path not found (bad drive, network path, name)
//   32, 33 (sharing, lock)          5  access denied
//   21, 1005 (not ready, no medium) 162 hardware failure
//   everything else                 100 disk read error
int dos_error_from_win32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return rt::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return rt::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return rt::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return rt::kAccessDenied;
    case ERROR_INVALID_HANDLE: return rt::kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return rt::kNotEnoughMemory;
    case ERROR_INVALID_ACCESS: return rt::kInvalidAccessCode;
    case ERROR_NOT_READY:
    case ERROR_UNRECOGNIZED_VOLUME:
      return rt::kHardwareFailure;
    default: return rt::kDiskRead;
  }
}

}  // namespace qv::win

namespace qv::win {

SlowCalls& slow_calls() {
  static SlowCalls calls;
  return calls;
}

void hold_call(const std::atomic<unsigned>& ms) {
  const unsigned n = ms.load();
  if (n == 0) return;
  const ULONGLONG until = GetTickCount64() + n;
  slow_calls().holding.fetch_add(1);
  while (ms.load() != 0 && GetTickCount64() < until) Sleep(5);
  slow_calls().holding.fetch_sub(1);
}

}  // namespace qv::win
