// The PC text console, exactly as the program sees it: an 80x25 screen with a
// current attribute, a cursor and an output viewport, the keyboard with its
// held scan code, and the speaker. Everything is kept in memory; the device
// beneath shows it and supplies keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/console_device.h"
#include "ui/screen.h"

namespace qv {

struct Viewport {
  int left = 1;
  int top = 1;
  int right = kScreenCols;
  int bottom = kScreenRows;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

// A real number written right-aligned to a width with a number of decimals.
struct Real {
  double value;
  int width;
  int decimals;
};

class Console {
 public:
  // The attribute of text at start-up, light grey on black: the PC's is the
  // one under the cursor, which cannot be read from a terminal.
  static constexpr std::uint8_t kNormalAttr = 7;

  explicit Console(ConsoleDevice& device);

  // Viewport: ignored unless 1 <= left <= right <= 80 and 1 <= top <= bottom <= 25.
  void set_viewport(int left, int top, int right, int bottom);
  [[nodiscard]] Viewport viewport() const { return vp_; }
  void clear_viewport();

  // Cursor, relative to the viewport; a position outside it is ignored.
  void move_cursor(int column, int row) {
    if (column < 1 || row < 1) return;
    if (column > vp_.right - vp_.left + 1 || row > vp_.bottom - vp_.top + 1) return;
    col_ = column;
    row_ = row;
  }
  [[nodiscard]] int cursor_column() const { return col_; }
  [[nodiscard]] int cursor_row() const { return row_; }

  // Attributes.
  void set_foreground(std::uint8_t colour);
  void set_background(std::uint8_t colour);
  void set_foreground(PcColour colour) { set_foreground(static_cast<std::uint8_t>(colour)); }
  void set_background(PcColour colour) { set_background(static_cast<std::uint8_t>(colour)); }
  void restore_normal_attr() { attr_ = kNormalAttr; }
  [[nodiscard]] std::uint8_t attr() const { return attr_; }
  void set_attr(std::uint8_t a) { attr_ = a; }

  // Output at the cursor in the current attribute.
  void write_text(std::string_view s);
  void write_text(const char* s) { write_text(std::string_view(s)); }
  void write_text(char c) {
    check_break();
    put_char(static_cast<std::uint8_t>(c));
    after_output();
  }
  void write_text(int n) { write_text(static_cast<long long>(n)); }
  void write_text(unsigned n) { write_text(static_cast<long long>(n)); }
  void write_text(long n) { write_text(static_cast<long long>(n)); }
  void write_text(long long n);
  void write_text(Real r);
  template <typename T>
  void write_line(T x) {
    write_text(x);
    write_line();
  }
  void write_line();
  // Writes a printable character in the cell left of the cursor and leaves
  // the cursor where it is, as moving one column left and writing it would;
  // at the viewport's left edge, where that move is ignored, it writes at
  // the cursor. Inline: a spinner turns with it once per line read.
  void write_left_of_cursor(char c) {
    if (col_ > 1) {
      check_break();
      put_cell(vp_.left + col_ - 2, vp_.top + row_ - 1, Cell{static_cast<std::uint8_t>(c), attr_});
      after_output();
      return;
    }
    write_text(c);
  }
  // Writes at the cursor like write_text, but stops at the viewport's right
  // edge: nothing wraps or scrolls. The cursor stays in the row.
  void write_clipped(std::string_view s);

  // Keyboard. key_waiting is true when a key (or a held scan code) waits.
  // It only looks: what was written goes out as the frame rate allows, and
  // the keyboard is looked at without waiting. A loop that waits for a key
  // gives the processor back itself, with wait_for_input or the idle call.
  [[nodiscard]] bool key_waiting();
  std::uint8_t read_key();

  // Speaker and clock.
  void tone_on(unsigned hz);
  void tone_off();
  void wait_ms(unsigned ms);

  [[nodiscard]] DisplayKind display_kind() const { return device_.display_kind(); }

  // The BIOS cursor shape.
  void set_cursor_shape(CursorShape s) { shape_ = s; }
  [[nodiscard]] CursorShape cursor_shape() const { return shape_; }

  // The screen cells, and writing one directly, as the window kit does to
  // video memory.
  [[nodiscard]] const ScreenBuffer& screen() const { return screen_; }
  [[nodiscard]] const WriteLog& written() const { return written_; }
  void put_cell(int col, int row, Cell c) {
    screen_.set(col, row, c);
    written_.mark(col, row);
  }

  // Sends a frame to the device now (force) or when the frame rate allows.
  void flush(bool force);
  // Shows the screen and gives the processor back until a key arrives or
  // timeout_ms passes; true when a key is ready.
  bool wait_for_input(int timeout_ms);

  // A turn for the console during long work that may show nothing new (a
  // file being read): a frame goes out when one is due, typed keys are
  // taken into the keyboard buffer (they stay waiting), and Ctrl-Break ends
  // the program.
  void work_step();

  // Ctrl-Break: when the device reports one, writes "^C" and a line end and
  // ends the program with status 255.
  void check_break() {
    if (!breaking_ && device_.break_pending()) stop_on_break();
  }

 private:
  // Written inline: long work writes a character per line (the spinner).
  void put_char(std::uint8_t c) {
    if (c > 13 && col_ < vp_.right - vp_.left + 1) {  // a plain character that does not end the row
      put_cell(vp_.left + col_ - 1, vp_.top + row_ - 1, Cell{c, attr_});
      ++col_;
      return;
    }
    put_control_or_last(c);
  }
  void put_control_or_last(std::uint8_t c);
  void line_feed();
  void after_output() {
    if (device_.skip_present()) return;
    flush(false);
  }
  [[noreturn]] void stop_on_break();

  ConsoleDevice& device_;
  ScreenBuffer screen_;
  WriteLog written_;
  Viewport vp_;
  int col_ = 1;
  int row_ = 1;
  std::uint8_t attr_ = kNormalAttr;
  CursorShape shape_{};
  bool held_scan_ = false;
  std::uint8_t scan_ = 0;
  bool breaking_ = false;
};

}  // namespace qv
