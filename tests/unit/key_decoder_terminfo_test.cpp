// The key decoder against the system's terminfo database, as infocmp shows
// it: every key string an entry declares must decode to the PC key it
// stands for.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/infocmp.h"
#include "support/terminal_env.h"
#include "term/key_decoder.h"
#include "term/terminal_profile.h"

namespace qv {
namespace {

// The standard key capabilities xterm's entry has every one of; the
// modified keys (kUP5, kDC3 ...) are extended ones.
std::vector<std::string> xterm_key_caps() {
  std::vector<std::string> caps = {"kbs",   "kdch1", "kcud1", "khome", "kich1", "kcub1", "knp", "kpp",
                                   "kcuf1", "kind",  "kri",   "kcuu1", "kcbt",  "kend",  "kent"};
  for (int f = 1; f <= 63; ++f) caps.push_back("kf" + std::to_string(f));
  return caps;
}

// The entry's capabilities with the strings' bytes, or nothing when infocmp
// has no entry.
std::optional<std::map<std::string, std::string>> read_entry(const std::string& term) {
  auto e = test::infocmp_entry(term);
  if (!e) return std::nullopt;
  for (auto& [name, value] : *e) value = test::unescape(value);
  return *e;
}

// The PC's codes, looked up here independently of the decoder.
constexpr std::array<std::uint8_t, 12> kF = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134};
constexpr std::array<std::uint8_t, 12> kShiftF = {84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136};
constexpr std::array<std::uint8_t, 12> kCtrlF = {94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 137, 138};
constexpr std::array<std::uint8_t, 12> kAltF = {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140};

struct Nav {
  const char* cap;  // the plain key's capability
  const char* ext;  // the stem of the extended names for modified keys
  std::uint8_t plain, ctrl, alt;
};
constexpr std::array<Nav, 10> kNav = {{
    {"kcuu1", "UP", 72, 141, 152},
    {"kcud1", "DN", 80, 145, 160},
    {"kcub1", "LFT", 75, 115, 155},
    {"kcuf1", "RIT", 77, 116, 157},
    {"khome", "HOM", 71, 119, 151},
    {"kend", "END", 79, 117, 159},
    {"kpp", "PRV", 73, 132, 153},
    {"knp", "NXT", 81, 118, 161},
    {"kich1", "IC", 82, 146, 162},
    {"kdch1", "DC", 83, 147, 163},
}};

// How an entry's function keys past kf12 are laid out.
enum class Upper : std::uint8_t {
  None,        // not PC keys (a VT220's F13-F20), or not known
  XtermMods,   // kf13-24 Shift, kf25-36 Ctrl, kf37-48 Ctrl+Shift, kf49-60 Alt, kf61- Alt+Shift
  Vt220Shift,  // kf11-kf20 are Shift-F1-F10 (kf11/kf12 read as F11/F12)
  RxvtMods,    // Vt220Shift, kf21/22 Shift-F11/12, kf23-34 Ctrl, kf35-44 Ctrl+Shift F3-F12
};

std::optional<PcKey> expected(const std::string& cap, Upper upper, bool rxvt) {
  auto ext = [](std::uint8_t scan) { return std::optional<PcKey>(PcKey{0, scan}); };
  if (cap == "kbs") return PcKey{8, 0};
  if (cap == "kent") return PcKey{13, 0};  // keypad Enter
  if (cap == "kcbt") return ext(15);
  if (cap == "kind") return ext(80);  // scroll forward: Shift-Down
  if (cap == "kri") return ext(72);   // scroll back: Shift-Up
  for (const Nav& n : kNav) {
    if (cap == n.cap) return ext(n.plain);
    const std::string stem = std::string("k") + n.ext;
    if (cap.rfind(stem, 0) != 0) continue;
    const std::string rest = cap.substr(stem.size());
    int m = 2;  // no digit: Shift
    if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '8') {
      m = rest[0] - '0';
    } else if (!rest.empty()) {
      continue;
    }
    // rxvt's Ctrl+Shift arrows are SS3 A-D, the same bytes as the arrows in
    // application mode, which they are read as.
    if (rxvt && m == 6 && std::string_view(n.cap).rfind("kcu", 0) == 0) {
      return ext(n.plain);
    }
    const unsigned mods = static_cast<unsigned>(m - 1);
    return ext((mods & 2) != 0 ? n.alt : (mods & 4) != 0 ? n.ctrl : n.plain);
  }
  if (cap.size() < 3 || cap.rfind("kf", 0) != 0) return std::nullopt;
  const std::string num = cap.substr(2);
  if (num.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int f = std::stoi(num);
  if (f < 1) return std::nullopt;
  if (f <= 12) return ext(kF[f - 1]);
  switch (upper) {
    case Upper::None:
      return std::nullopt;
    case Upper::XtermMods: {
      const int group = (f - 1) / 12;
      const int key = (f - 1) % 12;
      switch (group) {
        case 1: return ext(kShiftF[key]);
        case 2: case 3: return ext(kCtrlF[key]);
        case 4: case 5: return ext(kAltF[key]);
        default: return std::nullopt;
      }
    }
    case Upper::Vt220Shift:
    case Upper::RxvtMods:
      if (f <= 20) return ext(kShiftF[f - 11]);
      if (upper == Upper::Vt220Shift) return std::nullopt;
      if (f <= 22) return ext(kShiftF[f - 11]);
      if (f <= 34) return ext(kCtrlF[f - 23]);
      if (f <= 42) return ext(kCtrlF[f - 35 + 2]);
      if (f <= 44) return ext(kCtrlF[f - 43 + 10]);
      return std::nullopt;
  }
  return std::nullopt;
}

struct TermCase {
  const char* term;
  Upper upper;
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.term; }

class KeyDecoderTerminfoTest : public testing::TestWithParam<TermCase> {};

TEST_P(KeyDecoderTerminfoTest, EveryKeyStringDecodesToItsPcKey) {
  const TermCase& tc = GetParam();
  const auto caps = read_entry(tc.term);
  if (!caps) GTEST_SKIP() << "infocmp has no entry for " << tc.term;
  const KeyDecoder::Options opt = choose_profile(test::env(tc.term)).key_options();
  const bool rxvt = std::string_view(tc.term).starts_with("rxvt");
  int checked = 0;
  for (const auto& [cap, value] : *caps) {
    const auto want = expected(cap, tc.upper, rxvt);
    if (!want || value.empty()) continue;
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(cap + "=" + testing::PrintToString(value) + (bytewise ? " byte by byte" : ""));
      KeyDecoder d(opt);
      std::vector<PcKey> got;
      std::int64_t t = 0;
      if (bytewise) {
        for (char c : value) {
          d.feed(std::string_view(&c, 1), ++t);
          while (auto k = d.next(t)) got.push_back(*k);
        }
      } else {
        d.feed(value, t);
      }
      // Everything must be out at once, with no wait for a timeout.
      while (auto k = d.next(t)) got.push_back(*k);
      EXPECT_EQ(d.ms_until_timeout(t), -1);
      ASSERT_EQ(got.size(), 1U);
      EXPECT_EQ(got[0].ch, want->ch);
      EXPECT_EQ(got[0].scan, want->scan);
    }
    ++checked;
  }
  // The entry must have given at least the arrows.
  EXPECT_GE(checked, 4) << tc.term;
  // xterm's entry has every one of them: the places in the table are right.
  if (std::string_view(tc.term) == "xterm") {
    for (const std::string& name : xterm_key_caps()) EXPECT_EQ(caps->count(name), 1U) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(KeyDecoderTerminfo, KeyDecoderTerminfoTest,
                         testing::Values(TermCase{"xterm", Upper::XtermMods}, TermCase{"vt220", Upper::None},
                                         TermCase{"linux", Upper::Vt220Shift},
                                         TermCase{"rxvt-unicode", Upper::Vt220Shift},
                                         TermCase{"rxvt", Upper::RxvtMods}, TermCase{"screen", Upper::None},
                                         TermCase{"tmux", Upper::XtermMods}, TermCase{"putty", Upper::None},
                                         TermCase{"ansi", Upper::None}),
                         [](const testing::TestParamInfo<TermCase>& p) {
                           std::string name = p.param.term;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qv
