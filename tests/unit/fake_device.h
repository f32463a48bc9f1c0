// A scripted keyboard and an in-memory display for driving the console and
// the screens in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/console.h"
#include "ui/console_device.h"
#include "base/program_stop.h"

namespace qv::test {

class FakeDevice : public ConsoleDevice {
 public:
  // Keys are given back in order. When the script runs out, a read fails
  // the test by ending the program with status -1 instead of hanging.
  std::deque<PcKey> keys;
  std::vector<std::string> events;  // "tone 1600", "off", "sleep 20", "bell"
  bool break_flag = false;
  DisplayKind kind = DisplayKind::Colour;
  int start_c = 1;
  int start_r = 1;
  int presents = 0;
  int polls_without_key = 0;
  int idle_limit = 100000;  // polls without a key before the script is taken as exhausted

  void type(std::string_view chars) {
    for (char c : chars) keys.push_back(PcKey{static_cast<std::uint8_t>(c), 0});
  }
  void press(std::uint8_t scan) { keys.push_back(PcKey{0, scan}); }

  void present(const ScreenBuffer& screen, const WriteLog&, const CursorState& c, bool) override {
    ++presents;
    last_cursor = c;
    if (record_frames) frames.push_back(screen);
  }
  bool poll_key(int) override {
    if (!keys.empty()) return true;
    if (++polls_without_key > idle_limit) throw ProgramStop::exit(-1);
    return false;
  }
  PcKey take_key() override {
    if (keys.empty()) throw ProgramStop::exit(-1);
    PcKey k = keys.front();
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

  // Number of complete beeps (1600 Hz for 20 ms) heard so far.
  [[nodiscard]] int beeps() const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < events.size(); ++i)
      if (events[i] == "tone 1600" && events[i + 1] == "sleep 20" && events[i + 2] == "off") ++n;
    return n;
  }

  CursorState last_cursor{};
  bool record_frames = false;
  std::vector<ScreenBuffer> frames;
};

// The text of one screen row, columns from..to, as CP437 bytes.
inline std::string text_of(const ScreenBuffer& s, int row, int from = 1, int to = kScreenCols) {
  std::string t;
  for (int c = from; c <= to; ++c) t.push_back(static_cast<char>(s.at(c, row).ch));
  return t;
}
inline std::string row_text(const Console& con, int row, int from = 1, int to = kScreenCols) {
  return text_of(con.screen(), row, from, to);
}

// The attribute of every cell of a row range, as one byte per cell.
inline std::vector<std::uint8_t> row_attrs(const Console& con, int row, int from = 1, int to = kScreenCols) {
  std::vector<std::uint8_t> v;
  for (int c = from; c <= to; ++c) v.push_back(con.screen().at(c, row).attr);
  return v;
}

}  // namespace qv::test
