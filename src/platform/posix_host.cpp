#include "platform/posix_host.h"

#include <cstdlib>

#include "ui/console.h"

namespace qv {

std::uint8_t PosixPcServices::desqview_check(std::uint16_t& bx) {
  (void)bx;
  return 0xFF;
}

std::uint16_t PosixPcServices::windows_query() {
  const char* distro = std::getenv("WSL_DISTRO_NAME");
  const char* interop = std::getenv("WSL_INTEROP");
  const bool wsl = (distro && *distro) || (interop && *interop);
  return wsl ? 0 : 0x160A;
}

void PosixPcServices::wait() {
  // Long enough to use next to no processor time, short enough that a
  // frame pending from long work still goes out promptly.
  if (con_) con_->wait_for_input(100);
}

}  // namespace qv
