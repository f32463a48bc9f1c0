// What the Win32 file services share: names between UTF-8 and the system's
// UTF-16, and the system's error codes as DOS run-time error numbers.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace qv::win {

// The UTF-16 form of a UTF-8 name; nothing for bytes that are no UTF-8 (no
// file can have that name).
std::optional<std::wstring> widen(std::string_view utf8);
// The UTF-8 form of a name the system gave.
std::string narrow(const wchar_t* utf16);

// The DOS run-time error number for a failed call on a file being read. The
// system's numbers are DOS's for the common ones; the rest is 100.
int dos_error_from_win32(unsigned long code);

}  // namespace qv::win

namespace qv::win {

// For tests: a file system that holds its calls, as a slow share does. Each
// ReadFile of a file the reader opened first waits read_ms, each open and
// directory search open_ms. 0 (the default) adds nothing.
struct SlowCalls {
  std::atomic<unsigned> read_ms{0};
  std::atomic<unsigned> open_ms{0};
  std::atomic<int> holding{0};  // calls waiting in hold_call now
};
SlowCalls& slow_calls();
// Waits ms (if not 0) as the held call would; setting it to 0 meanwhile
// lets the held call go on.
void hold_call(const std::atomic<unsigned>& ms);

}  // namespace qv::win
