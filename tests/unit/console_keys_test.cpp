// The Windows console's key events as PC keys: the events are those the
// console gives for each key (virtual key, scan code, character, state).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "term/console_keys.h"

namespace qv {
namespace {

using namespace console_state;

// One key event and the PC key it must give; an empty want means that the event gives no key. The
// text in what appears in failures and also becomes the test's name.
struct KeyCase {
  const char* what;
  ConsoleKeyEvent event;
  std::optional<PcKey> want;
};

// A key press; the release in the table is built by hand because this always sets the first field
// to true.
ConsoleKeyEvent ev(std::uint16_t vk, std::uint16_t scan, char16_t ch = 0, std::uint32_t state = 0) {
  return ConsoleKeyEvent{true, vk, scan, ch, state};
}

class ConsoleKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeys, GivesThePcCode) {
  const KeyCase& c = GetParam();
  const std::optional<PcKey> got = pc_key_from_console(c.event);
  // Has to stop the test on a mismatch, since want is dereferenced below whenever got holds a key.
  // When both are empty, there is nothing more to compare.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
  if (got) {
    EXPECT_EQ(got->ch, c.want->ch) << c.what;
    EXPECT_EQ(got->scan, c.want->scan) << c.what;
  }
}

// A key without a character gives 0 and a code that depends on the shift state. F1 to F10 add 25
// to the scan code with Shift, 35 with Ctrl and 45 with Alt: Shift-F1 is 59 + 25 = 84, Alt-F10 is
// 68 + 45 = 113. Alt with a digit of the top row adds 118, so Alt-1 is 2 + 118 = 120, while Alt
// with a letter keeps the scan code. Right Alt together with left Ctrl is AltGr and keeps its
// character; right Alt alone drops it.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleKeys,
    ::testing::Values(
        // Characters keep their key's scan code.
        KeyCase{"a", ev('A', 30, u'a'), PcKey{'a', 30}},
        KeyCase{"Shift-T", ev('T', 20, u'T', kShift), PcKey{'T', 20}},
        KeyCase{"Enter", ev(0x0D, 28, u'\r'), PcKey{13, 28}},
        KeyCase{"keypad Enter", ev(0x0D, 28, u'\r', kEnhanced), PcKey{13, 28}},
        KeyCase{"Ctrl-Enter", ev(0x0D, 28, u'\n', kLeftCtrl), PcKey{10, 28}},
        KeyCase{"Esc", ev(0x1B, 1, u'\x1b'), PcKey{27, 1}},
        KeyCase{"Esc without its character (wine)", ev(0x1B, 1), PcKey{27, 1}},
        KeyCase{"Backspace", ev(0x08, 14, u'\b'), PcKey{8, 14}},
        KeyCase{"Tab", ev(0x09, 15, u'\t'), PcKey{9, 15}},
        KeyCase{"Shift-Tab", ev(0x09, 15, u'\t', kShift), PcKey{0, 15}},
        KeyCase{"Ctrl-C is character 3", ev('C', 46, u'\x03', kLeftCtrl), PcKey{3, 46}},
        KeyCase{"Ctrl-2 is Ctrl-@", ev('2', 3, 0, kRightCtrl), PcKey{0, 3}},
        KeyCase{"keypad 7 with Num Lock", ev(0x67, 71, u'7', kNumLock), PcKey{'7', 71}},
        KeyCase{"e acute is CP437 130", ev(0xDE, 40, u'\u00e9'), PcKey{130, 40}},
        KeyCase{"AltGr character", ev('Q', 16, u'@', kRightAlt | kLeftCtrl), PcKey{'@', 16}},
        // Keys without a character: 0 and the PC's code.
        KeyCase{"Up", ev(0x26, 72, 0, kEnhanced), PcKey{0, 72}},
        KeyCase{"keypad Up without Num Lock", ev(0x26, 72), PcKey{0, 72}},
        KeyCase{"Shift-Down", ev(0x28, 80, 0, kShift | kEnhanced), PcKey{0, 80}},
        KeyCase{"Ctrl-Left", ev(0x25, 75, 0, kLeftCtrl | kEnhanced), PcKey{0, 115}},
        KeyCase{"Ctrl-PgUp", ev(0x21, 73, 0, kRightCtrl), PcKey{0, 132}},
        KeyCase{"Alt-Home", ev(0x24, 71, 0, kLeftAlt), PcKey{0, 151}},
        KeyCase{"Del", ev(0x2E, 83, 0, kEnhanced), PcKey{0, 83}},
        KeyCase{"F1", ev(0x70, 59), PcKey{0, 59}},
        KeyCase{"F10", ev(0x79, 68), PcKey{0, 68}},
        KeyCase{"Shift-F1", ev(0x70, 59, 0, kShift), PcKey{0, 84}},
        KeyCase{"Ctrl-F5", ev(0x74, 63, 0, kLeftCtrl), PcKey{0, 98}},
        KeyCase{"Alt-F10", ev(0x79, 68, 0, kLeftAlt), PcKey{0, 113}},
        KeyCase{"F11", ev(0x7A, 87), PcKey{0, 133}},
        KeyCase{"Ctrl-F12", ev(0x7B, 88, 0, kLeftCtrl), PcKey{0, 138}},
        KeyCase{"Alt-X", ev('X', 45, u'x', kLeftAlt), PcKey{0, 45}},
        KeyCase{"right Alt-X", ev('X', 45, u'x', kRightAlt), PcKey{0, 45}},
        KeyCase{"Alt-1", ev('1', 2, u'1', kLeftAlt), PcKey{0, 120}},
        KeyCase{"Alt-=", ev(0xBB, 13, u'=', kLeftAlt), PcKey{0, 131}},
        // Nothing for the PC.
        KeyCase{"a release", ConsoleKeyEvent{false, 'A', 30, u'a', 0}, std::nullopt},
        KeyCase{"Alt alone", ev(0x12, 56, 0, kLeftAlt), std::nullopt},
        KeyCase{"Shift alone", ev(0x10, 42, 0, kShift), std::nullopt},
        KeyCase{"Num Lock", ev(0x90, 69, 0, kNumLock), std::nullopt},
        KeyCase{"Ctrl-Break (the handler's)", ev(0x03, 70, 0, kLeftCtrl), std::nullopt},
        KeyCase{"a character CP437 lacks", ev('E', 18, u'\u20ac', kRightAlt | kLeftCtrl), std::nullopt},
        KeyCase{"half of a surrogate pair", ev(0, 0, u'\xd83d'), std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase>& param) {
      // GoogleTest takes only letters, digits and underscores in these names and wants each one to
      // be unique. Two cases that differ only in punctuation would clash: "Alt-=" becomes "Alt",
      // and so would "Alt--".
      std::string name;
      for (const char* p = param.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
}  // namespace qv
