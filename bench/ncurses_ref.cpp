// The reference for the benchmarks: the same program (the same screens, the
// same console model, the same cells, changed by the same keys) shown through
// ncursesw instead of the program's own terminal layer. Only the device
// beneath the console differs, so bytes and processor time per change can be
// compared side by side.
//
// The device copies every changed cell into stdscr and lets ncurses send the
// difference. Frames follow the same rule as the terminal layer: a refresh
// whenever the program waits for a key (a forced frame) or rings the bell;
// other changes wait until they have been pending for 30 ms.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include "app/context.h"
#include "app/screens.h"
#include "files/dos_directory.h"
#include "term/glyphs.h"
#include "term/render/renderer.h"
#include "os/posix/posix_host.h"
#include "ui/console.h"
#include "ui/console_device.h"
#include "ui/device_policy.h"
#include "ui/window_kit.h"
#include "base/program_stop.h"

namespace {

using qv::Cell;
using qv::kScreenCols;
using qv::kScreenRows;

std::int64_t now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
constexpr short kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One colour pair per PC foreground and background. A terminal with 8
// colours has 64 pairs at most (linux: pair 0 fixed, 1-63 free): there the
// foreground's bright bit is bold instead, 63 pairs cover all but magenta on
// magenta, which the program never uses, and that one falls back to pair 0.
short pair_of(int fg, int bg) {
  if (COLORS >= 16) return static_cast<short>(1 + fg * 8 + bg);
  const int p = 1 + (fg & 7) * 8 + bg;
  return static_cast<short>(p == 1 + 5 * 8 + 5 ? 0 : p > 1 + 5 * 8 + 5 ? p - 1 : p);
}

// With 256 colours or more, the PC's own colours as the same entries of the
// 256-colour table that Quorvel sends; otherwise the terminal's 16 or 8.
short colour_of(int pc) {
  if (COLORS >= 256) return qv::kPc256[pc];
  return static_cast<short>(kAnsi[pc & 7] + ((pc & 8) != 0 ? 8 : 0));
}

void init_pairs() {
  start_color();
  for (int fg = 0; fg < (COLORS >= 16 ? 16 : 8); ++fg)
    for (int bg = 0; bg < 8; ++bg)
      if (pair_of(fg, bg) != 0) init_pair(pair_of(fg, bg), colour_of(fg), colour_of(bg));
}

wchar_t decode_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return L' ';
  if (b(0) < 0x80) return static_cast<wchar_t>(b(0));
  if (s.size() == 2) return static_cast<wchar_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
  if (s.size() == 3) return static_cast<wchar_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
  return static_cast<wchar_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
}

class NcursesDevice final : public qv::ConsoleDevice {
 public:
  NcursesDevice() {
    // Keys are read from a pad: reading never refreshes stdscr behind our back.
    keys_win_ = newpad(1, 1);
    keypad(keys_win_, TRUE);
    for (int code = 0; code < 256; ++code) {
      const std::string_view g = qv::glyph_for(static_cast<std::uint8_t>(code), qv::Encoding::Utf8).text();
      wide_[code] = decode_utf8(g);
    }
  }
  ~NcursesDevice() override { delwin(keys_win_); }
  NcursesDevice(const NcursesDevice&) = delete;
  NcursesDevice& operator=(const NcursesDevice&) = delete;

  void present(const qv::ScreenBuffer& screen, const qv::WriteLog& written, const qv::CursorState& cursor,
               bool force) override {
    screen_ = &screen;
    written_ = &written;
    cursor_ = cursor;
    dirty_ = true;
    // The program's own frame rule: a frame waits for the changes that
    // follow it, at most a gap.
    if (!force && !bell_ && policy_.hold_frame(now_ms())) return;
    refresh_now();
  }

  bool poll_key(int timeout_ms) override {
    if (policy_.has_key()) return true;
    if (timeout_ms <= 0) {
      // Called once per line of long work: look at the terminal only every few ms.
      const std::int64_t now = now_ms();
      if (now - last_look_ms_ < 2) return false;
      last_look_ms_ = now;
    }
    read_keys(timeout_ms);
    return policy_.has_key();
  }

  qv::PcKey take_key() override { return policy_.take_key(); }

  void flush_keys() override {
    read_keys(0);
    policy_.clear_keys();
  }

  [[nodiscard]] bool break_pending() const override { return policy_.break_pressed(); }

  void tone_on(unsigned) override { bell_ = true; }
  void tone_off() override {}
  void sleep_ms(unsigned ms) override {
    if (bell_) refresh_now();
    napms(static_cast<int>(ms));
  }

  [[nodiscard]] qv::DisplayKind display_kind() const override { return qv::DisplayKind::Colour; }

  void refresh_now() {
    copy_changes();
    if (cursor_.shape.hidden()) {
      curs_set(0);
    } else {
      curs_set(cursor_.shape.first >= 6 ? 1 : 2);
      wmove(stdscr, cursor_.row - 1, cursor_.col - 1);
    }
    refresh();
    if (bell_) beep();
    bell_ = false;
    dirty_ = false;
    policy_.frame_sent();
  }

 private:
  // Gives stdscr the cells that changed since the last frame (ncurses
  // compares them with what the terminal shows itself).
  void copy_changes() {
    if (screen_ == nullptr) return;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenCols; ++col) {
        const Cell& c = screen_->at(col, row);
        if (!written_->written(col, row)) continue;
        const std::size_t i = static_cast<std::size_t>((row - 1) * kScreenCols + col - 1);
        if (added_[i] && copy_.at(col, row) == c) continue;
        added_[i] = true;
        cchar_t cc;
        wchar_t wch[2] = {wide_[c.ch], 0};
        // Bright foregrounds as bold where the terminal has only 8 colours,
        // as the program's own terminal layer shows them.
        attr_t attrs = (c.attr & 0x80) != 0 ? A_BLINK : A_NORMAL;
        if ((c.attr & 0x08) != 0 && COLORS < 16) attrs |= A_BOLD;
        setcchar(&cc, wch, attrs, pair_of(c.attr & 0x0F, (c.attr >> 4) & 0x07), nullptr);
        mvwadd_wch(stdscr, row - 1, col - 1, &cc);
      }
    }
    copy_ = *screen_;
  }

  void read_keys(int timeout_ms) {
    wtimeout(keys_win_, timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
      const int k = wgetch(keys_win_);
      if (k == ERR) return;
      add_key(k);
      wtimeout(keys_win_, 0);
    }
  }

  void add_key(int k) {
    auto extended = [this](std::uint8_t scan_code) { policy_.key_typed(qv::PcKey{0, scan_code}, false); };
    switch (k) {
      case KEY_UP: extended(qv::scan::kUp); return;
      case KEY_DOWN: extended(qv::scan::kDown); return;
      case KEY_LEFT: extended(qv::scan::kLeft); return;
      case KEY_RIGHT: extended(qv::scan::kRight); return;
      case KEY_PPAGE: extended(qv::scan::kPgUp); return;
      case KEY_NPAGE: extended(qv::scan::kPgDn); return;
      case KEY_HOME: extended(qv::scan::kHome); return;
      case KEY_END: extended(qv::scan::kEnd); return;
      case '\n': policy_.key_typed(qv::PcKey{qv::key::kEnter, 0}, false); return;
      default: break;
    }
    // Ctrl-C is taken as Ctrl-Break.
    if (k >= 0 && k < 256) policy_.key_typed(qv::PcKey{static_cast<std::uint8_t>(k), 0}, false);
  }

  WINDOW* keys_win_ = nullptr;
  const qv::ScreenBuffer* screen_ = nullptr;  // the console's, which outlives the device's use
  const qv::WriteLog* written_ = nullptr;
  qv::ScreenBuffer copy_;  // the screen at the last frame
  std::vector<bool> added_ = std::vector<bool>(kScreenCols * kScreenRows);  // cells given to stdscr
  wchar_t wide_[256] = {};
  qv::DevicePolicy policy_;  // the keys and the frame rule, as the program's own devices
  qv::CursorState cursor_{};
  bool dirty_ = false;
  bool bell_ = false;
  std::int64_t last_look_ms_ = -1000;
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  // The same lone-ESC delay as the program's own terminal layer.
  set_escdelay(50);
  if (initscr() == nullptr) return 1;
  raw();
  noecho();
  nonl();
  init_pairs();

  int status = 0;
  {
    NcursesDevice device;
    qv::PosixPcServices pc;
    qv::HostState host;
    host.kind = qv::detect_host(pc);
    qv::Console con(device);
    pc.attach(con);
    const qv::DosDirectory dir(".");
    status = qv::run_program(con, pc, host, dir);
  }
  endwin();
  return status;
}
