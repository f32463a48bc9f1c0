// Whether the test runs under a user-mode emulator (a cross build's tests run
// under qemu-user; the toolchain files set QV_EMULATOR to its name). A few
// things cannot hold there: such a test skips, naming the emulator.
#pragma once

#include <cstdlib>

namespace qv::test {

// The emulator's name, or nullptr when the test runs natively.
inline const char* emulator() {
  const char* e = std::getenv("QV_EMULATOR");
  return e != nullptr && *e != '\0' ? e : nullptr;
}

}  // namespace qv::test
