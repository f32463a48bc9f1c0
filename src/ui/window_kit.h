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

// The line drawing of a frame. Another value draws Single.
enum class FrameStyle : std::uint8_t {
  Single = 1,        // ┌─┐ │ └─┘
  Double,            // ╔═╗ ║ ╚═╝
  DoubleHorizontal,  // ╒═╕ │ ╘═╛
  DoubleVertical,    // ╓─╖ ║ ╙─╜
  Solid,             // █
  LightShade,        // ░
  MediumShade,       // ▒
  DarkShade,         // ▓
};

// Where a window's shadow falls and what it makes of the cells there. Right
// shadows run down the right side and along the bottom, left ones down the
// left side and along the bottom. A tint keeps the characters and gives
// them the shadow's attribute; the others fill the cells with a block or a
// shade in it. Values past RightDark tint.
enum class Shadow : std::uint8_t {
  None = 0,
  LeftTint,
  RightTint,
  LeftSolid,
  RightSolid,
  LeftLight,
  RightLight,
  LeftMedium,
  RightMedium,
  LeftDark,
  RightDark,
};

// Where a title stands on the frame of the window on top.
enum class TitlePosition : std::uint8_t { TopLeft = 1, TopCentre, TopRight, BottomLeft, BottomCentre, BottomRight };

// A window: the frame's top-left corner and size (the shadow comes on top of
// that), the inside's attribute, the frame's look, the shadow, and whether it
// opens by growing from its centre.
struct WindowSpec {
  int row = 1;
  int col = 1;
  int height = 0;
  int width = 0;
  std::uint8_t attr = 7;
  std::uint8_t frame_attr = 7;
  FrameStyle frame = FrameStyle::Single;
  std::uint8_t shadow_attr = 8;
  Shadow shadow = Shadow::None;
  bool explode = false;
};

class WindowKit {
 public:
  static constexpr int kMaxWindows = 30;

  explicit WindowKit(Console& con) : con_(con) {}

  // Saves what the window covers, draws it and makes its inside the
  // console's viewport, in its attribute.
  void open_window(const WindowSpec& w);
  void window_title(TitlePosition position, std::uint8_t attr, std::string_view text);
  // Puts back what the window on top covered, and the viewport, attribute
  // and cursor of the one beneath.
  void close_window();

  [[nodiscard]] int open_count() const { return static_cast<int>(stack_.size()); }

 private:
  struct SavedCell {
    int col;
    int row;
    Cell cell;
  };
  struct Window {
    WindowSpec desc;
    // Where the cursor was when this window was opened.
    int prev_cursor_col, prev_cursor_row;
    std::vector<SavedCell> saved;
  };

  void draw_box(int top, int left, int bottom, int right, const WindowSpec& w);
  void put(int col, int row, std::uint8_t ch, std::uint8_t attr);
  void complain(std::string_view message);

  Console& con_;
  std::vector<Window> stack_;
};

}  // namespace qv
