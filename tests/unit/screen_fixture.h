// What the screen tests share: a keyboard whose keys arrive while the
// program waits, as a user's would, with a copy of the screen the user saw
// at each key; a temporary directory for FIDONET.NA and the EList; and the
// program's context with its console, window kit and host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/screens.h"
#include "fake_device.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace qv::test {

// The screen at the moment a key arrived.
struct Snapshot {
  ScreenBuffer screen;
  CursorState cursor;
  int beeps = 0;  // beeps heard before the key
  PcKey key;
};

// Scripted keys come one at a time: each arrives when the program waits for
// input (a poll with a timeout), so the menu's flush of typed-ahead keys does
// not swallow the script. A key can instead be pressed "during work": it
// arrives at the k-th poll that does not wait (as during the EList scan), or
// at a wait, whichever comes first. Keys put in `keys` directly (type_ahead)
// are there from the start.
class ScriptedDevice : public FakeDevice {
 public:
  // One per scripted key, in order: the screen the user saw when pressing it.
  std::vector<Snapshot> shots;

  // These hide FakeDevice's versions on purpose: scripted, not typed ahead.
  void type(std::string_view chars) {
    for (char c : chars) key(PcKey{static_cast<std::uint8_t>(c), 0});
  }
  void press(std::uint8_t scan) { key(PcKey{0, scan}); }
  void key(PcKey k) { script_.push_back(Pending{k, -1}); }
  void press_during_work(PcKey k, int looks) { script_.push_back(Pending{k, looks}); }
  void type_ahead(std::string_view chars) { FakeDevice::type(chars); }

  [[nodiscard]] std::size_t pending() const { return script_.size() + keys.size(); }

  void present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& c, bool force) override {
    FakeDevice::present(screen, written, c, force);
    last_screen_ = &screen;
  }

  bool poll_key(int timeout_ms) override {
    if (!keys.empty()) return true;
    if (!script_.empty()) {
      Pending& p = script_.front();
      const bool waiting = timeout_ms > 0;
      const bool arrives = waiting || (p.looks >= 0 && ++looks_ >= p.looks);
      if (arrives) {
        Snapshot s;
        if (last_screen_) s.screen = *last_screen_;
        s.cursor = last_cursor;
        s.beeps = beeps();
        s.key = p.key;
        shots.push_back(s);
        keys.push_back(p.key);
        script_.pop_front();
        looks_ = 0;
        polls_without_key = 0;
        return true;
      }
      if (++polls_without_key > idle_limit) throw ProgramStop::exit(-1);
      return false;
    }
    return FakeDevice::poll_key(timeout_ms);
  }

 private:
  struct Pending {
    PcKey key;
    int looks;  // < 0: arrives at the next wait
  };
  std::deque<Pending> script_;
  int looks_ = 0;
  const ScreenBuffer* last_screen_ = nullptr;
};

// Key values for scripts.
inline constexpr PcKey ch(char c) { return PcKey{static_cast<std::uint8_t>(c), 0}; }
inline constexpr PcKey ext(std::uint8_t scan_code) { return PcKey{0, scan_code}; }
inline constexpr PcKey kEsc{27, 0}, kEnter{13, 0};
inline constexpr PcKey kHome = ext(71), kUp = ext(72), kPgUp = ext(73), kLeft = ext(75), kRight = ext(77),
                       kEnd = ext(79), kDown = ext(80), kPgDn = ext(81), kAltX = ext(45), kF1 = ext(59),
                       kShiftF6 = ext(89);

// The attribute shared by every cell of the range, or -1 when they differ.
inline int attr_of(const ScreenBuffer& s, int row, int from, int to) {
  const int a = s.at(from, row).attr;
  for (int c = from; c <= to; ++c)
    if (s.at(c, row).attr != a) return -1;
  return a;
}
inline std::string blanks(std::size_t n) { return std::string(n, ' '); }
inline std::string chars(std::size_t n, std::uint8_t ch) { return std::string(n, static_cast<char>(ch)); }

// Positions where two screens differ, "col,row" each, for readable failures.
inline std::string screen_diff(const ScreenBuffer& a, const ScreenBuffer& b, int limit = 10) {
  std::string out;
  int n = 0;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& x = a.at(c, r);
      const Cell& y = b.at(c, r);
      if (x.ch == y.ch && x.attr == y.attr) continue;
      if (n++ < limit) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " (%d,%d):%u/%02X vs %u/%02X", c, r, x.ch, x.attr, y.ch, y.attr);
        out += buf;
      }
    }
  return out;
}

// Every cell of the screen filled with a recognisable pattern, so that what
// a window covers and what it puts back can be checked.
inline void fill_pattern(Console& con) {
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      con.put_cell(c, r, Cell{static_cast<std::uint8_t>('a' + (c * 7 + r) % 26), static_cast<std::uint8_t>(0x20 + (c + r) % 8)});
}

// One program under test: a directory, a scripted keyboard, the console,
// the window kit, the host and the context with the title set.
struct ScreenWorld {
  ScreenWorld() { ctx.title_text = kTitle; }
  ScreenWorld(const ScreenWorld&) = delete;
  ScreenWorld& operator=(const ScreenWorld&) = delete;

  void keys(const std::vector<PcKey>& ks) {
    for (const PcKey& k : ks) dev.key(k);
  }

  // Writes a file into the test's directory, the lines joined with CR LF.
  void write_lines(std::string_view name, const std::vector<std::string>& lines) const {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    dir.write(name, bytes);
  }

  // FIDONET.NA from lines, and the echo table as loading it gives.
  void set_echo_lines(const std::vector<std::string>& lines) {
    write_lines(kEchoListName, lines);
    for (std::size_t i = 0; i < lines.size(); ++i) ctx.echoes.tags[i] = tag_of_line(lines[i]);
    ctx.echoes.last_index = static_cast<std::uint16_t>(lines.size() - 1);
  }

  // N echoes tagged "T000 ", "T001 ", ... each with a description.
  static std::string numbered_tag(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%03zu", i);
    return buf;
  }
  void set_numbered_tags(std::size_t n) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back(numbered_tag(i) + "   Description of echo " + std::to_string(i));
    set_echo_lines(lines);
  }

  // What the menu shows: the index of the tag on the list's first row and of
  // the highlighted one (-1 when not found), and how many rows are highlighted.
  struct MenuView {
    int top = -1;
    int selection = -1;
    int highlighted = 0;
  };
  [[nodiscard]] MenuView menu_view(const ScreenBuffer& s) const {
    MenuView v;
    std::string first = text_of(s, 4, 6, 25);
    first.erase(first.find_last_not_of(' ') + 1);
    for (unsigned i = 0; i <= ctx.echoes.last_index; ++i) {
      std::string shown(ctx.echoes.tag(i).view().substr(0, 20));
      shown.erase(shown.find_last_not_of(' ') + 1);
      if (shown == first) {
        v.top = static_cast<int>(i);
        break;
      }
    }
    for (int r = 4; r <= 20; ++r)
      if (s.at(6, r).attr == 0x1F) {
        ++v.highlighted;
        if (v.top >= 0) v.selection = v.top + (r - 4);
      }
    return v;
  }

  TempDir dir;
  ScriptedDevice dev;
  Console con{dev};
  WindowKit kit{con};
  FakePcServices pc;
  DosDirectory dosdir{dir.path()};
  AppContext ctx{con, kit, pc, dosdir};
};

class ScreenFixture : public ::testing::Test, public ScreenWorld {};

}  // namespace qv::test
