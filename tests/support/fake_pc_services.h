// PC services whose answers a test sets (by default those of plain DOS 5.0),
// counting the idle calls. Given a console, each idle call also waits on it
// for a key, as the program's own services do: a scripted key arrives there.
#pragma once

#include "ui/console.h"
#include "ui/pc_services.h"

namespace qv::test {

class FakePcServices : public PcServices {
 public:
  explicit FakePcServices(Console* waits_on = nullptr) : con_(waits_on) {}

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
  void dos_idle() override {
    ++dos_idles;
    wait();
  }
  void desqview_pause() override {
    ++desqview_pauses;
    wait();
  }
  void release_time_slice() override {
    ++releases;
    wait();
  }
  [[nodiscard]] int idles() const { return dos_idles + desqview_pauses + releases; }

 private:
  void wait() {
    if (con_) (void)con_->wait_for_input(100);
  }
  Console* con_;
};

}  // namespace qv::test
