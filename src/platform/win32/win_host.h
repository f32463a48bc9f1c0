// The PC services on Windows: our own layer answers where DOS did, and the
// Windows query says Windows.
#pragma once

#include "ui/pc_services.h"

namespace qv {

class Console;

class WinPcServices final : public PcServices {
 public:
  // The console to wait on when the program gives the processor back; may be
  // attached after the detection, which needs none.
  void attach(Console& con) { con_ = &con; }

  // DOS 5.0 as a Windows DOS box reports it; never OS/2 or DESQview.
  DosVersion dos_version() override { return {5, 0}; }
  std::uint8_t desqview_check(std::uint16_t& bx) override;
  std::uint16_t windows_query() override { return 0; }
  // Each waits on the console for a short time and returns as soon as a key comes.
  void dos_idle() override { wait(); }
  void desqview_pause() override { wait(); }
  void release_time_slice() override { wait(); }

 private:
  void wait();
  Console* con_ = nullptr;
};

}  // namespace qv
