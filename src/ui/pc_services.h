// The PC services beneath the program that are not the console: the DOS
// version, the DESQview check, the Windows query and the idle calls. The
// platform layer answers them; tests fake them.
#pragma once

#include <cstdint>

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

}  // namespace qv
