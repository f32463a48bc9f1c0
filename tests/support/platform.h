// What the system the tests run on offers. A test that needs what is not
// there skips, saying what it needs.
#pragma once

#include <unistd.h>

#include <cstdlib>

namespace qv::test {

// The user-mode emulator the test runs under (a cross build's tests run
// under qemu-user; the toolchain files set QV_EMULATOR to its name), or
// nullptr when it runs natively.
inline const char* emulator() {
  const char* e = std::getenv("QV_EMULATOR");
  return e != nullptr && *e != '\0' ? e : nullptr;
}

// Whether /proc shows a process's descriptors, file offsets and memory, as
// on Linux: the tests that follow the program through it need it.
inline bool has_proc() { return ::access("/proc/self/fdinfo", F_OK) == 0; }

}  // namespace qv::test
