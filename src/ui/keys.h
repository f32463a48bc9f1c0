// The PC's keys by name. Reading the keyboard gives a character code, or 0
// and then a scan code for a key that has no character (arrows, function
// keys, Alt combinations). The key decoder produces these codes, the screens
// test them and the tests script them.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

// A keystroke as the PC keyboard gives it: a character, or ch 0 and a scan code.
struct PcKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

// Character codes the program gives a meaning.
namespace key {
inline constexpr std::uint8_t kCtrlC = 3;  // with the C key's scan code: Ctrl-Break on a terminal
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEsc = 27;
}  // namespace key

// Scan codes, for keys that come as 0 and the code.
namespace scan {

// The scan codes of the letter keys A to Z: Alt with a letter gives its key's code.
inline constexpr std::array<std::uint8_t, 26> kLetterKeys = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};
constexpr std::uint8_t letter_key(char upper) { return kLetterKeys[static_cast<unsigned>(upper - 'A')]; }

inline constexpr std::uint8_t kCtrlAt = 3;  // Ctrl-@, the NUL character
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kAltX = letter_key('X');

// The cursor keys and their block. Shift gives the plain codes.
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                              kPgDn = 81, kIns = 82, kDel = 83;
inline constexpr std::uint8_t kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118, kCtrlHome = 119,
                              kCtrlPgUp = 132, kCtrlUp = 141, kCtrlDown = 145, kCtrlIns = 146, kCtrlDel = 147;
inline constexpr std::uint8_t kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155, kAltRight = 157,
                              kAltEnd = 159, kAltDown = 160, kAltPgDn = 161, kAltIns = 162, kAltDel = 163;

// Function keys: F1 to F10 run in rows of ten codes, plain, with Shift, Ctrl
// and Alt (F(n) = the row's F1 + n - 1); F11 and F12 came later, apart.
inline constexpr std::uint8_t kF1 = 59, kShiftF1 = 84, kCtrlF1 = 94, kAltF1 = 104;
inline constexpr std::uint8_t kF11 = 133, kF12 = 134, kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137,
                              kCtrlF12 = 138, kAltF11 = 139, kAltF12 = 140;

// Alt with the top row: 1 to 9, 0, '-', '='.
inline constexpr std::uint8_t kAlt1 = 120, kAlt0 = 129, kAltMinus = 130, kAltEquals = 131;

}  // namespace scan
}  // namespace qv
