// Which host the program runs under, the start-up banner, and giving the
// processor back while waiting for keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/pc_services.h"
#include "ui/console.h"

namespace qv {

// The host the program found at start; a value outside these is a host
// given no special treatment.
enum class HostKind : std::uint8_t { Dos = 0, Os2 = 1, Windows = 2, Desqview = 3 };

struct HostState {
  HostKind kind = HostKind::Dos;
  std::uint16_t desqview_version = 0;
};

HostKind detect_host(PcServices& pc);
std::uint16_t query_desqview(PcServices& pc);
void show_banner(Console& con, PcServices& pc, std::string_view title, const HostState& host);
void idle_slice(PcServices& pc, const HostState& host);

// The maker's notice that follows the title on the banner's first line.
inline constexpr std::string_view kBannerNotice = " - a FidoNet echo list browser, freeware.";

}  // namespace qv
