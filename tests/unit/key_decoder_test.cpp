#include "platform/key_decoder.h"
#include "platform/terminal_profile.h"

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
const PcKey kEscKey = chr(27);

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

KeyDecoder::Options opts(TermFamily family, bool utf8 = true) {
  KeyDecoder::Options o;
  o.family = family;
  o.utf8 = utf8;
  return o;
}

struct Case {
  TermFamily family;
  std::string bytes;
  Keys want;
};

// Every case must give the same keys whole and split into single bytes.
void check_cases(const std::vector<Case>& cases, bool utf8 = true) {
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bytes \"" << testing::PrintToString(c.bytes) << "\" family "
                                      << static_cast<int>(c.family) << (bytewise ? " byte by byte" : " whole"));
      const Keys got = decode(c.bytes, opts(c.family, utf8), bytewise);
      EXPECT_EQ(got, c.want) << "got " << describe(got) << " want " << describe(c.want);
    }
  }
}

constexpr TermFamily X = TermFamily::Xterm;
constexpr TermFamily R = TermFamily::Rxvt;
constexpr TermFamily L = TermFamily::Linux;
constexpr TermFamily S = TermFamily::Screen;
constexpr TermFamily P = TermFamily::Putty;
constexpr TermFamily A = TermFamily::Ansi;

TEST(KeyDecoderPlain, BytesAsThePcGivesThem) {
  check_cases({
      {X, "a", {chr('a')}},
      {X, "Z~ ", {chr('Z'), chr('~'), chr(' ')}},
      {X, "\r", {chr(13)}},
      {X, "\n", {chr(13)}},
      {X, "\t", {chr(9)}},
      {X, "\x7f", {chr(8)}},
      {X, "\b", {chr(8)}},
      {X, "\x01\x1a", {chr(1), chr(26)}},
      {X, "\x03", {PcKey{3, 46}}},
      {X, std::string("\0", 1), {ext(3)}},
      {X, "\x1c", {chr(28)}},
  });
}

TEST(KeyDecoderPlain, TheTerminalsEraseByteIsBackspace) {
  KeyDecoder::Options o;
  o.verase = 0x17;  // stty erase ^W
  EXPECT_EQ(decode("\x17\x7f\b", o, false), (Keys{chr(8), chr(8), chr(8)}));
  // A disabled erase character (0) leaves Ctrl-@ alone, and an erase set to
  // ESC or Enter does not take those keys away.
  o.verase = 0;
  EXPECT_EQ(decode(std::string("\0", 1), o, false), (Keys{ext(3)}));
  o.verase = 13;
  EXPECT_EQ(decode("\r", o, false), (Keys{chr(13)}));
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
      {X, "\x1bx", {ext(45)}},
      {X, "\x1b" "1", {ext(120)}},
      {X, "\x1b" "9", {ext(128)}},
      {X, "\x1b" "0", {ext(129)}},
      {X, "\x1b-", {ext(130)}},
      {X, "\x1b=", {ext(131)}},
      // No PC code for Alt with these: the key alone, never ESC.
      {X, "\x1b,", {chr(',')}},
      {X, "\x1b\r", {chr(13)}},
      {X, "\x1b\x7f", {chr(8)}},
      {X, "\x1b\xc3\xa9", {chr(130)}},
      // ESC ESC: the first is ESC; the second starts anew.
      {X, "\x1b\x1bx", {kEscKey, ext(45)}},
      {X, "\x1b\x1b", {kEscKey, kEscKey}},
      {X, "\x1b\x1b\r", {kEscKey, chr(13)}},
      // ESC O with nothing after it is Alt-O, not a broken SS3.
      {X, "\x1bO", {ext(24)}},
      {X, "\x1b\x1bO", {kEscKey, ext(24)}},
  });
}

TEST(KeyDecoderSequences, XtermStyle) {
  check_cases({
      // Arrows and the editing block, normal and application mode.
      {X, "\x1b[A", {ext(72)}},   {X, "\x1b[B", {ext(80)}},   {X, "\x1b[C", {ext(77)}},
      {X, "\x1b[D", {ext(75)}},   {X, "\x1b[H", {ext(71)}},   {X, "\x1b[F", {ext(79)}},
      {X, "\x1bOA", {ext(72)}},   {X, "\x1bOB", {ext(80)}},   {X, "\x1bOC", {ext(77)}},
      {X, "\x1bOD", {ext(75)}},   {X, "\x1bOH", {ext(71)}},   {X, "\x1bOF", {ext(79)}},
      {X, "\x1b[2~", {ext(82)}},  {X, "\x1b[3~", {ext(83)}},  {X, "\x1b[5~", {ext(73)}},
      {X, "\x1b[6~", {ext(81)}},  {X, "\x1b[1~", {ext(71)}},  {X, "\x1b[4~", {ext(79)}},
      // Ctrl.
      {X, "\x1b[1;5A", {ext(141)}}, {X, "\x1b[1;5B", {ext(145)}}, {X, "\x1b[1;5D", {ext(115)}},
      {X, "\x1b[1;5C", {ext(116)}}, {X, "\x1b[1;5H", {ext(119)}}, {X, "\x1b[1;5F", {ext(117)}},
      {X, "\x1b[5;5~", {ext(132)}}, {X, "\x1b[6;5~", {ext(118)}}, {X, "\x1b[2;5~", {ext(146)}},
      {X, "\x1b[3;5~", {ext(147)}},
      // Alt.
      {X, "\x1b[1;3A", {ext(152)}}, {X, "\x1b[1;3B", {ext(160)}}, {X, "\x1b[1;3D", {ext(155)}},
      {X, "\x1b[1;3C", {ext(157)}}, {X, "\x1b[1;3H", {ext(151)}}, {X, "\x1b[1;3F", {ext(159)}},
      {X, "\x1b[5;3~", {ext(153)}}, {X, "\x1b[6;3~", {ext(161)}}, {X, "\x1b[2;3~", {ext(162)}},
      {X, "\x1b[3;3~", {ext(163)}},
      // Shift has no codes of its own here; combinations pick Alt, then Ctrl.
      {X, "\x1b[1;2A", {ext(72)}},  {X, "\x1b[3;2~", {ext(83)}},  {X, "\x1b[1;2H", {ext(71)}},
      {X, "\x1b[1;6A", {ext(141)}}, {X, "\x1b[1;7A", {ext(152)}}, {X, "\x1b[1;4C", {ext(157)}},
      {X, "\x1b[1;8D", {ext(155)}}, {X, "\x1b[Z", {ext(15)}},
      // Function keys.
      {X, "\x1bOP", {ext(59)}},  {X, "\x1bOQ", {ext(60)}},  {X, "\x1bOR", {ext(61)}},
      {X, "\x1bOS", {ext(62)}},  {X, "\x1b[15~", {ext(63)}}, {X, "\x1b[17~", {ext(64)}},
      {X, "\x1b[18~", {ext(65)}}, {X, "\x1b[19~", {ext(66)}}, {X, "\x1b[20~", {ext(67)}},
      {X, "\x1b[21~", {ext(68)}}, {X, "\x1b[23~", {ext(133)}}, {X, "\x1b[24~", {ext(134)}},
      {X, "\x1b[1;2P", {ext(84)}}, {X, "\x1b[1;2S", {ext(87)}}, {X, "\x1b[15;2~", {ext(88)}},
      {X, "\x1b[17;2~", {ext(89)}}, {X, "\x1b[21;2~", {ext(93)}}, {X, "\x1b[23;2~", {ext(135)}},
      {X, "\x1b[24;2~", {ext(136)}},
      {X, "\x1b[1;5P", {ext(94)}}, {X, "\x1b[1;5R", {ext(96)}}, {X, "\x1b[15;5~", {ext(98)}},
      {X, "\x1b[21;5~", {ext(103)}}, {X, "\x1b[23;5~", {ext(137)}}, {X, "\x1b[24;5~", {ext(138)}},
      {X, "\x1b[1;3Q", {ext(105)}}, {X, "\x1b[17;3~", {ext(109)}}, {X, "\x1b[21;3~", {ext(113)}},
      {X, "\x1b[23;3~", {ext(139)}}, {X, "\x1b[24;3~", {ext(140)}},
      {X, "\x1b[1;6P", {ext(94)}}, {X, "\x1b[15;4~", {ext(108)}}, {X, "\x1b[17;7~", {ext(109)}},
      // The old forms with the modifier in SS3.
      {X, "\x1bO2P", {ext(84)}}, {X, "\x1bO5Q", {ext(95)}}, {X, "\x1bO1;2R", {ext(86)}},
      {X, "\x1bO3S", {ext(107)}},
      // The keypad in application mode.
      {X, "\x1bOM", {chr(13)}}, {X, "\x1bOp\x1bOy\x1bOk", {chr('0'), chr('9'), chr('+')}},
  });
}

TEST(KeyDecoderSequences, RxvtStyle) {
  check_cases({
      {R, "\x1b[a", {ext(72)}},   {R, "\x1b[d", {ext(75)}},
      {R, "\x1bOa", {ext(141)}},  {R, "\x1bOb", {ext(145)}},  {R, "\x1bOc", {ext(116)}},
      {R, "\x1bOd", {ext(115)}},
      {R, "\x1b[7~", {ext(71)}},  {R, "\x1b[8~", {ext(79)}},  {R, "\x1b[7$", {ext(71)}},
      {R, "\x1b[7^", {ext(119)}}, {R, "\x1b[8^", {ext(117)}}, {R, "\x1b[5^", {ext(132)}},
      {R, "\x1b[6^", {ext(118)}}, {R, "\x1b[2^", {ext(146)}}, {R, "\x1b[3^", {ext(147)}},
      {R, "\x1b[3$", {ext(83)}},  {R, "\x1b[7@", {ext(119)}},
      {R, "\x1b[11~", {ext(59)}}, {R, "\x1b[14~", {ext(62)}}, {R, "\x1b[23~", {ext(133)}},
      {R, "\x1b[24~", {ext(134)}},
      {R, "\x1b[25~", {ext(86)}}, {R, "\x1b[26~", {ext(87)}}, {R, "\x1b[28~", {ext(88)}},
      {R, "\x1b[29~", {ext(89)}}, {R, "\x1b[31~", {ext(90)}}, {R, "\x1b[34~", {ext(93)}},
      {R, "\x1b[23$", {ext(135)}}, {R, "\x1b[24$", {ext(136)}}, {R, "\x1b[11^", {ext(94)}},
      {R, "\x1b[24^", {ext(138)}}, {R, "\x1b[25^", {ext(96)}}, {R, "\x1b[23@", {ext(137)}},
      {R, "\x1b[17@", {ext(99)}},
      // Alt: ESC before the key's own sequence.
      {R, "\x1b\x1b[A", {ext(152)}}, {R, "\x1b\x1b[5~", {ext(153)}}, {R, "\x1b\x1b[3~", {ext(163)}},
      {R, "\x1b\x1bOd", {ext(155)}}, {R, "\x1b\x1b[7~", {ext(151)}},
  });
}

TEST(KeyDecoderSequences, LinuxScreenPuttyAnsi) {
  check_cases({
      {L, "\x1b[[A", {ext(59)}}, {L, "\x1b[[B", {ext(60)}}, {L, "\x1b[[C", {ext(61)}},
      {L, "\x1b[[D", {ext(62)}}, {L, "\x1b[[E", {ext(63)}}, {L, "\x1b[1~", {ext(71)}},
      {L, "\x1b[4~", {ext(79)}}, {L, "\x1b[25~", {ext(86)}}, {L, "\x1b[29~", {ext(89)}},
      {L, "\x1b[34~", {ext(93)}}, {L, "\x1b[23~", {ext(133)}}, {L, "\x1b[24~", {ext(134)}},
      {L, "\x1b\t", {ext(15)}},  {X, "\x1b\t", {chr(9)}},
      {S, "\x1b[1~", {ext(71)}}, {S, "\x1b[4~", {ext(79)}}, {S, "\x1bOP", {ext(59)}},
      {S, "\x1b[1;2P", {ext(84)}}, {S, "\x1b[17;2~", {ext(89)}},
      {P, "\x1b[11~", {ext(59)}}, {P, "\x1b[1~", {ext(71)}}, {P, "\x1b[4~", {ext(79)}},
      {P, "\x1b[29~", {ext(89)}}, {P, "\x1b\x1b[A", {ext(152)}}, {P, "\x1bOA", {ext(72)}},
      {A, "\x1b[H", {ext(71)}}, {A, "\x1b[K", {ext(79)}}, {A, "\x1b[V", {ext(73)}},
      {A, "\x1b[U", {ext(81)}}, {A, "\x1b[@", {ext(82)}}, {A, "\x1b[L", {ext(82)}},
      {A, "\x1b[A", {ext(72)}}, {A, "\x1bOP", {ext(59)}},
  });
}

TEST(KeyDecoderSequences, KeysInARowAndAmidText) {
  check_cases({
      {X, "a\x1b[Ab\x1bOP\r", {chr('a'), ext(72), chr('b'), ext(59), chr(13)}},
      {X, "\x1b[A\x1b[A\x1b[B", {ext(72), ext(72), ext(80)}},
      {R, "\x1b[29~\x1bx", {ext(89), ext(45)}},
  });
}

TEST(KeyDecoderSequences, UnknownAndForeignOnesAreSwallowedWhole) {
  // Each is followed by "x": only the x may come out, never ESC or the
  // sequence's characters.
  const std::vector<std::pair<TermFamily, std::string>> unknown = {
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
  for (const auto& [family, bytes] : unknown) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(bytes) + (bytewise ? " byte by byte" : " whole"));
      const Keys got = decode(bytes + "x", opts(family), bytewise);
      EXPECT_EQ(got, (Keys{chr('x')})) << describe(got);
    }
  }
}

TEST(KeyDecoderSequences, ABrokenOffSequenceGivesWayToWhatFollows) {
  check_cases({
      {X, "\x1b[1\x1b[A", {ext(72)}},   // the partial one is dropped, the next one read
      {X, "\x1b[1\r", {chr(13)}},
      {X, "\x1b[\x1bx", {ext(45)}},
      {X, "\x1bO1\x1bOP", {ext(59)}},
      {X, "\x1b\x1b[1\x1b[B", {ext(80)}},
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
      {X, "\xff", {}},
      {X, "\x80", {}},
      {X, "\xc0\xaf", {}},                       // overlong '/'
      {X, "\xe0\x80\xaf", {}},                   // overlong
      {X, "\xed\xa0\x80", {}},                   // surrogate
      {X, "\xf4\x90\x80\x80", {}},               // beyond U+10FFFF
      {X, "\xc3" "a", {chr('a')}},               // a lead byte cut short
      {X, "\xe2\x82" "a", {chr('a')}},
      {X, "\xc3\xc3\xa9", {chr(130)}},
      {X, "a\xe2\x82", {chr('a')}},              // cut off at the end
  });
}

TEST(KeyDecoderUtf8, SingleBytesWhenTheInputIsNotUtf8) {
  check_cases({
                  {X, "\x82\xe9", {chr(0x82), chr(0xe9)}},
                  {X, "\xc3\xa9", {chr(0xc3), chr(0xa9)}},
                  {X, "\xff", {chr(0xff)}},
                  {X, "\x1b[A\x9b", {ext(72), chr(0x9b)}},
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
  EXPECT_EQ(take(154), (Keys{ext(141)}));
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
  EXPECT_EQ(take(620), (Keys{ext(45)}));
}

TEST_F(KeyDecoderTiming, CompleteKeysAreReadyAtOnce) {
  EXPECT_EQ(d_.ms_until_timeout(0), -1);
  feed("\x1b[Ax", 0);
  EXPECT_EQ(d_.ms_until_timeout(0), 0);
  EXPECT_EQ(take(0), (Keys{ext(72), chr('x')}));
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

TEST(KeyDecoderFamily, FromTerm) {
  const std::vector<std::pair<std::string_view, TermFamily>> cases = {
      {"xterm", X},
      {"xterm-256color", X},
      {"vte-256color", X},
      {"gnome-256color", X},
      {"alacritty", X},
      {"kitty", X},
      {"xterm-kitty", X},
      {"foot", X},
      {"rxvt", R},
      {"rxvt-unicode-256color", R},
      {"urxvt", R},
      {"linux", L},
      {"screen", S},
      {"screen.xterm-256color", S},
      {"tmux-256color", S},
      {"putty", P},
      {"putty-256color", P},
      {"ansi", A},
      {"ansi-bbs", A},
      {"pcansi-25", A},
      {"syncterm", A},
      {"", X},
      {"dumb", X},
      {"vt220", X},
  };
  for (const auto& [term, want] : cases) {
    EXPECT_EQ(family_from_term(term), want) << term;
  }
}

// ---------------------------------------------------------------- replies

// Keys and replies in the order they came, as "key ch/scan", "pos row,col"
// or "mode m=v"; fed in one piece or byte by byte.
std::vector<std::string> inputs(std::string_view bytes, bool expect_position, bool bytewise) {
  KeyDecoder d;
  d.expect_position(expect_position);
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
    const char* bytes;
    bool expect_position;
    Inputs want;
  };
  const std::vector<ReplyCase> cases = {
      // Mode reports, whatever the mode and value.
      {"\x1b[?2026;2$y", false, {"mode 2026=2"}},
      {"a\x1b[?1036;1$yb\x1b[?7;0$y", false, {"key 97/0", "mode 1036=1", "key 98/0", "mode 7=0"}},
      // A position report, awaited or not.
      {"x\x1b[12;40Ry", true, {"key 120/0", "pos 12,40", "key 121/0"}},
      {"\x1b[12;40R", false, {"pos 12,40"}},
      // Row 1, columns 1 to 8 read as Ctrl-F3 and the like, unless a report
      // is awaited; only the first report ends the wait.
      {"\x1b[1;5R", false, {"key 0/96"}},
      {"\x1b[1;5R\x1b[1;5R", true, {"pos 1,5", "key 0/96"}},
      // Not replies: malformed, Alt-prefixed, the ANSI mode report.
      {"\x1b[?2026$y\x1b[2026;2$y\x1b[?1;2;3$y", false, {}},
      {"\x1b\x1b[12;40R", false, {}},
  };
  for (const ReplyCase& c : cases) {
    for (bool bytewise : {false, true}) {
      EXPECT_EQ(inputs(c.bytes, c.expect_position, bytewise), c.want)
          << testing::PrintToString(std::string(c.bytes)) << (bytewise ? " byte by byte" : "");
    }
  }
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
