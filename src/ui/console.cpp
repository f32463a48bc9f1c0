/*
 * Turns text, control codes and key requests into changes of the in-memory screen and calls on the
 * device. Output changes the cells and the write log together, then offers the device a frame it
 * may hold back; calls that wait force the frame out first. The cursor stays relative to the
 * viewport and becomes a screen position only when a cell is written or a frame is sent. A pending
 * break leaves by an exception.
 */
#include "ui/console.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/program_stop.h"

namespace qv {

Console::Console(ConsoleDevice& device) : device_(device) {
  col_ = device_.start_col();
  row_ = device_.start_row();
  // An unusable start column becomes 1 and an unusable row the bottom one, so cell positions begin
  // in range.
  if (col_ < 1 || col_ > kScreenCols) col_ = 1;
  if (row_ < 1 || row_ > kScreenRows) row_ = kScreenRows;
}

void Console::set_viewport(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > kScreenCols) return;
  if (top < 1 || top > bottom || bottom > kScreenRows) return;
  vp_ = Viewport{left, top, right, bottom};
  // The cursor counts from the viewport's corner, so a caller that wants it elsewhere moves it
  // after this call.
  col_ = 1;
  row_ = 1;
}

void Console::clear_viewport() {
  check_break();
  screen_.fill(vp_.left, vp_.top, vp_.right, vp_.bottom, Cell{' ', attr_});
  written_.mark(vp_.left, vp_.top, vp_.right, vp_.bottom);
  col_ = 1;
  row_ = 1;
  after_output();
}

void Console::set_foreground(std::uint8_t colour) {
  // Keeps the background and drops the old blink bit; colours above 15 set it again. With
  // attribute 0x1F, colour 20 gives 0x10 | 0x80 | 0x04 = 0x94.
  std::uint8_t a = attr_ & 0x70;
  if (colour > 15) a |= 0x80;
  attr_ = static_cast<std::uint8_t>(a | (colour & 0x0F));
}

void Console::set_background(std::uint8_t colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void Console::line_feed() {
  const int height = vp_.bottom - vp_.top + 1;
  if (row_ < height) {
    ++row_;
  } else {
    screen_.scroll_up(vp_.left, vp_.top, vp_.right, vp_.bottom, attr_);
    written_.scroll_up(vp_.left, vp_.top, vp_.right, vp_.bottom);
  }
}

void Console::put_control_or_last(std::uint8_t c) {
  switch (c) {
    case 13:
      col_ = 1;
      return;
    case 10:
      line_feed();
      return;
    case 8:
      if (col_ > 1) --col_;
      return;
    case 7:
      device_.tone_on(800);
      device_.tone_off();
      return;
    default:
      break;
  }
  // Codes up to 13 without a case above are drawn as glyphs. A glyph in the last column wraps at
  // once, so one in the bottom right cell scrolls the viewport.
  put_cell(vp_.left + col_ - 1, vp_.top + row_ - 1, Cell{c, attr_});
  if (col_ < vp_.right - vp_.left + 1) {
    ++col_;
  } else {
    col_ = 1;
    line_feed();
  }
}

void Console::write_text(std::string_view s) {
  check_break();
  for (char ch : s) put_char(static_cast<std::uint8_t>(ch));
  after_output();
}

void Console::write_text(long long n) { write_text(std::string_view(std::to_string(n))); }

void Console::write_text(Real r) {
  // Room for the largest double: a sign, 309 digits, the point and 24 decimals make 335
  // characters.
  char buf[400];
  int width = r.width < 0 ? 0 : (r.width > 255 ? 255 : r.width);
  int decimals = r.decimals < 0 ? 0 : (r.decimals > 24 ? 24 : r.decimals);
  int len = std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, r.value);
  if (len < 0) return;
  write_text(std::string_view(buf, static_cast<std::size_t>(len) < sizeof buf ? static_cast<std::size_t>(len)
                                                                              : sizeof buf - 1));
}

void Console::write_clipped(std::string_view s) {
  check_break();
  const int width = vp_.right - vp_.left + 1;
  // At least 1, as the cursor never leaves the viewport. With width 10 and column 8 there is room
  // for 3 characters, and the cursor ends on column 10, not 11.
  const std::size_t room = static_cast<std::size_t>(width - col_ + 1);
  if (!s.empty()) {
    const std::string_view shown = s.substr(0, room);
    const int col = vp_.left + col_ - 1;
    const int row = vp_.top + row_ - 1;
    screen_.put_text(col, row, shown, attr_);
    written_.mark(col, row, col + static_cast<int>(shown.size()) - 1, row);
    // The cursor follows the text, and stays on the last cell at the edge.
    col_ = std::min(col_ + static_cast<int>(shown.size()), width);
  }
  after_output();
}

void Console::write_line() { write_text(std::string_view("\r\n")); }

void Console::flush(bool force) {
  CursorState cur{vp_.left + col_ - 1, vp_.top + row_ - 1, shape_};
  device_.present(screen_, written_, cur, force);
}

bool Console::key_waiting() {
  check_break();
  if (held_scan_) return true;
  flush(false);
  return device_.poll_key(0);
}

bool Console::wait_for_input(int timeout_ms) {
  flush(true);
  bool ready = device_.poll_key(timeout_ms);
  check_break();
  return ready;
}

std::uint8_t Console::read_key() {
  check_break();
  if (held_scan_) {
    held_scan_ = false;
    return scan_;
  }
  // Polls of one second let a break end the wait even when no key comes.
  flush(true);
  while (!device_.poll_key(1000)) check_break();
  check_break();
  PcKey k = device_.take_key();
  // A key without a character takes two calls: this one returns 0, the next returns the held scan
  // code without asking the device.
  if (k.ch == 0) {
    held_scan_ = true;
    scan_ = k.scan;
  }
  return k.ch;
}

void Console::tone_on(unsigned hz) {
  if (hz <= 18) return;
  device_.tone_on(hz);
}

void Console::tone_off() { device_.tone_off(); }

void Console::wait_ms(unsigned ms) {
  flush(true);
  device_.sleep_ms(ms);
}

void Console::work_step() {
  check_break();
  flush(false);
  (void)device_.poll_key(0);
  // A break that came in during the poll ends the work now, not at the next step.
  check_break();
}

void Console::stop_on_break() {
  // Set first and never cleared: check_break then does nothing, so output during the unwinding
  // cannot start a second stop.
  breaking_ = true;
  device_.flush_keys();
  held_scan_ = false;
  put_char('^');
  put_char('C');
  put_char('\r');
  put_char('\n');
  flush(true);
  throw ProgramStop::exit(255, "^C");
}

}  // namespace qv
