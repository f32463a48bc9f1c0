// What the screen tests share: the scripted keyboard, a temporary directory
// for FIDONET.NA and the EList, and the program's context with its console,
// window kit and host.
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
#include "ui/keys.h"
#include "support/fake_device.h"
#include "support/fake_pc_services.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace qv::test {

// Keys for scripts, from the program's names for them.
inline constexpr PcKey ch(char c) { return PcKey{static_cast<std::uint8_t>(c), 0}; }
inline constexpr PcKey ext(std::uint8_t scan_code) { return PcKey{0, scan_code}; }
inline constexpr PcKey kEsc{key::kEsc, 0}, kEnter{key::kEnter, 0};
inline constexpr PcKey kHome = ext(scan::kHome), kUp = ext(scan::kUp), kPgUp = ext(scan::kPgUp),
                       kLeft = ext(scan::kLeft), kRight = ext(scan::kRight), kEnd = ext(scan::kEnd),
                       kDown = ext(scan::kDown), kPgDn = ext(scan::kPgDn), kAltX = ext(scan::kAltX),
                       kF1 = ext(scan::kF1), kShiftF6 = ext(scan::kShiftF1 + 5);

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }
inline std::string chars(std::size_t n, std::uint8_t ch) { return std::string(n, static_cast<char>(ch)); }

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
  FakeDevice dev;
  Console con{dev};
  WindowKit kit{con};
  FakePcServices pc{&con};
  DosDirectory dosdir{dir.path()};
  AppContext ctx{con, kit, pc, dosdir};
};

class ScreenFixture : public ::testing::Test, public ScreenWorld {};

}  // namespace qv::test
