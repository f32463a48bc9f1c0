#include "ui/device_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

// Plays a script on the policy's keys and gives the keys it took. A letter
// is a key typed; '^' is Ctrl-C typed; '~' makes the screen too small, or
// big enough again; '!' says the size changed; '<' takes a key ('?' when
// there was none); '#' drops the keys.
std::string play_keys(DevicePolicy& p, std::string_view script) {
  std::string taken;
  bool small = false;
  for (const char c : script) {
    if (c == '^') p.key_typed(PcKey{key::kCtrlC, 46}, small);
    else if (c == '~') small = !small;
    else if (c == '!') p.size_changed(small);
    else if (c == '#') p.clear_keys();
    else if (c == '<') taken += p.has_key() ? static_cast<char>(p.take_key().ch) : '?';
    else p.key_typed(PcKey{static_cast<std::uint8_t>(c), 0}, small);
  }
  return taken;
}

std::string drain(DevicePolicy& p) {
  std::string kept;
  while (p.has_key()) kept += static_cast<char>(p.take_key().ch);
  return kept;
}

TEST(DevicePolicy, KeepsTheKeysThePcsBufferWould) {
  struct Case {
    const char* what;
    std::string script;
    const char* taken;
    const char* kept;  // after the script, oldest first
    bool brk = false;  // Ctrl-Break was pressed
  };
  const std::string fifteen = "abcdefghijklmno";
  const std::vector<Case> cases = {
      {"in the order typed", "abc", "", "abc"},
      {"fifteen fill the buffer", fifteen, "", "abcdefghijklmno"},
      {"keys typed into a full buffer are lost", fifteen + "pqrst", "", "abcdefghijklmno"},
      {"a key taken makes room for one", fifteen + "p<qr", "a", "bcdefghijklmnoq"},
      {"round the buffer's end, in order", fifteen + "<<<<<pqrstu", "abcde", "fghijklmnopqrst"},
      {"none there", "<a<<", "?a?", ""},
      {"dropped while the screen is too small", "a~bc~d", "", "ad"},
      {"typed ahead, dropped when the screen becomes too small", "ab~!~c", "", "c"},
      {"kept when the size changes to one that shows the screen", "ab!c", "", "abc"},
      {"kept when the screen was too small and is no more", "ab~~!", "", "ab"},
      {"dropped all at once", "ab#c", "", "c"},
      {"Ctrl-C is Ctrl-Break, not a key", "a^b", "", "ab", true},
      {"Ctrl-C counts into a full buffer", fifteen + "^", "", "abcdefghijklmno", true},
      {"Ctrl-C counts while the screen is too small", "~^", "", "", true},
  };
  for (const Case& c : cases) {
    DevicePolicy p;
    EXPECT_EQ(play_keys(p, c.script), c.taken) << c.what;
    const std::string kept = drain(p);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(p.break_pressed(), c.brk) << c.what;
  }
}

TEST(DevicePolicy, KnowsWhenTheBufferIsFull) {
  DevicePolicy p;
  for (std::size_t i = 0; i < DevicePolicy::kKeyBufferSize; ++i) {
    EXPECT_FALSE(p.keys_full()) << i;
    p.key_typed(PcKey{'a', 0}, false);
  }
  EXPECT_TRUE(p.keys_full());
  p.take_key();
  EXPECT_FALSE(p.keys_full());
  // Keys with no character (ch 0, a scan code) are kept as they came.
  p.key_typed(PcKey{0, scan::kDown}, false);
  EXPECT_TRUE(p.keys_full());
  for (std::size_t i = 1; i < DevicePolicy::kKeyBufferSize; ++i) p.take_key();
  EXPECT_EQ(p.take_key(), (PcKey{0, scan::kDown}));
  EXPECT_EQ(p.take_key(), PcKey{});
}

TEST(DevicePolicy, HoldsFramesBackForAGapAfterTheFirst) {
  // 'h' asks for a frame at a time (want: whether it is held back), 's'
  // says one went out (the device's frame, forced or not).
  struct Step {
    char op;
    std::int64_t now = 0;
    bool held = false;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const int gap = DevicePolicy::kFrameGapMs;
  const std::vector<Case> cases = {
      {"held until the gap is over, counted from the first",
       {{'h', 1000, true}, {'h', 1001, true}, {'h', 1000 + gap - 1, true}, {'h', 1000 + gap, false}}},
      {"the first is held, however long since the last frame", {{'s'}, {'h', 100000, true}, {'h', 100000 + gap, false}}},
      {"until one goes out, every ask past the gap goes out",
       {{'h', 0, true}, {'h', gap, false}, {'h', gap + 1, false}}},
      {"after a frame went out the gap starts again",
       {{'h', 0, true}, {'h', gap, false}, {'s'}, {'h', gap + 1, true}, {'h', 2 * gap, true},
        {'h', 2 * gap + 1, false}}},
      {"a frame sent meanwhile (forced) starts it again",
       {{'h', 0, true}, {'s'}, {'h', 25, true}, {'h', 24 + gap, true}, {'h', 25 + gap, false}}},
      {"a clock that went back holds on", {{'h', 100, true}, {'h', 50, true}, {'h', 100 + gap, false}}},
  };
  for (const Case& c : cases) {
    DevicePolicy p;
    EXPECT_FALSE(p.frame_held()) << c.what;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.op == 's') {
        p.frame_sent();
        EXPECT_FALSE(p.frame_held()) << c.what << ", step " << i;
        continue;
      }
      EXPECT_EQ(p.hold_frame(s.now), s.held) << c.what << ", step " << i;
      // Changes wait to go out until a frame goes out, whatever it answered.
      EXPECT_TRUE(p.frame_held()) << c.what << ", step " << i;
    }
  }
}

TEST(DevicePolicy, TakesTheScreenFirstAndAfterEveryWrite) {
  DevicePolicy p;
  WriteLog written;
  EXPECT_TRUE(p.screen_to_take(written));  // none taken yet, even unwritten
  EXPECT_FALSE(p.screen_to_take(written));
  written.mark(1, 1);
  EXPECT_TRUE(p.screen_to_take(written));
  EXPECT_FALSE(p.screen_to_take(written));
  // A frame that goes out with nothing new keeps the screen taken.
  p.frame_sent();
  EXPECT_FALSE(p.screen_to_take(written));
  written.mark(1, 1, kScreenCols, kScreenRows);
  EXPECT_TRUE(p.screen_to_take(written));
}

}  // namespace
}  // namespace qv
