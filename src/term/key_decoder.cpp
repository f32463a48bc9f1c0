#include "term/key_decoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "term/cp437.h"
#include "term/sequences.h"

namespace qv {
namespace {

using key::kEsc;

// Longest run of parameter and intermediate bytes taken as one sequence; a
// longer run is noise, dropped up to its final byte.
constexpr std::size_t kMaxSequence = 64;

// Keys that arrive as sequences, in the order of kCodes.
enum class Key : std::uint8_t {
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, BackTab, None
};

Key operator+(Key k, int n) { return static_cast<Key>(static_cast<int>(k) + n); }

constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;

// The PC's scan codes per key: plain, Shift, Ctrl, Alt; 0 where it has none.
struct Codes {
  std::uint8_t plain, shift, ctrl, alt;
};
// F1 to F10: the n-th code of each row.
constexpr Codes function_key(int n) {
  const auto nth = [n](std::uint8_t first) { return static_cast<std::uint8_t>(first + n - 1); };
  return {nth(scan::kF1), nth(scan::kShiftF1), nth(scan::kCtrlF1), nth(scan::kAltF1)};
}
constexpr std::array<Codes, 23> kCodes = {{
    {scan::kUp, scan::kUp, scan::kCtrlUp, scan::kAltUp},
    {scan::kDown, scan::kDown, scan::kCtrlDown, scan::kAltDown},
    {scan::kLeft, scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
    {scan::kRight, scan::kRight, scan::kCtrlRight, scan::kAltRight},
    {scan::kHome, scan::kHome, scan::kCtrlHome, scan::kAltHome},
    {scan::kEnd, scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
    {scan::kPgUp, scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp},
    {scan::kPgDn, scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn},
    {scan::kIns, scan::kIns, scan::kCtrlIns, scan::kAltIns},
    {scan::kDel, scan::kDel, scan::kCtrlDel, scan::kAltDel},
    function_key(1), function_key(2), function_key(3), function_key(4), function_key(5),
    function_key(6), function_key(7), function_key(8), function_key(9), function_key(10),
    {scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11},
    {scan::kF12, scan::kShiftF12, scan::kCtrlF12, scan::kAltF12},
    {scan::kShiftTab, scan::kShiftTab, 0, 0},
}};

// Where several modifiers are held the PC knows at most one: Alt wins over
// Ctrl over Shift, and a combination it has no code for gives the plain key.
PcKey extended(Key k, unsigned mods) {
  const Codes& c = kCodes[static_cast<std::size_t>(k)];
  std::uint8_t scan = c.plain;
  if ((mods & kAlt) != 0 && c.alt != 0) {
    scan = c.alt;
  } else if ((mods & kCtrl) != 0 && c.ctrl != 0) {
    scan = c.ctrl;
  } else if ((mods & kShift) != 0 && c.shift != 0) {
    scan = c.shift;
  }
  return PcKey{0, scan};
}

// Alt with a letter, a digit, '-' or '='; 0 for keys without an Alt code.
std::uint8_t alt_scan(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return scan::letter_key(static_cast<char>(c - 'a' + 'A'));
  if (c >= 'A' && c <= 'Z') return scan::letter_key(static_cast<char>(c));
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(scan::kAlt1 + (c - '1'));
  if (c == '0') return scan::kAlt0;
  if (c == '-') return scan::kAltMinus;
  if (c == '=') return scan::kAltEquals;
  return 0;
}

// The modifier parameter of xterm-style sequences: 1 + Shift(1) + Alt(2) + Ctrl(4).
unsigned mods_from_param(int m) { return m >= 2 ? static_cast<unsigned>(m - 1) & 7U : 0U; }

// One step of decoding at the front of the pending bytes.
struct Step {
  enum Kind : std::uint8_t {
    Emit,      // len bytes give in (a key or a reply)
    Skip,      // len bytes give nothing
    More,      // the bytes may still grow into a key
    Overflow,  // len bytes of an overlong sequence; drop the rest of it too
    LongString,  // len bytes of an overlong control string; drop the rest up to its ST
  };
  Kind kind = Skip;
  std::size_t len = 0;
  TermInput in{};
};

Step emit(std::size_t len, PcKey k) { return Step{Step::Emit, len, TermInput{TermInput::Kind::Key, k}}; }
Step reply(std::size_t len, TermInput in) { return Step{Step::Emit, len, in}; }
Step skip(std::size_t len) { return Step{Step::Skip, len, {}}; }
Step more() { return Step{Step::More, 0, {}}; }

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
bool is_param(std::uint8_t c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(std::uint8_t c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(std::uint8_t c) { return c >= 0x40 && c <= 0x7E; }

// Numeric parameters separated by ';' (sub-parameters after ':' are
// ignored). False when a private marker (< = > ?) makes it something else.
struct Params {
  std::array<int, 4> v{};
  std::size_t n = 0;
  [[nodiscard]] int get(std::size_t i, int dflt) const { return i < n && v[i] > 0 ? v[i] : dflt; }
};

bool parse_params(std::string_view s, Params& out) {
  out = Params{};
  if (s.empty()) return true;
  int cur = 0;
  bool sub = false;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      if (!sub) cur = std::min(cur * 10 + (ch - '0'), 100000);
    } else if (ch == ';') {
      if (out.n < out.v.size()) out.v[out.n] = cur;
      ++out.n;
      cur = 0;
      sub = false;
    } else if (ch == ':') {
      sub = true;
    } else {
      return false;
    }
  }
  if (out.n < out.v.size()) out.v[out.n] = cur;
  ++out.n;
  out.n = std::min(out.n, out.v.size());
  return true;
}

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct KeyMods {
  Key key = Key::None;
  unsigned mods = 0;
};

// The key of CSI n ~ (and rxvt's n $ / n ^ / n @).
KeyMods tilde_key(int n, bool vt220_shift) {
  switch (n) {
    case 1: case 7: return {Key::Home, 0};
    case 2: return {Key::Ins, 0};
    case 3: return {Key::Del, 0};
    case 4: case 8: return {Key::End, 0};
    case 5: return {Key::PgUp, 0};
    case 6: return {Key::PgDn, 0};
    case 11: case 12: case 13: case 14: case 15: return {Key::F1 + (n - 11), 0};
    case 17: case 18: case 19: case 20: case 21: return {Key::F6 + (n - 17), 0};
    case 23: return {Key::F11, 0};
    case 24: return {Key::F12, 0};
    default: break;
  }
  // Where the family sends Shift-F1..F10 as the VT220's F11..F20 (the
  // family table says which): Shift-F1/F2 look like F11/F12 and stay so,
  // CSI 25~ to 34~ are Shift-F3 to Shift-F10. xterm-style terminals never
  // send these numbers for a PC key.
  if (vt220_shift) {
    switch (n) {
      case 25: return {Key::F3, kShift};
      case 26: return {Key::F4, kShift};
      case 28: return {Key::F5, kShift};
      case 29: return {Key::F6, kShift};
      case 31: return {Key::F7, kShift};
      case 32: return {Key::F8, kShift};
      case 33: return {Key::F9, kShift};
      case 34: return {Key::F10, kShift};
      default: break;
    }
  }
  return {};
}

// What a complete CSI sequence means; Key::None when nothing the PC has.
KeyMods csi_key(std::uint8_t final, const Params& p, bool vt220_shift) {
  const unsigned m = p.n >= 2 ? mods_from_param(p.v[1]) : 0;
  switch (final) {
    case 'A': return {Key::Up, m};
    case 'B': return {Key::Down, m};
    case 'C': return {Key::Right, m};
    case 'D': return {Key::Left, m};
    case 'H': return {Key::Home, m};
    case 'F': return {Key::End, m};
    case 'P': case 'Q': case 'R': case 'S':
      // Only "CSI 1;m R" is a key: other cursor position reports are replies.
      if (p.get(0, 1) != 1 || (p.n >= 2 && (p.v[1] < 1 || p.v[1] > 8))) return {};
      return {Key::F1 + (final - 'P'), m};
    case 'Z': return {Key::BackTab, 0};
    // rxvt: Shift with the arrows.
    case 'a': return {Key::Up, kShift};
    case 'b': return {Key::Down, kShift};
    case 'c': return {Key::Right, kShift};
    case 'd': return {Key::Left, kShift};
    case '~': {
      KeyMods k = tilde_key(p.get(0, 0), vt220_shift);
      k.mods |= m;
      return k;
    }
    // rxvt's modifier suffixes instead of '~'.
    case '$': case '^': case '@': {
      if (p.n == 0) {
        // ANSI-BBS terminals send Ins as a bare CSI @.
        return final == '@' ? KeyMods{Key::Ins, 0} : KeyMods{};
      }
      KeyMods k = tilde_key(p.get(0, 0), vt220_shift);
      k.mods |= final == '$' ? kShift : final == '^' ? kCtrl : kCtrl | kShift;
      return k;
    }
    // ANSI-BBS terminals: End, PgUp, PgDn, Ins (the ansi terminfo entry).
    case 'K': return p.n == 0 ? KeyMods{Key::End, 0} : KeyMods{};
    case 'V': return p.n == 0 ? KeyMods{Key::PgUp, 0} : KeyMods{};
    case 'U': return p.n == 0 ? KeyMods{Key::PgDn, 0} : KeyMods{};
    case 'L': return p.n == 0 ? KeyMods{Key::Ins, 0} : KeyMods{};
    default: return {};
  }
}

// What the decoder knows besides the bytes.
struct Context {
  bool vt220_shift_f = false;
  bool esc_tab_backtab = false;
  bool expect_position = false;
  bool c1 = false;  // 0x9B and 0x90 start a CSI and a DCS (8-bit answers)
};

constexpr std::uint8_t kC1Dcs = 0x90;
constexpr std::uint8_t kC1St = 0x9C;
constexpr std::uint8_t kC1Csi = 0x9B;

// The terminal's replies among complete CSI sequences: a mode report
// (CSI ? mode ; value $ y), the secondary device attributes (CSI > id ;
// version ; x c) and a cursor position report (CSI row ; col R, unless it is
// a key and no report is awaited).
std::optional<TermInput> csi_reply(std::string_view params, std::string_view intermediates, std::uint8_t final,
                                   bool expect_position) {
  Params p;
  if (final == 'c' && intermediates.empty() && !params.empty() && params[0] == '>') {
    if (!parse_params(params.substr(1), p) || p.n < 1) return std::nullopt;
    TermInput in{TermInput::Kind::Identity};
    in.mode = p.v[0];
    in.value = p.n >= 2 ? p.v[1] : 0;
    return in;
  }
  if (final == 'y' && intermediates == "$" && !params.empty() && params[0] == '?') {
    if (!parse_params(params.substr(1), p) || p.n != 2) return std::nullopt;
    TermInput in{TermInput::Kind::Mode};
    in.mode = p.v[0];
    in.value = p.v[1];
    return in;
  }
  if (final == 'R' && intermediates.empty() && parse_params(params, p) && p.n == 2 && p.v[0] >= 1 && p.v[1] >= 1) {
    const bool key = p.v[0] == 1 && p.v[1] <= 8;  // CSI 1 ; m R is F3 with modifiers
    if (key && !expect_position) return std::nullopt;
    TermInput in{TermInput::Kind::Position};
    in.row = p.v[0];
    in.col = p.v[1];
    return in;
  }
  return std::nullopt;
}

// ESC [ ... from index i (just past the '['). Lengths count from s's start,
// which is the ESC (or the first of two ESCs; extra holds their Alt).
Step parse_csi(std::string_view s, std::size_t i, unsigned extra, const Context& cx) {
  if (i >= s.size()) return more();
  if (byte_at(s, i) == '[') {
    // Linux console: F1 to F5 as CSI [ A to CSI [ E.
    if (i + 1 >= s.size()) return more();
    const std::uint8_t c = byte_at(s, i + 1);
    if (c >= 'A' && c <= 'E') return emit(i + 2, extended(Key::F1 + (c - 'A'), extra));
    if (c >= 0x20 && c <= 0x7E) return skip(i + 2);
    return skip(i + 1);
  }
  std::size_t j = i;
  while (j < s.size() && is_param(byte_at(s, j))) ++j;
  const std::string_view params = s.substr(i, j - i);
  const std::size_t inter_begin = j;
  bool intermediates = false;
  std::uint8_t final = 0;
  if (j < s.size() && byte_at(s, j) == '$' && digits_only(params)) {
    // rxvt's "n$" (Shift) ends there. '$' stays an intermediate byte
    // everywhere else, as in the "CSI ... $ y" answers to mode queries.
    final = '$';
  } else {
    while (j < s.size() && is_intermediate(byte_at(s, j))) {
      intermediates = true;
      ++j;
    }
  }
  if (j - i > kMaxSequence) return Step{Step::Overflow, j, {}};
  if (final == 0) {
    if (j >= s.size()) return more();
    final = byte_at(s, j);
    // Not a sequence after all: drop what came so far, read the byte anew.
    if (!is_final(final)) return skip(j);
  }
  const std::size_t len = j + 1;
  if (extra == 0) {
    const std::string_view inter = intermediates ? s.substr(inter_begin, j - inter_begin) : std::string_view();
    if (auto r = csi_reply(params, inter, final, cx.expect_position)) return reply(len, *r);
  }
  Params p;
  if (intermediates || !parse_params(params, p)) return skip(len);
  if (final == 'M' && params.empty()) {
    // X10 mouse report: three raw bytes follow.
    if (s.size() < len + 3) return more();
    return skip(len + 3);
  }
  const KeyMods k = csi_key(final, p, cx.vt220_shift_f);
  if (k.key == Key::None) return skip(len);  // focus, paste markers, replies, ...
  return emit(len, extended(k.key, k.mods | extra));
}

// ESC O ... from index i (just past the 'O').
Step parse_ss3(std::string_view s, std::size_t i, unsigned extra) {
  if (i >= s.size()) return more();
  std::size_t j = i;
  // Old xterm and some others put the modifier in: SS3 2 P, SS3 1;5 A.
  while (j < s.size() && ((byte_at(s, j) >= '0' && byte_at(s, j) <= '9') || byte_at(s, j) == ';')) ++j;
  if (j - i > kMaxSequence) return Step{Step::Overflow, j, {}};
  if (j >= s.size()) return more();
  const std::uint8_t c = byte_at(s, j);
  if (!is_final(c)) {
    // ESC O and then something no sequence has: that was Alt-O.
    if (j == i) return emit(i, PcKey{0, alt_scan('O')});
    return skip(j);
  }
  const std::size_t len = j + 1;
  Params p;
  parse_params(s.substr(i, j - i), p);
  const unsigned m = p.n > 0 ? mods_from_param(p.v[p.n - 1]) : 0;
  Key key = Key::None;
  unsigned mods = m;
  switch (c) {
    case 'A': key = Key::Up; break;
    case 'B': key = Key::Down; break;
    case 'C': key = Key::Right; break;
    case 'D': key = Key::Left; break;
    case 'H': key = Key::Home; break;
    case 'F': key = Key::End; break;
    case 'P': case 'Q': case 'R': case 'S': key = Key::F1 + (c - 'P'); break;
    // rxvt: Ctrl with the arrows.
    case 'a': key = Key::Up; mods = kCtrl; break;
    case 'b': key = Key::Down; mods = kCtrl; break;
    case 'c': key = Key::Right; mods = kCtrl; break;
    case 'd': key = Key::Left; mods = kCtrl; break;
    // The numeric keypad in application mode gives what its keys show.
    case 'M': return emit(len, PcKey{key::kEnter, 0});
    case 'X': return emit(len, PcKey{'=', 0});
    default:
      if (c >= 'j' && c <= 'y') {
        static constexpr std::string_view kKeypad = "*+,-./0123456789";
        return emit(len, PcKey{static_cast<std::uint8_t>(kKeypad[c - 'j']), 0});
      }
      return skip(len);
  }
  return emit(len, extended(key, mods | extra));
}

// Longest device control string taken as a reply; a longer one is dropped.
constexpr std::size_t kMaxControlString = 256;

// ESC P ... ESC \ (or 0x90 ... 0x9C): an XTVERSION answer (> | text), or
// dropped. intro: the bytes that open it.
Step parse_dcs(std::string_view s, std::size_t intro) {
  std::size_t st = s.find(seq::kStringTerminator, intro);
  std::size_t st_len = 2;
  if (intro == 1) {
    // The 8-bit form ends with the 8-bit ST, or with the 7-bit one.
    const std::size_t c1 = s.find(static_cast<char>(kC1St), intro);
    if (c1 < st) {
      st = c1;
      st_len = 1;
    }
  }
  if (st == std::string_view::npos) {
    if (s.size() <= kMaxControlString) return more();
    // Keep a last ESC: it may begin the ST.
    return Step{Step::LongString, s.back() == '\x1b' ? s.size() - 1 : s.size(), {}};
  }
  const std::string_view body = s.substr(intro, st - intro);
  if (body.substr(0, 2) != ">|") return skip(st + st_len);
  TermInput in{TermInput::Kind::Version};
  in.text = std::string(body.substr(2));
  return reply(st + st_len, in);
}

// s starts with ESC.
Step parse_escape(std::string_view s, const Context& cx) {
  if (s.size() < 2) return more();
  const std::uint8_t c = byte_at(s, 1);
  if (c == '[') return parse_csi(s, 2, 0, cx);
  if (c == 'P' && cx.expect_position) return parse_dcs(s, 2);
  if (c == 'O') return parse_ss3(s, 2, 0);
  // An ESC typed just before an 8-bit answer.
  if (cx.c1 && (c == kC1Csi || c == kC1Dcs)) return emit(1, PcKey{kEsc, 0});
  if (c == kEsc) {
    // rxvt and PuTTY send Alt with a sequence key as ESC and the sequence.
    // Any other byte after the second ESC: the first was ESC by itself.
    if (s.size() < 3) return more();
    const std::uint8_t c2 = byte_at(s, 2);
    if (c2 == '[') {
      // An answer after the second ESC: the first was typed just before it.
      const Step answer = parse_csi(s.substr(1), 2, 0, cx);
      if (answer.kind == Step::More) return more();
      if (answer.kind == Step::Emit && answer.in.kind != TermInput::Kind::Key) return emit(1, PcKey{kEsc, 0});
      return parse_csi(s, 3, kAlt, cx);
    }
    if (c2 == 'O') return parse_ss3(s, 3, kAlt);
    return emit(1, PcKey{kEsc, 0});
  }
  if (const std::uint8_t a = alt_scan(c); a != 0) return emit(2, PcKey{0, a});
  // The Linux console sends Shift-Tab as ESC Tab.
  if (c == '\t' && cx.esc_tab_backtab) return emit(2, extended(Key::BackTab, 0));
  // Alt with a key for which the PC has no Alt code: the ESC is dropped and
  // the key is read as typed (giving ESC would leave the screen at hand).
  return skip(1);
}

// One UTF-8 character from s (s[0] >= 0x80).
Step parse_utf8(std::string_view s) {
  const std::uint8_t b0 = byte_at(s, 0);
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1FU;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0FU;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07U;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return skip(1);
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return more();
    const std::uint8_t c = byte_at(s, k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return skip(k);
    cp = (cp << 6) | (c & 0x3FU);
  }
  // Only the PC's characters from 128 up: the glyphs it shows for control
  // codes (such as the arrow at 27) typed or pasted must not act as ESC,
  // Enter or the like.
  const int code = unicode_to_cp437(cp);
  if (code < 128) return skip(need + 1);
  return emit(need + 1, PcKey{static_cast<std::uint8_t>(code), 0});
}

bool is_erase(std::uint8_t b, std::uint8_t verase) {
  if (b == '\b' || b == 127) return true;
  // A control byte the terminal declared as its erase, unless it is one of
  // the keys that must keep their meaning.
  return b == verase && verase != 0 && verase < 32 && verase != key::kCtrlC && verase != key::kTab &&
         verase != '\n' && verase != '\r' && verase != kEsc;
}

Step parse(std::string_view s, const KeyDecoder::Options& opt, bool expect_position) {
  const std::uint8_t b = byte_at(s, 0);
  // 8-bit controls are never typed where input is UTF-8 (they are no UTF-8
  // character), and elsewhere they count only while answers are awaited.
  const Context cx{opt.vt220_shift_f, opt.esc_tab_backtab, expect_position, opt.utf8 || expect_position};
  if (b == kEsc) return parse_escape(s, cx);
  if (cx.c1 && b == kC1Csi) return parse_csi(s, 1, 0, cx);
  if (cx.c1 && b == kC1Dcs) return expect_position ? parse_dcs(s, 1) : skip(1);
  if (b == 0) return emit(1, PcKey{0, scan::kCtrlAt});  // as the PC gives it
  if (b == '\r' || b == '\n') return emit(1, PcKey{key::kEnter, 0});
  if (is_erase(b, opt.verase)) return emit(1, PcKey{key::kBackspace, 0});
  // Ctrl-C, which the terminal layer takes as Ctrl-Break.
  if (b == key::kCtrlC) return emit(1, PcKey{key::kCtrlC, scan::letter_key('C')});
  if (b < 0x80 || !opt.utf8) return emit(1, PcKey{b, 0});
  return parse_utf8(s);
}

}  // namespace

KeyDecoder::KeyDecoder(Options opt) : opt_(opt) {}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  if (bytes.empty()) return;
  // Bytes that were already waiting longer than the timeout are settled
  // before the new ones join them: an ESC from long ago is ESC, not Alt.
  if (pending() && timed_out(now_ms)) {
    while (auto k = decode(now_ms)) ready_.push_back(*k);
  }
  buf_.append(bytes);
  last_byte_ms_ = now_ms;
}

std::optional<TermInput> KeyDecoder::next_input(std::int64_t now_ms) {
  if (!ready_.empty()) {
    const TermInput in = ready_.front();
    ready_.pop_front();
    return in;
  }
  return decode(now_ms);
}

std::optional<PcKey> KeyDecoder::next(std::int64_t now_ms) {
  while (auto in = next_input(now_ms))
    if (in->kind == TermInput::Kind::Key) return in->key;
  return std::nullopt;
}

std::optional<TermInput> KeyDecoder::decode(std::int64_t now_ms) {
  while (pending()) {
    const std::string_view s = std::string_view(buf_).substr(head_);
    if (in_string_) {
      const std::size_t st = s.find(seq::kStringTerminator);
      if (st != std::string_view::npos) {
        in_string_ = false;
        consume(st + 2);
        continue;
      }
      const std::size_t keep = !s.empty() && s.back() == '\x1b' ? 1 : 0;
      consume(s.size() - keep);
      if (!timed_out(now_ms)) return std::nullopt;
      // It never ended: what comes from now on is read afresh.
      in_string_ = false;
      continue;
    }
    if (discarding_) {
      std::size_t i = 0;
      while (i < s.size() && (is_param(byte_at(s, i)) || is_intermediate(byte_at(s, i)))) ++i;
      if (i < s.size()) {
        discarding_ = false;
        if (is_final(byte_at(s, i))) ++i;
        consume(i);
        continue;
      }
      consume(i);
      if (!timed_out(now_ms)) return std::nullopt;
      discarding_ = false;
      continue;
    }
    const Step st = parse(s, opt_, positions_awaited_ > 0);
    switch (st.kind) {
      case Step::Emit:
        consume(st.len);
        if (st.in.kind == TermInput::Kind::Position && positions_awaited_ > 0) --positions_awaited_;
        return st.in;
      case Step::Skip:
        consume(st.len);
        continue;
      case Step::Overflow:
        consume(st.len);
        discarding_ = true;
        continue;
      case Step::LongString:
        consume(st.len);
        in_string_ = true;
        continue;
      case Step::More:
        break;
    }
    if (!timed_out(now_ms)) return std::nullopt;
    // Nothing more came in time. A lone ESC is the ESC key, ESC O is Alt-O;
    // any other unfinished sequence or character is dropped whole.
    if (byte_at(s, 0) == kEsc) {
      if (s.size() == 1 || (byte_at(s, 1) == kEsc && (s.size() == 2 || (s.size() == 3 && byte_at(s, 2) == 'O')))) {
        consume(1);
        return TermInput{TermInput::Kind::Key, PcKey{kEsc, 0}};
      }
      if (s.size() == 2 && (byte_at(s, 1) == 'O' || byte_at(s, 1) == 'P')) {
        const std::uint8_t letter = byte_at(s, 1);
        consume(2);
        return TermInput{TermInput::Kind::Key, PcKey{0, alt_scan(letter)}};
      }
    }
    consume(s.size());
  }
  return std::nullopt;
}

int KeyDecoder::ms_until_timeout(std::int64_t now_ms) const {
  if (!ready_.empty()) return 0;
  if (!pending()) return -1;
  const std::string_view s = std::string_view(buf_).substr(head_);
  if (!discarding_ && !in_string_ && parse(s, opt_, positions_awaited_ > 0).kind != Step::More) return 0;
  if ((discarding_ || in_string_) && !s.empty() && !(in_string_ && s == "\x1b")) return 0;
  const std::int64_t left = last_byte_ms_ + std::max(opt_.esc_timeout_ms, 0) - now_ms;
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

bool KeyDecoder::timed_out(std::int64_t now_ms) const {
  return now_ms - last_byte_ms_ >= std::max(opt_.esc_timeout_ms, 0);
}

void KeyDecoder::consume(std::size_t n) {
  head_ += n;
  if (head_ >= buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= buf_.size()) {
    buf_.erase(0, head_);
    head_ = 0;
  }
}

void KeyDecoder::reset() {
  buf_.clear();
  head_ = 0;
  ready_.clear();
  discarding_ = false;
  in_string_ = false;
}

}  // namespace qv
