// The key decoder: bytes as terminals send them, whole and split byte by
// byte, and the PC keys they give: Alt forms, each terminal family's
// sequences and unknown ones, UTF-8, the timing of a lone ESC, and the
// terminal's replies among the keys.
//
// Long because it is mostly tables of byte strings and their keys, one
// table per kind of key or terminal family.
#include "term/key_decoder.h"
#include "term/terminal_profile.h"
#include "support/terminal_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

using Keys = std::vector<PcKey>;

PcKey ext(int scan) { return PcKey{0, static_cast<std::uint8_t>(scan)}; }
PcKey chr(int ch) { return PcKey{static_cast<std::uint8_t>(ch), 0}; }
const PcKey kEscKey = chr(key::kEsc);

std::string describe(const Keys& keys) {
  std::string s;
  for (const PcKey& k : keys) {
    s += k.ch != 0 ? "ch " + std::to_string(k.ch) : "scan " + std::to_string(k.scan);
    if (k.ch != 0 && k.scan != 0) s += "/" + std::to_string(k.scan);
    s += "; ";
  }
  return s.empty() ? "(none)" : s;
}

// Everything the bytes decode to: fed in one piece or byte by byte (1 ms
// apart, well inside the timeout), polling after every feed, then settled
// by waiting past the timeout.
Keys decode(std::string_view bytes, KeyDecoder::Options opt, bool bytewise) {
  KeyDecoder d(opt);
  Keys out;
  std::int64_t t = 1000;
  auto drain = [&](std::int64_t now) {
    while (auto k = d.next(now)) out.push_back(*k);
  };
  if (bytewise) {
    for (char c : bytes) {
      d.feed(std::string_view(&c, 1), t);
      drain(t);
      ++t;
    }
  } else {
    d.feed(bytes, t);
    drain(t);
  }
  drain(t + 10'000);
  EXPECT_EQ(d.ms_until_timeout(t + 10'000), -1) << "bytes left pending";
  return out;
}

// The decoder as the family table sets it up for a TERM.
KeyDecoder::Options opts(const char* term, bool utf8 = true) {
  KeyDecoder::Options o = choose_profile(test::env(term)).key_options();
  o.utf8 = utf8;
  return o;
}

struct Case {
  const char* term;
  std::string bytes;
  Keys want;
};

// Every case must give the same keys whole and split into single bytes.
void check_cases(const std::vector<Case>& cases, bool utf8 = true) {
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bytes \"" << testing::PrintToString(c.bytes) << "\" TERM=" << c.term
                                      << (bytewise ? " byte by byte" : " whole"));
      const Keys got = decode(c.bytes, opts(c.term, utf8), bytewise);
      EXPECT_EQ(got, c.want) << "got " << describe(got) << " want " << describe(c.want);
    }
  }
}

// One TERM for each way of sending keys.
constexpr const char* X = "xterm";
constexpr const char* R = "rxvt";
constexpr const char* L = "linux";
constexpr const char* S = "screen";
constexpr const char* P = "putty";
constexpr const char* A = "ansi";

TEST(KeyDecoderPlain, BytesAsThePcGivesThem) {
  check_cases({
      {X, "a", {chr('a')}}, {X, "Z~ ", {chr('Z'), chr('~'), chr(' ')}}, {X, "\r", {chr(key::kEnter)}},
      {X, "\n", {chr(key::kEnter)}}, {X, "\t", {chr(key::kTab)}}, {X, "\x7f", {chr(key::kBackspace)}},
      {X, "\b", {chr(key::kBackspace)}}, {X, "\x01\x1a", {chr(1), chr(26)}}, {X, "\x03", {PcKey{3, 46}}},
      {X, std::string("\0", 1), {ext(scan::kCtrlAt)}},
      {X, "\x1c", {chr(28)}},
  });
}

TEST(KeyDecoderPlain, TheTerminalsEraseByteIsBackspace) {
  KeyDecoder::Options o;
  o.verase = 0x17;  // stty erase ^W
  EXPECT_EQ(decode("\x17\x7f\b", o, false), (Keys{chr(key::kBackspace), chr(key::kBackspace), chr(key::kBackspace)}));
  // A disabled erase character (0) leaves Ctrl-@ alone, and an erase set to
  // ESC or Enter does not take those keys away.
  o.verase = 0;
  EXPECT_EQ(decode(std::string("\0", 1), o, false), (Keys{ext(scan::kCtrlAt)}));
  o.verase = 13;
  EXPECT_EQ(decode("\r", o, false), (Keys{chr(key::kEnter)}));
  o.verase = 27;
  EXPECT_EQ(decode("\x1b", o, false), (Keys{kEscKey}));
}

TEST(KeyDecoderAlt, LettersFollowThePcKeyboardRows) {
  // The PC numbers its Alt-letter codes along the keyboard's rows.
  const std::vector<std::pair<std::string_view, int>> rows = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
  for (const auto& [row, first] : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const char lower = row[i];
      const char upper = static_cast<char>(lower - 'a' + 'A');
      const PcKey want = ext(first + static_cast<int>(i));
      EXPECT_EQ(decode(std::string{'\x1b', lower}, {}, false), (Keys{want})) << "Alt-" << lower;
      EXPECT_EQ(decode(std::string{'\x1b', upper}, {}, true), (Keys{want})) << "Alt-" << upper;
    }
  }
}

TEST(KeyDecoderAlt, DigitsSignsAndKeysWithoutAnAltCode) {
  check_cases({
      {X, "\x1bx", {ext(scan::kAltX)}}, {X, "\x1b" "1", {ext(scan::kAlt1)}}, {X, "\x1b" "9", {ext(scan::kAlt1 + 8)}},
      {X, "\x1b" "0", {ext(scan::kAlt0)}}, {X, "\x1b-", {ext(scan::kAltMinus)}}, {X, "\x1b=", {ext(scan::kAltEquals)}},
      // No PC code for Alt with these: the key alone, never ESC.
      {X, "\x1b,", {chr(',')}}, {X, "\x1b\r", {chr(key::kEnter)}}, {X, "\x1b\x7f", {chr(key::kBackspace)}},
      {X, "\x1b\xc3\xa9", {chr(130)}},
      // ESC ESC: the first is ESC; the second starts anew.
      {X, "\x1b\x1bx", {kEscKey, ext(scan::kAltX)}}, {X, "\x1b\x1b", {kEscKey, kEscKey}},
      {X, "\x1b\x1b\r", {kEscKey, chr(key::kEnter)}},
      // ESC O with nothing after it is Alt-O, not a broken SS3.
      {X, "\x1bO", {ext(scan::letter_key('O'))}}, {X, "\x1b\x1bO", {kEscKey, ext(scan::letter_key('O'))}},
  });
}

TEST(KeyDecoderSequences, XtermStyle) {
  check_cases({
      // Arrows and the editing block, normal and application mode.
      {X, "\x1b[A", {ext(scan::kUp)}}, {X, "\x1b[B", {ext(scan::kDown)}}, {X, "\x1b[C", {ext(scan::kRight)}},
      {X, "\x1b[D", {ext(scan::kLeft)}}, {X, "\x1b[H", {ext(scan::kHome)}}, {X, "\x1b[F", {ext(scan::kEnd)}},
      {X, "\x1bOA", {ext(scan::kUp)}}, {X, "\x1bOB", {ext(scan::kDown)}}, {X, "\x1bOC", {ext(scan::kRight)}},
      {X, "\x1bOD", {ext(scan::kLeft)}}, {X, "\x1bOH", {ext(scan::kHome)}}, {X, "\x1bOF", {ext(scan::kEnd)}},
      {X, "\x1b[2~", {ext(scan::kIns)}}, {X, "\x1b[3~", {ext(scan::kDel)}}, {X, "\x1b[5~", {ext(scan::kPgUp)}},
      {X, "\x1b[6~", {ext(scan::kPgDn)}}, {X, "\x1b[1~", {ext(scan::kHome)}}, {X, "\x1b[4~", {ext(scan::kEnd)}},
      // Ctrl.
      {X, "\x1b[1;5A", {ext(scan::kCtrlUp)}}, {X, "\x1b[1;5B", {ext(scan::kCtrlDown)}},
      {X, "\x1b[1;5D", {ext(scan::kCtrlLeft)}}, {X, "\x1b[1;5C", {ext(scan::kCtrlRight)}},
      {X, "\x1b[1;5H", {ext(scan::kCtrlHome)}}, {X, "\x1b[1;5F", {ext(scan::kCtrlEnd)}},
      {X, "\x1b[5;5~", {ext(scan::kCtrlPgUp)}}, {X, "\x1b[6;5~", {ext(scan::kCtrlPgDn)}},
      {X, "\x1b[2;5~", {ext(scan::kCtrlIns)}}, {X, "\x1b[3;5~", {ext(scan::kCtrlDel)}},
      // Alt.
      {X, "\x1b[1;3A", {ext(scan::kAltUp)}}, {X, "\x1b[1;3B", {ext(scan::kAltDown)}},
      {X, "\x1b[1;3D", {ext(scan::kAltLeft)}}, {X, "\x1b[1;3C", {ext(scan::kAltRight)}},
      {X, "\x1b[1;3H", {ext(scan::kAltHome)}}, {X, "\x1b[1;3F", {ext(scan::kAltEnd)}},
      {X, "\x1b[5;3~", {ext(scan::kAltPgUp)}}, {X, "\x1b[6;3~", {ext(scan::kAltPgDn)}},
      {X, "\x1b[2;3~", {ext(scan::kAltIns)}}, {X, "\x1b[3;3~", {ext(scan::kAltDel)}},
      // Shift has no codes of its own here; combinations pick Alt, then Ctrl.
      {X, "\x1b[1;2A", {ext(scan::kUp)}}, {X, "\x1b[3;2~", {ext(scan::kDel)}}, {X, "\x1b[1;2H", {ext(scan::kHome)}},
      {X, "\x1b[1;6A", {ext(scan::kCtrlUp)}}, {X, "\x1b[1;7A", {ext(scan::kAltUp)}},
      {X, "\x1b[1;4C", {ext(scan::kAltRight)}}, {X, "\x1b[1;8D", {ext(scan::kAltLeft)}},
      {X, "\x1b[Z", {ext(scan::kShiftTab)}},
      // Function keys.
      {X, "\x1bOP", {ext(scan::kF1)}}, {X, "\x1bOQ", {ext(scan::kF1 + 1)}}, {X, "\x1bOR", {ext(scan::kF1 + 2)}},
      {X, "\x1bOS", {ext(scan::kF1 + 3)}}, {X, "\x1b[15~", {ext(scan::kF1 + 4)}}, {X, "\x1b[17~", {ext(scan::kF1 + 5)}},
      {X, "\x1b[18~", {ext(scan::kF1 + 6)}}, {X, "\x1b[19~", {ext(scan::kF1 + 7)}},
      {X, "\x1b[20~", {ext(scan::kF1 + 8)}}, {X, "\x1b[21~", {ext(scan::kF1 + 9)}}, {X, "\x1b[23~", {ext(scan::kF11)}},
      {X, "\x1b[24~", {ext(scan::kF12)}}, {X, "\x1b[1;2P", {ext(scan::kShiftF1)}},
      {X, "\x1b[1;2S", {ext(scan::kShiftF1 + 3)}}, {X, "\x1b[15;2~", {ext(scan::kShiftF1 + 4)}},
      {X, "\x1b[17;2~", {ext(scan::kShiftF1 + 5)}}, {X, "\x1b[21;2~", {ext(scan::kShiftF1 + 9)}},
      {X, "\x1b[23;2~", {ext(scan::kShiftF11)}}, {X, "\x1b[24;2~", {ext(scan::kShiftF12)}},
      {X, "\x1b[1;5P", {ext(scan::kCtrlF1)}}, {X, "\x1b[1;5R", {ext(scan::kCtrlF1 + 2)}},
      {X, "\x1b[15;5~", {ext(scan::kCtrlF1 + 4)}}, {X, "\x1b[21;5~", {ext(scan::kCtrlF1 + 9)}},
      {X, "\x1b[23;5~", {ext(scan::kCtrlF11)}}, {X, "\x1b[24;5~", {ext(scan::kCtrlF12)}},
      {X, "\x1b[1;3Q", {ext(scan::kAltF1 + 1)}}, {X, "\x1b[17;3~", {ext(scan::kAltF1 + 5)}},
      {X, "\x1b[21;3~", {ext(scan::kAltF1 + 9)}}, {X, "\x1b[23;3~", {ext(scan::kAltF11)}},
      {X, "\x1b[24;3~", {ext(scan::kAltF12)}}, {X, "\x1b[1;6P", {ext(scan::kCtrlF1)}},
      {X, "\x1b[15;4~", {ext(scan::kAltF1 + 4)}}, {X, "\x1b[17;7~", {ext(scan::kAltF1 + 5)}},
      // The old forms with the modifier in SS3.
      {X, "\x1bO2P", {ext(scan::kShiftF1)}}, {X, "\x1bO5Q", {ext(scan::kCtrlF1 + 1)}},
      {X, "\x1bO1;2R", {ext(scan::kShiftF1 + 2)}}, {X, "\x1bO3S", {ext(scan::kAltF1 + 3)}},
      // The keypad in application mode.
      {X, "\x1bOM", {chr(key::kEnter)}}, {X, "\x1bOp\x1bOy\x1bOk", {chr('0'), chr('9'), chr('+')}},
  });
}

TEST(KeyDecoderSequences, RxvtStyle) {
  check_cases({
      {R, "\x1b[a", {ext(scan::kUp)}}, {R, "\x1b[d", {ext(scan::kLeft)}}, {R, "\x1bOa", {ext(scan::kCtrlUp)}},
      {R, "\x1bOb", {ext(scan::kCtrlDown)}}, {R, "\x1bOc", {ext(scan::kCtrlRight)}},
      {R, "\x1bOd", {ext(scan::kCtrlLeft)}}, {R, "\x1b[7~", {ext(scan::kHome)}}, {R, "\x1b[8~", {ext(scan::kEnd)}},
      {R, "\x1b[7$", {ext(scan::kHome)}}, {R, "\x1b[7^", {ext(scan::kCtrlHome)}}, {R, "\x1b[8^", {ext(scan::kCtrlEnd)}},
      {R, "\x1b[5^", {ext(scan::kCtrlPgUp)}}, {R, "\x1b[6^", {ext(scan::kCtrlPgDn)}},
      {R, "\x1b[2^", {ext(scan::kCtrlIns)}}, {R, "\x1b[3^", {ext(scan::kCtrlDel)}}, {R, "\x1b[3$", {ext(scan::kDel)}},
      {R, "\x1b[7@", {ext(scan::kCtrlHome)}}, {R, "\x1b[11~", {ext(scan::kF1)}}, {R, "\x1b[14~", {ext(scan::kF1 + 3)}},
      {R, "\x1b[23~", {ext(scan::kF11)}}, {R, "\x1b[24~", {ext(scan::kF12)}},
      {R, "\x1b[25~", {ext(scan::kShiftF1 + 2)}}, {R, "\x1b[26~", {ext(scan::kShiftF1 + 3)}},
      {R, "\x1b[28~", {ext(scan::kShiftF1 + 4)}}, {R, "\x1b[29~", {ext(scan::kShiftF1 + 5)}},
      {R, "\x1b[31~", {ext(scan::kShiftF1 + 6)}}, {R, "\x1b[34~", {ext(scan::kShiftF1 + 9)}},
      {R, "\x1b[23$", {ext(scan::kShiftF11)}}, {R, "\x1b[24$", {ext(scan::kShiftF12)}},
      {R, "\x1b[11^", {ext(scan::kCtrlF1)}}, {R, "\x1b[24^", {ext(scan::kCtrlF12)}},
      {R, "\x1b[25^", {ext(scan::kCtrlF1 + 2)}}, {R, "\x1b[23@", {ext(scan::kCtrlF11)}},
      {R, "\x1b[17@", {ext(scan::kCtrlF1 + 5)}},
      // Alt: ESC before the key's own sequence.
      {R, "\x1b\x1b[A", {ext(scan::kAltUp)}}, {R, "\x1b\x1b[5~", {ext(scan::kAltPgUp)}},
      {R, "\x1b\x1b[3~", {ext(scan::kAltDel)}}, {R, "\x1b\x1bOd", {ext(scan::kAltLeft)}},
      {R, "\x1b\x1b[7~", {ext(scan::kAltHome)}},
  });
}

TEST(KeyDecoderSequences, LinuxScreenPuttyAnsi) {
  check_cases({
      {L, "\x1b[[A", {ext(scan::kF1)}}, {L, "\x1b[[B", {ext(scan::kF1 + 1)}}, {L, "\x1b[[C", {ext(scan::kF1 + 2)}},
      {L, "\x1b[[D", {ext(scan::kF1 + 3)}}, {L, "\x1b[[E", {ext(scan::kF1 + 4)}}, {L, "\x1b[1~", {ext(scan::kHome)}},
      {L, "\x1b[4~", {ext(scan::kEnd)}}, {L, "\x1b[25~", {ext(scan::kShiftF1 + 2)}},
      {L, "\x1b[29~", {ext(scan::kShiftF1 + 5)}}, {L, "\x1b[34~", {ext(scan::kShiftF1 + 9)}},
      {L, "\x1b[23~", {ext(scan::kF11)}}, {L, "\x1b[24~", {ext(scan::kF12)}}, {L, "\x1b\t", {ext(scan::kShiftTab)}},
      {X, "\x1b\t", {chr(key::kTab)}}, {S, "\x1b[1~", {ext(scan::kHome)}}, {S, "\x1b[4~", {ext(scan::kEnd)}},
      {S, "\x1bOP", {ext(scan::kF1)}}, {S, "\x1b[1;2P", {ext(scan::kShiftF1)}},
      {S, "\x1b[17;2~", {ext(scan::kShiftF1 + 5)}}, {P, "\x1b[11~", {ext(scan::kF1)}},
      {P, "\x1b[1~", {ext(scan::kHome)}}, {P, "\x1b[4~", {ext(scan::kEnd)}}, {P, "\x1b[29~", {ext(scan::kShiftF1 + 5)}},
      {P, "\x1b\x1b[A", {ext(scan::kAltUp)}}, {P, "\x1bOA", {ext(scan::kUp)}}, {A, "\x1b[H", {ext(scan::kHome)}},
      {A, "\x1b[K", {ext(scan::kEnd)}}, {A, "\x1b[V", {ext(scan::kPgUp)}}, {A, "\x1b[U", {ext(scan::kPgDn)}},
      {A, "\x1b[@", {ext(scan::kIns)}}, {A, "\x1b[L", {ext(scan::kIns)}}, {A, "\x1b[A", {ext(scan::kUp)}},
      {A, "\x1bOP", {ext(scan::kF1)}},
  });
}

TEST(KeyDecoderSequences, KeysInARowAndAmidText) {
  check_cases({
      {X, "a\x1b[Ab\x1bOP\r", {chr('a'), ext(scan::kUp), chr('b'), ext(scan::kF1), chr(key::kEnter)}},
      {X, "\x1b[A\x1b[A\x1b[B", {ext(scan::kUp), ext(scan::kUp), ext(scan::kDown)}},
      {R, "\x1b[29~\x1bx", {ext(scan::kShiftF1 + 5), ext(scan::kAltX)}},
  });
}

TEST(KeyDecoderSequences, UnknownAndForeignOnesAreSwallowedWhole) {
  // Each is followed by "x": only the x may come out, never ESC or the
  // sequence's characters.
  const std::vector<std::pair<const char*, std::string>> unknown = {
      {X, "\x1b[I"},                  // focus in
      {X, "\x1b[O"},                  // focus out
      {X, "\x1b[200~"},               // paste start
      {X, "\x1b[201~"},               // paste end
      {X, "\x1b[<0;10;5M"},           // SGR mouse press
      {X, "\x1b[<0;10;5m"},           // SGR mouse release
      {X, "\x1b[M !!"},               // X10 mouse with its three raw bytes
      {X, "\x1b[M\x1b[A"},            // X10 mouse whose bytes look like a sequence
      {X, "\x1b[2026;2$y"},           // ANSI mode report: '$' is not rxvt's Shift here
      {X, "\x1b[>1;4000;0c"},         // device attributes
      {X, "\x1b[12;40R"},             // cursor position report
      {X, "\x1b[99~"},                // a key number nobody knows
      {X, "\x1b[25~"},                // VT220 F13: no PC key on an xterm
      {X, "\x1b[1;5u"},               // kitty keyboard protocol
      {X, "\x1b[27;5;13~"},           // modifyOtherKeys
      {X, "\x1b[E"},                  // keypad 5
      {X, "\x1bO~"},                  // unknown SS3
      {X, "\x1b[[Z"},                 // unknown Linux console form
      {R, "\x1b[99$"},                // unknown rxvt key with Shift
      {X, "\x1b[" + std::string(100, '1') + "~"},  // overlong
      {X, "\x1b[" + std::string(300, ';') + "A"},  // overlong
  };
  for (const auto& [term, bytes] : unknown) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(bytes) + (bytewise ? " byte by byte" : " whole"));
      const Keys got = decode(bytes + "x", opts(term), bytewise);
      EXPECT_EQ(got, (Keys{chr('x')})) << describe(got);
    }
  }
}

TEST(KeyDecoderSequences, ABrokenOffSequenceGivesWayToWhatFollows) {
  check_cases({
      {X, "\x1b[1\x1b[A", {ext(scan::kUp)}},   // the partial one is dropped, the next one read
      {X, "\x1b[1\r", {chr(key::kEnter)}}, {X, "\x1b[\x1bx", {ext(scan::kAltX)}}, {X, "\x1bO1\x1bOP", {ext(scan::kF1)}},
      {X, "\x1b\x1b[1\x1b[B", {ext(scan::kDown)}},
  });
}

TEST(KeyDecoderUtf8, MapsToCp437OrDrops) {
  check_cases({
      {X, "\xc3\xa9", {chr(130)}},               // é
      {X, "\xc3\xa4", {chr(132)}},               // ä
      {X, "\xc2\xa3", {chr(156)}},               // £
      {X, "\xe2\x96\x91", {chr(176)}},           // light shade
      {X, "\xc3\x9f", {chr(225)}},               // ß
      {X, "a\xc3\xa9 b", {chr('a'), chr(130), chr(' '), chr('b')}},
      {X, "\xe2\x82\xac", {}},                   // € has no code
      {X, "\xf0\x9f\x98\x80", {}},               // emoji
      {X, "\xe2\x86\x90", {}},                   // ←: the glyph of 27 must not act as ESC
      {X, "\xe2\x99\xaa", {}},                   // ♪: the glyph of 13 must not act as Enter
      {X, "\xe2\x8c\x82", {}},                   // ⌂ (127)
      {X, "\xc2\x85", {}},                       // a C1 control
      // Invalid UTF-8 is dropped; what follows still decodes.
      {X, "\xff", {}}, {X, "\x80", {}},
      {X, "\xc0\xaf", {}},                       // overlong '/'
      {X, "\xe0\x80\xaf", {}},                   // overlong
      {X, "\xed\xa0\x80", {}},                   // surrogate
      {X, "\xf4\x90\x80\x80", {}},               // beyond U+10FFFF
      {X, "\xc3" "a", {chr('a')}},               // a lead byte cut short
      {X, "\xe2\x82" "a", {chr('a')}}, {X, "\xc3\xc3\xa9", {chr(130)}},
      {X, "a\xe2\x82", {chr('a')}},              // cut off at the end
  });
}

TEST(KeyDecoderUtf8, SingleBytesWhenTheInputIsNotUtf8) {
  check_cases({
                  {X, "\x82\xe9", {chr(0x82), chr(0xe9)}}, {X, "\xc3\xa9", {chr(0xc3), chr(0xa9)}},
                  {X, "\xff", {chr(0xff)}}, {X, "\x1b[A\x9b", {ext(scan::kUp), chr(0x9b)}},
              },
              false);
}

// The timing: a fixture with a 50 ms timeout and a clock the test drives.
class KeyDecoderTiming : public testing::Test {
 protected:
  KeyDecoderTiming() : d_(make()) {}
  static KeyDecoder make() {
    KeyDecoder::Options o;
    o.esc_timeout_ms = 50;
    return KeyDecoder(o);
  }
  void feed(std::string_view bytes, std::int64_t at) { d_.feed(bytes, at); }
  Keys take(std::int64_t now) {
    Keys out;
    while (auto k = d_.next(now)) out.push_back(*k);
    return out;
  }
  KeyDecoder d_;
};

TEST_F(KeyDecoderTiming, LoneEscWaitsForTheTimeoutThenIsEsc) {
  feed("\x1b", 1000);
  EXPECT_EQ(take(1000), Keys{});
  EXPECT_EQ(d_.ms_until_timeout(1000), 50);
  EXPECT_EQ(take(1049), Keys{});
  EXPECT_EQ(d_.ms_until_timeout(1049), 1);
  EXPECT_EQ(take(1050), (Keys{kEscKey}));
  EXPECT_EQ(d_.ms_until_timeout(1050), -1);
  EXPECT_EQ(take(2000), Keys{});
}

TEST_F(KeyDecoderTiming, TimerRunsFromTheLastByte) {
  feed("\x1b", 0);
  feed("[", 30);
  feed("1", 60);
  EXPECT_EQ(take(100), Keys{});  // 100 ms after the ESC, 40 after the last byte
  EXPECT_EQ(d_.ms_until_timeout(100), 10);
  feed(";5", 105);
  EXPECT_EQ(take(150), Keys{});
  feed("A", 154);
  EXPECT_EQ(take(154), (Keys{ext(scan::kCtrlUp)}));
}

TEST_F(KeyDecoderTiming, UnfinishedSequenceIsDroppedWholeAtTheTimeout) {
  feed("\x1b[1;", 0);
  EXPECT_EQ(take(49), Keys{});
  EXPECT_EQ(take(50), Keys{});
  EXPECT_EQ(d_.ms_until_timeout(50), -1);
  feed("5A", 60);  // what comes later is plain typing
  EXPECT_EQ(take(60), (Keys{chr('5'), chr('A')}));
}

TEST_F(KeyDecoderTiming, EscFromLongAgoIsNotAltWithTheNextKey) {
  // The caller did not poll in between: the ESC was complete long before
  // the x came.
  feed("\x1b", 0);
  feed("x", 500);
  EXPECT_EQ(take(500), (Keys{kEscKey, chr('x')}));
  feed("\x1b", 600);
  feed("x", 620);
  EXPECT_EQ(take(620), (Keys{ext(scan::kAltX)}));
}

TEST_F(KeyDecoderTiming, CompleteKeysAreReadyAtOnce) {
  EXPECT_EQ(d_.ms_until_timeout(0), -1);
  feed("\x1b[Ax", 0);
  EXPECT_EQ(d_.ms_until_timeout(0), 0);
  EXPECT_EQ(take(0), (Keys{ext(scan::kUp), chr('x')}));
  EXPECT_EQ(d_.ms_until_timeout(0), -1);
}

TEST_F(KeyDecoderTiming, OverlongSequenceIsDroppedUpToItsFinalByte) {
  feed("\x1b[" + std::string(70, '1'), 0);
  EXPECT_EQ(take(10), Keys{});
  EXPECT_NE(d_.ms_until_timeout(10), -1);  // the rest of it may still come
  feed(std::string(200, '2') + "~y", 20);
  EXPECT_EQ(take(20), (Keys{chr('y')}));
  // Cut off, it ends at the timeout; later digits are typing.
  feed("\x1b[" + std::string(70, '1'), 100);
  EXPECT_EQ(take(150), Keys{});
  EXPECT_EQ(d_.ms_until_timeout(150), -1);
  feed("12", 200);
  EXPECT_EQ(take(200), (Keys{chr('1'), chr('2')}));
}

TEST_F(KeyDecoderTiming, ResetDropsWhatWaits) {
  feed("\x1b[1", 0);
  d_.reset();
  EXPECT_EQ(d_.ms_until_timeout(0), -1);
  EXPECT_EQ(take(1000), Keys{});
  feed("\x1b", 2000);
  feed("x", 5000);  // settled into the ready queue by the late feed
  d_.reset();
  EXPECT_EQ(take(5000), Keys{});
}

TEST(KeyDecoderTimingZero, NoTimeoutMeansEscAtOnce) {
  KeyDecoder::Options o;
  o.esc_timeout_ms = 0;
  KeyDecoder d(o);
  d.feed("\x1b", 7);
  EXPECT_EQ(d.ms_until_timeout(7), 0);
  EXPECT_EQ(d.next(7), kEscKey);
}

// Which key rules the family table gives a TERM: the VT220's F13-F20 for
// Shift-F3..F10, and ESC Tab for Shift-Tab.
TEST(KeyDecoderFamily, RulesFromTerm) {
  struct Rules {
    const char* term;
    bool vt220_shift_f, esc_tab_backtab;
  };
  const std::vector<Rules> cases = {
      {"xterm", false, false},         {"xterm-256color", false, false}, {"vte-256color", false, false},
      {"gnome-256color", false, false}, {"alacritty", false, false},     {"kitty", false, false},
      {"xterm-kitty", false, false},   {"foot", false, false},           {"rxvt", true, false},
      {"rxvt-unicode-256color", true, false}, {"urxvt", true, false},    {"linux", true, true},
      {"screen", true, false},         {"screen.xterm-256color", true, false}, {"tmux-256color", true, false},
      {"putty", true, false},          {"putty-256color", true, false},  {"ansi", false, false},
      {"ansi-bbs", false, false},      {"pcansi-25", false, false},      {"syncterm", false, false},
      {"", false, false},              {"dumb", false, false},           {"vt220", false, false},
  };
  for (const Rules& c : cases) {
    const KeyDecoder::Options o = opts(c.term);
    EXPECT_EQ(o.vt220_shift_f, c.vt220_shift_f) << c.term;
    EXPECT_EQ(o.esc_tab_backtab, c.esc_tab_backtab) << c.term;
  }
}

// ---------------------------------------------------------------- replies

// Keys and replies in the order they came, as "key ch/scan", "pos row,col",
// "mode m=v", "id n/version" or "version text"; fed in one piece or byte by
// byte, with that many position reports awaited.
std::vector<std::string> inputs(std::string_view bytes, int positions, bool bytewise, bool utf8 = true) {
  KeyDecoder::Options opt;
  opt.utf8 = utf8;
  KeyDecoder d(opt);
  d.expect_positions(positions);
  std::vector<std::string> out;
  std::int64_t t = 1000;
  auto drain = [&](std::int64_t now) {
    while (auto in = d.next_input(now)) {
      switch (in->kind) {
        case TermInput::Kind::Key:
          out.push_back("key " + std::to_string(in->key.ch) + "/" + std::to_string(in->key.scan));
          break;
        case TermInput::Kind::Position:
          out.push_back("pos " + std::to_string(in->row) + "," + std::to_string(in->col));
          break;
        case TermInput::Kind::Mode:
          out.push_back("mode " + std::to_string(in->mode) + "=" + std::to_string(in->value));
          break;
        case TermInput::Kind::Identity:
          out.push_back("id " + std::to_string(in->mode) + "/" + std::to_string(in->value));
          break;
        case TermInput::Kind::Version:
          out.push_back("version " + in->text);
          break;
      }
    }
  };
  if (bytewise) {
    for (char c : bytes) {
      d.feed(std::string_view(&c, 1), t++);
      drain(t);
    }
  } else {
    d.feed(bytes, t);
  }
  drain(t + 10'000);
  return out;
}

using Inputs = std::vector<std::string>;

TEST(KeyDecoderReplies, ComeWithTheKeysInOrder) {
  struct ReplyCase {
    std::string bytes;
    int positions;  // reports awaited
    Inputs want;
  };
  const std::vector<ReplyCase> cases = {
      // Mode reports, whatever the mode and value.
      {"\x1b[?2026;2$y", 0, {"mode 2026=2"}},
      {"a\x1b[?1036;1$yb\x1b[?7;0$y", 0, {"key 97/0", "mode 1036=1", "key 98/0", "mode 7=0"}},
      // A position report, awaited or not.
      {"x\x1b[12;40Ry", 1, {"key 120/0", "pos 12,40", "key 121/0"}},
      {"\x1b[12;40R", 0, {"pos 12,40"}},
      // Row 1, columns 1 to 8 read as Ctrl-F3 and the like, unless a report
      // is awaited; each report counts down the ones awaited.
      {"\x1b[1;5R", 0, {"key 0/96"}},
      {"\x1b[1;5R\x1b[1;5R", 1, {"pos 1,5", "key 0/96"}},
      {"\x1b[1;1R\x1b[1;2Rq\x1b[1;4R\x1b[1;5R", 3, {"pos 1,1", "pos 1,2", "key 113/0", "pos 1,4", "key 0/96"}},
      // Secondary device attributes, as tmux, screen, xterm and VTE answer.
      {"\x1b[>84;0;0c", 0, {"id 84/0"}},
      {"\x1b[>83;40900;0c\x1b[>41;390;0c", 0, {"id 83/40900", "id 41/390"}},
      {"\x1b[>65;6800;1cz", 0, {"id 65/6800", "key 122/0"}},
      // XTVERSION while reports are awaited (ESC \ ends it); a key typed
      // between the answers is kept.
      {"\x1bP>|tmux 3.3a\x1b\\k\x1b[3;1R", 1, {"version tmux 3.3a", "key 107/0", "pos 3,1"}},
      {"\x1bP>|XTerm(390)\x1b\\", 1, {"version XTerm(390)"}},
      // Other control strings are dropped whole; one that never ends is
      // dropped once it is longer than any answer.
      {"\x1bP1$r0m\x1b\\a", 1, {"key 97/0"}},
      {"\x1bP>|" + std::string(300, 'x') + "b", 1, {}},
      // Alt-P as ever when nothing is awaited, and when it comes alone.
      {"\x1bP", 0, {"key 0/25"}},
      {"\x1bP", 1, {"key 0/25"}},
      // Not replies: malformed, the ANSI mode report, the primary DA.
      {"\x1b[?2026$y\x1b[2026;2$y\x1b[?1;2;3$y", 0, {}},
      {"\x1b[?62;22c", 0, {}},
      // An ESC typed just before an answer is ESC, and the answer an answer;
      // before a key sequence it is still Alt.
      {"\x1b\x1b[12;40R", 0, {"key 27/0", "pos 12,40"}},
      {"\x1b\x1b[1;1R\x1b[1;2R", 2, {"key 27/0", "pos 1,1", "pos 1,2"}},
      {"\x1b\x1b[>41;380;0c", 0, {"key 27/0", "id 41/380"}},
      {"\x1b\x1b[?1036;2$y", 0, {"key 27/0", "mode 1036=2"}},
      {"\x1b\x1bP>|kitty(0.26.5)\x1b\\", 1, {"key 27/0", "version kitty(0.26.5)"}},
      {"\x1b\x1b[A\x1b\x1b[1;5R", 0, {"key 0/152", "key 0/106"}},
      // The 8-bit forms: CSI as 0x9B, DCS as 0x90 and ST as 0x9C (or ESC \),
      // also after a typed ESC.
      {"\x9b" "24;1R", 1, {"pos 24,1"}},
      {"\x9b>41;380;0c\x9b?7;1$yq", 0, {"id 41/380", "mode 7=1", "key 113/0"}},
      {"\x90>|XTerm(380)\x9c\x90>|tmux 3.4\x1b\\", 1, {"version XTerm(380)", "version tmux 3.4"}},
      {"\x1b\x9b" "5;1R", 1, {"key 27/0", "pos 5,1"}},
      {"\x90" "1$r0m\x9c" "a", 1, {"key 97/0"}},
  };
  for (const ReplyCase& c : cases) {
    for (bool bytewise : {false, true}) {
      EXPECT_EQ(inputs(c.bytes, c.positions, bytewise), c.want)
          << testing::PrintToString(c.bytes) << (bytewise ? " byte by byte" : "");
    }
  }
  // Where input is not UTF-8, 0x9B is a typed character (CP437's cent sign)
  // unless answers are awaited.
  EXPECT_EQ(inputs("\x9b" "5;1R", 0, false, false),
            (Inputs{"key 155/0", "key 53/0", "key 59/0", "key 49/0", "key 82/0"}));
  EXPECT_EQ(inputs("\x9b" "5;1R", 1, false, false), (Inputs{"pos 5,1"}));
}

TEST(KeyDecoderReplies, KeysOnlyPassOverThem) {
  KeyDecoder d;
  d.feed("\x1b[?2026;1$ya\x1b[5;5Rb", 0);
  Keys got;
  while (auto k = d.next(10'000)) got.push_back(*k);
  EXPECT_EQ(got, (Keys{chr('a'), chr('b')})) << describe(got);
}

}  // namespace
}  // namespace qv
