#include "ui/console_pc_services.h"

#include "ui/console.h"

namespace qv {

std::uint8_t ConsolePcServices::desqview_check(std::uint16_t& bx) {
  (void)bx;
  return 0xFF;
}

void ConsolePcServices::wait() {
  // Long enough to use next to no processor time, short enough that a
  // frame pending from long work still goes out promptly.
  if (con_) con_->wait_for_input(100);
}

}  // namespace qv
