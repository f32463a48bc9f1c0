// The system calls around the terminal's descriptor: a monotonic clock,
// sleeping, waiting for input or for room to write, descriptor flags. All of
// them may be called from a signal handler except where said.
#pragma once

#include <cstdint>

namespace qv::tty {

std::int64_t now_ms();
// A clock a few milliseconds coarse but several times cheaper to read than
// now_ms: for the frame rate, which long work asks once per line.
std::int64_t coarse_now_ms();
void sleep_for_ms(unsigned ms);

enum : int { kReadable = 1, kWoken = 2, kHangUp = 4 };

// Waits until the terminal has input (or is gone), the wake pipe has a byte
// or the time is up. timeout_ms < 0 waits without limit.
int wait_input(int fd, int wake_fd, int timeout_ms);

// Waits until the terminal takes output again (or up to timeout_ms).
void wait_writable(int fd, int timeout_ms);

// Adds descriptor flags (F_SETFD) and status flags (F_SETFL).
bool set_flags(int fd, int fd_flags, int fl_flags);

}  // namespace qv::tty
