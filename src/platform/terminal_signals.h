// What the terminal's signal handlers share with the device: the flags they
// raise for the event loop, and the device they restore.
#pragma once

#include <atomic>
#include <csignal>

namespace qv {

class TerminalDevice;

namespace sig {

// The device the signal handlers act on; only one exists at a time.
extern std::atomic<TerminalDevice*> active;
extern volatile std::sig_atomic_t winch;
extern volatile std::sig_atomic_t resumed;
extern volatile std::sig_atomic_t interrupt;
// The wake pipe's writing end, -1 when none.
extern int wake_fd;

}  // namespace sig
}  // namespace qv
