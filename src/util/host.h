// Which host the program runs under, the start-up banner, and giving the
// processor back while waiting for keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/pc_services.h"
#include "ui/console.h"

namespace qv {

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
