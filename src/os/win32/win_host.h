// The PC services on Windows: our own layer answers where DOS did, and the
// Windows query says Windows.
#pragma once

#include "ui/console_pc_services.h"

namespace qv {

class WinPcServices final : public ConsolePcServices {
 public:
  std::uint16_t windows_query() override { return 0; }
};

}  // namespace qv
