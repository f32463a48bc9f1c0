// The console device of the tests and fuzz targets: a scripted keyboard, an
// in-memory display that counts frames (and keeps copies on request), and a
// speaker and clock that record what they were asked.
//
// Keys come two ways. Scripted keys (key, type, press) arrive one at a time,
// each when the program waits for input (a poll with a timeout), as a user's
// would, so the menu's flush of typed-ahead keys does not swallow the
// script; the screen the user saw when pressing each is kept in `shots`. A
// key pressed "during work" arrives at the k-th poll that does not wait (as
// during the EList scan), or at a wait, whichever comes first. Keys typed
// ahead (type_ahead, press_ahead, or put in `keys`) are there from the start.
// When every key is used up, a read ends the program with status -1 instead
// of hanging, or, with `endless` set, that key comes for ever.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_stop.h"
#include "ui/console_device.h"

namespace qv::test {

// The screen at the moment a scripted key arrived.
struct Snapshot {
  ScreenBuffer screen;
  CursorState cursor;
  int beeps = 0;  // beeps heard before the key
  PcKey key;
};

class FakeDevice : public ConsoleDevice {
 public:
  std::deque<PcKey> keys;  // ready now, in order
  std::optional<PcKey> endless;  // given for ever once the keys are used up
  std::vector<Snapshot> shots;   // one per scripted key, in order
  std::vector<std::string> events;  // "tone 1600", "off", "sleep 20"
  bool break_flag = false;
  DisplayKind kind = DisplayKind::Colour;
  int start_c = 1;
  int start_r = 1;
  int presents = 0;
  int idle_limit = 100000;  // polls without a key before the script is taken as used up
  CursorState last_cursor{};
  bool record_frames = false;
  std::vector<ScreenBuffer> frames;

  // Scripted: each arrives at the next wait.
  void key(PcKey k) { script_.push_back(Pending{k, -1}); }
  void type(std::string_view chars) {
    for (char c : chars) key(PcKey{static_cast<std::uint8_t>(c), 0});
  }
  void press(std::uint8_t scan) { key(PcKey{0, scan}); }
  // Arrives at the looks-th poll that does not wait, or at a wait.
  void press_during_work(PcKey k, int looks) { script_.push_back(Pending{k, looks}); }
  // Typed ahead: ready from the start.
  void type_ahead(std::string_view chars) {
    for (char c : chars) keys.push_back(PcKey{static_cast<std::uint8_t>(c), 0});
  }
  void press_ahead(std::uint8_t scan) { keys.push_back(PcKey{0, scan}); }

  // Keys not yet taken, scripted or ready.
  [[nodiscard]] std::size_t pending() const { return script_.size() + keys.size(); }

  // Number of complete beeps (1600 Hz for 20 ms) heard so far.
  [[nodiscard]] int beeps() const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < events.size(); ++i)
      if (events[i] == "tone 1600" && events[i + 1] == "sleep 20" && events[i + 2] == "off") ++n;
    return n;
  }

  void present(const ScreenBuffer& screen, const WriteLog&, const CursorState& c, bool) override {
    ++presents;
    last_cursor = c;
    last_screen_ = &screen;
    if (record_frames) frames.push_back(screen);
  }
  bool poll_key(int timeout_ms) override {
    if (!keys.empty()) return true;
    if (!script_.empty()) {
      Pending& p = script_.front();
      const bool waiting = timeout_ms > 0;
      if (waiting || (p.looks >= 0 && ++looks_ >= p.looks)) {
        arrive(p.key);
        return true;
      }
    } else if (endless) {
      return true;
    }
    if (++polls_without_key_ > idle_limit) throw ProgramStop::exit(-1);
    return false;
  }
  PcKey take_key() override {
    if (keys.empty() && script_.empty() && endless) return *endless;
    if (keys.empty()) throw ProgramStop::exit(-1);
    const PcKey k = keys.front();
    keys.pop_front();
    return k;
  }
  void flush_keys() override { keys.clear(); }
  [[nodiscard]] bool break_pending() const override { return break_flag; }
  void tone_on(unsigned hz) override { events.push_back("tone " + std::to_string(hz)); }
  void tone_off() override { events.push_back("off"); }
  void sleep_ms(unsigned ms) override { events.push_back("sleep " + std::to_string(ms)); }
  [[nodiscard]] DisplayKind display_kind() const override { return kind; }
  [[nodiscard]] int start_col() const override { return start_c; }
  [[nodiscard]] int start_row() const override { return start_r; }

 private:
  struct Pending {
    PcKey key;
    int looks;  // < 0: arrives at the next wait
  };

  void arrive(PcKey k) {
    Snapshot s;
    if (last_screen_) s.screen = *last_screen_;
    s.cursor = last_cursor;
    s.beeps = beeps();
    s.key = k;
    shots.push_back(s);
    keys.push_back(k);
    script_.pop_front();
    looks_ = 0;
    polls_without_key_ = 0;
  }

  std::deque<Pending> script_;
  int looks_ = 0;
  int polls_without_key_ = 0;
  const ScreenBuffer* last_screen_ = nullptr;
};

}  // namespace qv::test
