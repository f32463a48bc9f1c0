#include "os/posix/posix_host.h"

#include <cstdlib>

namespace qv {

std::uint16_t PosixPcServices::windows_query() {
  const char* distro = std::getenv("WSL_DISTRO_NAME");
  const char* interop = std::getenv("WSL_INTEROP");
  const bool wsl = (distro && *distro) || (interop && *interop);
  return wsl ? 0 : 0x160A;
}

}  // namespace qv
