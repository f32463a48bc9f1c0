// PC services whose answers a test sets (by default those of plain DOS 5.0),
// counting the idle calls.
#pragma once

#include "ui/pc_services.h"

namespace qv::test {

class FakePcServices : public PcServices {
 public:
  DosVersion version{5, 0};
  std::uint8_t desqview_al = 0xFF;
  std::uint16_t desqview_bx = 0;
  std::uint16_t windows_ax = 0x160A;
  int dos_idles = 0, desqview_pauses = 0, releases = 0;

  DosVersion dos_version() override { return version; }
  std::uint8_t desqview_check(std::uint16_t& bx) override {
    if (desqview_al != 0xFF) bx = desqview_bx;
    return desqview_al;
  }
  std::uint16_t windows_query() override { return windows_ax; }
  void dos_idle() override { ++dos_idles; }
  void desqview_pause() override { ++desqview_pauses; }
  void release_time_slice() override { ++releases; }
  [[nodiscard]] int idles() const { return dos_idles + desqview_pauses + releases; }
};

}  // namespace qv::test
