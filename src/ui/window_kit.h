// Framed, shadowed windows stacked on the text screen. Each window saves the
// cells it covers (shadow included) and puts them back when it closes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/console.h"

namespace qv {

// fg + 16*bg in one byte; fg 16..31 give colour fg-16 with the blink bit.
std::uint8_t make_attr(unsigned fg, unsigned bg);

class WindowKit {
 public:
  static constexpr int kMaxWindows = 30;

  explicit WindowKit(Console& con) : con_(con) {}

  void open_window(int row, int col, int height, int width, std::uint8_t attr, std::uint8_t frame_attr,
                   int frame_style, std::uint8_t shadow_attr, int shadow_type, int explode);
  void window_title(int position, std::uint8_t attr, std::string_view text);
  void close_window();

  [[nodiscard]] int open_count() const { return static_cast<int>(stack_.size()); }

 private:
  struct SavedCell {
    int col;
    int row;
    Cell cell;
  };
  struct Window {
    int row, col, height, width;
    std::uint8_t attr;
    // What the console had when this window was opened.
    Viewport prev_viewport;
    std::uint8_t prev_attr;
    int prev_cursor_col, prev_cursor_row;
    std::vector<SavedCell> saved;
  };

  void draw_box(int top, int left, int bottom, int right, std::uint8_t attr, std::uint8_t frame_attr,
                int frame_style);
  void put(int col, int row, std::uint8_t ch, std::uint8_t attr);
  void complain(std::string_view message);

  Console& con_;
  std::vector<Window> stack_;
};

}  // namespace qv
