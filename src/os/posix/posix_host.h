// The PC services on a POSIX system: our own layer answers where DOS did.
#pragma once

#include "ui/console_pc_services.h"

namespace qv {

class PosixPcServices final : public ConsolePcServices {
 public:
  // Windows under the Windows Subsystem for Linux.
  std::uint16_t windows_query() override;
};

}  // namespace qv
