#include "term/console_keys.h"

#include "term/cp437.h"

namespace qv {

namespace {

namespace vk {
constexpr std::uint16_t kCancel = 0x03, kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10, kControl = 0x11,
                        kMenu = 0x12, kPause = 0x13, kCapital = 0x14, kEscape = 0x1B, kPrior = 0x21, kNext = 0x22,
                        kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28,
                        kInsert = 0x2D, kDelete = 0x2E, kLWin = 0x5B, kRWin = 0x5C, kApps = 0x5D, kF1 = 0x70,
                        kF10 = 0x79, kF11 = 0x7A, kF12 = 0x7B, kNumLock = 0x90, kScroll = 0x91, kLShift = 0xA0,
                        kRMenu = 0xA5;
}  // namespace vk

enum class Mod { None, Shift, Ctrl, Alt };

Mod modifier(std::uint32_t state) {
  using namespace console_state;
  if (state & (kLeftAlt | kRightAlt)) return Mod::Alt;
  if (state & (kLeftCtrl | kRightCtrl)) return Mod::Ctrl;
  if (state & kShift) return Mod::Shift;
  return Mod::None;
}

bool modifier_only(std::uint16_t v) {
  return v == vk::kShift || v == vk::kControl || v == vk::kMenu || v == vk::kCapital || v == vk::kNumLock ||
         v == vk::kScroll || v == vk::kLWin || v == vk::kRWin || v == vk::kApps || v == vk::kPause ||
         (v >= vk::kLShift && v <= vk::kRMenu);
}

// The cursor block by virtual key (the keypad's arrows without Num Lock
// give the same keys): its plain, Ctrl and Alt codes.
struct CursorKey {
  std::uint16_t vk;
  std::uint8_t plain, ctrl, alt;
};
constexpr CursorKey kCursorKeys[] = {
    {vk::kHome, scan::kHome, scan::kCtrlHome, scan::kAltHome},
    {vk::kUp, scan::kUp, scan::kCtrlUp, scan::kAltUp},
    {vk::kPrior, scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp},
    {vk::kLeft, scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
    {vk::kRight, scan::kRight, scan::kCtrlRight, scan::kAltRight},
    {vk::kEnd, scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
    {vk::kDown, scan::kDown, scan::kCtrlDown, scan::kAltDown},
    {vk::kNext, scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn},
    {vk::kInsert, scan::kIns, scan::kCtrlIns, scan::kAltIns},
    {vk::kDelete, scan::kDel, scan::kCtrlDel, scan::kAltDel},
};

std::uint8_t function_key(std::uint16_t v, Mod m) {
  if (v >= vk::kF1 && v <= vk::kF10) {
    const auto n = static_cast<std::uint8_t>(v - vk::kF1);
    switch (m) {
      case Mod::None: return static_cast<std::uint8_t>(scan::kF1 + n);
      case Mod::Shift: return static_cast<std::uint8_t>(scan::kShiftF1 + n);
      case Mod::Ctrl: return static_cast<std::uint8_t>(scan::kCtrlF1 + n);
      case Mod::Alt: return static_cast<std::uint8_t>(scan::kAltF1 + n);
    }
  }
  const bool f11 = v == vk::kF11;
  switch (m) {
    case Mod::None: return f11 ? scan::kF11 : scan::kF12;
    case Mod::Shift: return f11 ? scan::kShiftF11 : scan::kShiftF12;
    case Mod::Ctrl: return f11 ? scan::kCtrlF11 : scan::kCtrlF12;
    case Mod::Alt: return f11 ? scan::kAltF11 : scan::kAltF12;
  }
  return 0;
}

// The code page 437 character for what the console typed, or -1.
int pc_char(char16_t ch) {
  if (ch < 0x80) return ch;
  if (ch >= 0xD800 && ch <= 0xDFFF) return -1;  // half of a pair: nothing the PC has
  return unicode_to_cp437(ch);
}

// Alt with a key: 0 and the key's scan code, the top row's as the PC numbers them.
PcKey alt_key(const ConsoleKeyEvent& e) {
  if (e.scan >= 2 && e.scan <= 13) return {0, static_cast<std::uint8_t>(scan::kAlt1 + (e.scan - 2))};
  if (e.vk == vk::kTab) return {0, 165};
  return {0, static_cast<std::uint8_t>(e.scan)};
}

}  // namespace

std::optional<PcKey> pc_key_from_console(const ConsoleKeyEvent& e) {
  using namespace console_state;
  if (!e.down || modifier_only(e.vk) || e.vk == vk::kCancel) return std::nullopt;
  const Mod m = modifier(e.state);
  // AltGr is Ctrl with the right Alt: a character on most keyboards.
  const bool alt_gr = (e.state & kRightAlt) && (e.state & (kLeftCtrl | kRightCtrl)) && e.ch >= 32;

  if (e.vk >= vk::kF1 && e.vk <= vk::kF12) return PcKey{0, function_key(e.vk, m)};
  for (const CursorKey& k : kCursorKeys) {
    if (k.vk != e.vk) continue;
    const std::uint8_t code = m == Mod::Ctrl ? k.ctrl : m == Mod::Alt ? k.alt : k.plain;
    return PcKey{0, code};
  }
  const auto sc = static_cast<std::uint8_t>(e.scan);
  if (m == Mod::Alt && !alt_gr) return alt_key(e);
  if (e.vk == vk::kTab && m == Mod::Shift) return PcKey{0, scan::kShiftTab};
  // The few keys whose character the PC fixes whatever the console says
  // (wine gives ESC without its character).
  if (e.vk == vk::kReturn) return PcKey{static_cast<std::uint8_t>(m == Mod::Ctrl ? 10 : key::kEnter), sc};
  if (e.vk == vk::kBack) return PcKey{static_cast<std::uint8_t>(m == Mod::Ctrl ? 127 : key::kBackspace), sc};
  if (e.vk == vk::kEscape) return PcKey{key::kEsc, sc};
  if (e.vk == vk::kTab) return PcKey{key::kTab, sc};
  if (e.ch == 0) {
    // Ctrl-2 is Ctrl-@, the NUL character; other keys without a character
    // have no PC code.
    if (m == Mod::Ctrl && e.scan == 3) return PcKey{0, scan::kCtrlAt};
    return std::nullopt;
  }
  const int c = pc_char(e.ch);
  if (c <= 0) return std::nullopt;
  return PcKey{static_cast<std::uint8_t>(c), sc};
}

}  // namespace qv
