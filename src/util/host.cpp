/*
 * Finds the host by probing the PC services, then words the banner and yields the processor to
 * suit. show_banner and idle_slice go by the HostState passed in and do not probe for the host
 * again. An unlisted kind gets no host line and no idle call.
 */
#include "util/host.h"

namespace qv {

// The title is written right before the notice, so this blank separates them.
static_assert(kBannerNotice.size() == 41 && kBannerNotice[0] == ' ');

HostKind detect_host(PcServices& pc) {
  // First match wins: major 20 or more is OS/2 before DESQview or Windows is asked.
  if (pc.dos_version().major >= 20) return HostKind::Os2;
  std::uint16_t bx = 0;
  if (pc.desqview_check(bx) != 0xFF) return HostKind::Desqview;
  if (pc.windows_query() == 0) return HostKind::Windows;
  return HostKind::Dos;
}

std::uint16_t query_desqview(PcServices& pc) {
  std::uint16_t bx = 0;
  if (pc.desqview_check(bx) == 0xFF) return 0;
  return bx;
}

void show_banner(Console& con, PcServices& pc, std::string_view title, const HostState& host) {
  con.write_text(title);
  con.write_line(kBannerNotice);
  switch (host.kind) {
    case HostKind::Dos: {
      const PcServices::DosVersion v = pc.dos_version();
      con.write_text("Running under MS-DOS v");
      con.write_text(static_cast<int>(v.major));
      con.write_text(".");
      con.write_text(static_cast<int>(v.minor));
      con.write_line(".");
      break;
    }
    case HostKind::Os2:
      con.write_line("Running under OS/2.");
      break;
    case HostKind::Windows:
      con.write_line("Running under Windows.");
      break;
    case HostKind::Desqview: {
      // 0x0228 splits into 2 and 40, shown as 2.40.
      const unsigned major = host.desqview_version >> 8;
      const unsigned minor = host.desqview_version & 0xFF;
      con.write_text("Running under DESQview v");
      con.write_text(Real{major + minor / 100.0, 4, 2});
      con.write_line(".");
      break;
    }
    default:
      break;
  }
}

void idle_slice(PcServices& pc, const HostState& host) {
  switch (host.kind) {
    case HostKind::Dos: pc.dos_idle(); break;
    case HostKind::Desqview: pc.desqview_pause(); break;
    case HostKind::Windows:
    case HostKind::Os2: pc.release_time_slice(); break;
    default: break;
  }
}

}  // namespace qv
