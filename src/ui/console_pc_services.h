// The PC services our own layer answers on every system: DOS 5.0, never OS/2
// or DESQview, and the idle calls, which wait on the console.
#pragma once

#include "ui/pc_services.h"

namespace qv {

class Console;

class ConsolePcServices : public PcServices {
 public:
  // The console to wait on when the program gives the processor back; may be
  // attached after the detection, which needs none.
  void attach(Console& con) { con_ = &con; }

  DosVersion dos_version() override { return {5, 0}; }
  std::uint8_t desqview_check(std::uint16_t& bx) override;
  // Each waits on the console for a short time and returns as soon as a key comes.
  void dos_idle() override { wait(); }
  void desqview_pause() override { wait(); }
  void release_time_slice() override { wait(); }

 private:
  void wait();
  Console* con_ = nullptr;
};

}  // namespace qv
