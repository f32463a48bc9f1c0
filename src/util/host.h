// Which host the program runs under, the start-up banner, and giving the
// processor back while waiting for keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/console.h"

namespace qv {

// The PC services the host detection and the idle call use. The program
// asks them exactly as DOS would be asked; tests set the answers.
class PcServices {
 public:
  struct DosVersion {
    std::uint8_t major;
    std::uint8_t minor;
  };
  virtual ~PcServices() = default;
  virtual DosVersion dos_version() = 0;
  // The DESQview check: returns AL (0xFF: no DESQview) and, when answered, the version in bx.
  virtual std::uint8_t desqview_check(std::uint16_t& bx) = 0;
  // The Windows version query: returns AX (0 means Windows).
  virtual std::uint16_t windows_query() = 0;
  virtual void dos_idle() = 0;
  virtual void desqview_pause() = 0;
  virtual void release_time_slice() = 0;
};

enum HostKind : std::uint8_t { kHostDos = 0, kHostOs2 = 1, kHostWindows = 2, kHostDesqview = 3 };

struct HostState {
  std::uint8_t kind = kHostDos;
  std::uint16_t desqview_version = 0;
};

std::uint8_t detect_host(PcServices& pc);
std::uint16_t query_desqview(PcServices& pc);
void show_banner(Console& con, PcServices& pc, std::string_view title, const HostState& host);
void idle_slice(PcServices& pc, const HostState& host);

// The maker's notice that follows the title on the banner's first line.
inline constexpr std::string_view kBannerNotice = " - a FidoNet echo list browser, freeware.";

}  // namespace qv
