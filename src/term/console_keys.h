// The Windows console's key events as the PC's key codes. Pure, so that it
// builds and is tested everywhere; the console device feeds it what
// ReadConsoleInputW gives.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/keys.h"

namespace qv {

// A key event as the console reports it (KEY_EVENT_RECORD's fields).
struct ConsoleKeyEvent {
  bool down = true;
  std::uint16_t vk = 0;    // the virtual-key code
  std::uint16_t scan = 0;  // the keyboard's scan code: the PC's own
  char16_t ch = 0;         // the character, 0 for none
  std::uint32_t state = 0; // the modifier and lock bits below
};

namespace console_state {
inline constexpr std::uint32_t kRightAlt = 0x0001, kLeftAlt = 0x0002, kRightCtrl = 0x0004, kLeftCtrl = 0x0008,
                               kShift = 0x0010, kNumLock = 0x0020, kEnhanced = 0x0100;
}  // namespace console_state

// The PC key for a key press, or nothing for a release, a modifier or lock
// key on its own, Ctrl-Break (the console's break handler takes it) and a
// character the PC does not have.
std::optional<PcKey> pc_key_from_console(const ConsoleKeyEvent& e);

}  // namespace qv
