/*
 * Draws framed windows with shadows straight into the console's cells and keeps them on a stack.
 * Opening one saves the cells it will cover and the cursor, draws, then makes its inside the
 * viewport; closing puts the cells back and returns the viewport to the window below. Windows must
 * close in the reverse order of opening, since each holds a copy of what lay under it at that
 * moment. Frames, titles and shadows may reach past the screen, where their cells are skipped.
 */
#include "ui/window_kit.h"

#include <algorithm>
#include <array>

namespace qv {
namespace {

// Per frame style: top-left, top-right, bottom-left, bottom-right, vertical, horizontal.
constexpr std::array<std::array<std::uint8_t, 6>, 8> kFrames = {{
    {218, 191, 192, 217, 179, 196},
    {201, 187, 200, 188, 186, 205},
    {213, 184, 212, 190, 179, 205},
    {214, 183, 211, 189, 186, 196},
    {219, 219, 219, 219, 219, 219},
    {176, 176, 176, 176, 176, 176},
    {177, 177, 177, 177, 177, 177},
    {178, 178, 178, 178, 178, 178},
}};

// The screen buffer does not check positions, so cells of a window partly off the screen are
// tested with this first.
bool on_screen(int col, int row) { return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows; }

const std::array<std::uint8_t, 6>& frame_chars(FrameStyle style) {
  const auto n = static_cast<unsigned>(style);
  // A style outside 1 to 8 gets the first frame; the table itself counts from 0.
  return kFrames[(n >= 1 && n <= kFrames.size() ? n : 1) - 1];
}

// The cells a window's shadow covers. Right shadows have the even values,
// left ones the odd, past the named ones too.
template <typename F>
void for_each_shadow_cell(const WindowSpec& w, F f) {
  const auto type = static_cast<unsigned>(w.shadow);
  if (type == 0) return;
  // For a window at column 10, row 5, 20 wide and 6 high, a right shadow takes columns 30 and 31
  // of rows 6 to 10, then columns 12 to 31 of row 11.
  if (type % 2 == 0) {
    for (int r = w.row + 1; r <= w.row + w.height - 1; ++r)
      for (int c = w.col + w.width; c <= w.col + w.width + 1; ++c) f(c, r);
    for (int c = w.col + 2; c <= w.col + w.width + 1; ++c) f(c, w.row + w.height);
  } else {
    // The same window's left shadow takes columns 8 and 9 of rows 6 to 11, then columns 10 to 27
    // of row 11. No cell is visited twice.
    for (int r = w.row + 1; r <= w.row + w.height; ++r)
      for (int c = w.col - 2; c <= w.col - 1; ++c) f(c, r);
    for (int c = w.col; c <= w.col + w.width - 3; ++c) f(c, w.row + w.height);
  }
}

// The character a shadow fills its cells with; 0 for a tint.
std::uint8_t shadow_fill(Shadow shadow) {
  static constexpr std::array<std::uint8_t, 4> kFills = {219, 176, 177, 178};  // solid, light, medium, dark
  if (shadow < Shadow::LeftSolid || shadow > Shadow::RightDark) return 0;
  // Left and right variants alternate, so halving the distance from LeftSolid gives both the same
  // fill: 0 and 1 give solid, 2 and 3 light.
  return kFills[(static_cast<unsigned>(shadow) - static_cast<unsigned>(Shadow::LeftSolid)) / 2];
}

// The inside of a window, which becomes the viewport while it is on top.
Viewport inside(const WindowSpec& w) {
  // Needs a width and height of at least 3. Below that left passes right, or top passes bottom,
  // and set_viewport keeps the viewport it had.
  return Viewport{w.col + 1, w.row + 1, w.col + w.width - 2, w.row + w.height - 2};
}

}  // namespace

std::uint8_t make_attr(unsigned fg, unsigned bg) {
  // Foregrounds 16 to 31 are the blinking colours: 20 on 1 gives 4 + 16 = 20, and with the top bit
  // 0x94.
  if (fg >= 16 && fg <= 31) return static_cast<std::uint8_t>(((fg - 16) + 16 * bg) | 0x80);
  return static_cast<std::uint8_t>((fg + 16 * bg) & 0xFF);
}

void WindowKit::put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
  if (on_screen(col, row)) con_.put_cell(col, row, Cell{ch, attr});
}

// The message goes out at the cursor, inside the current viewport, and can scroll it; the window
// stack stays as it was.
void WindowKit::complain(std::string_view message) { con_.write_line(message); }

void WindowKit::draw_box(int top, int left, int bottom, int right, const WindowSpec& w) {
  const auto& f = frame_chars(w.frame);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const bool edge_r = (r == top || r == bottom);
      const bool edge_c = (c == left || c == right);
      std::uint8_t ch = ' ';
      // Corners come before edges, as a corner cell is on both.
      if (r == top && c == left) ch = f[0];
      else if (r == top && c == right) ch = f[1];
      else if (r == bottom && c == left) ch = f[2];
      else if (r == bottom && c == right) ch = f[3];
      else if (edge_c) ch = f[4];
      else if (edge_r) ch = f[5];
      put(c, r, ch, (edge_r || edge_c) ? w.frame_attr : w.attr);
    }
  }
}

void WindowKit::open_window(const WindowSpec& desc) {
  if (static_cast<int>(stack_.size()) >= kMaxWindows) {
    complain("Too many windows!");
    return;
  }
  if (desc.height < 1 || desc.width < 1) return;

  // The cursor is taken now because set_viewport below moves it to 1, 1. It is relative to the
  // viewport in force before this window.
  Window w{desc, con_.cursor_column(), con_.cursor_row(), {}};
  const ScreenBuffer& scr = con_.screen();
  auto save = [&](int c, int r) {
    if (on_screen(c, r)) w.saved.push_back(SavedCell{c, r, scr.at(c, r)});
  };
  // Saved before anything is drawn, the shadow's cells included, or closing would bring back the
  // window itself.
  for (int r = desc.row; r < desc.row + desc.height; ++r)
    for (int c = desc.col; c < desc.col + desc.width; ++c) save(c, r);
  for_each_shadow_cell(desc, save);

  const int bottom = desc.row + desc.height - 1;
  const int right = desc.col + desc.width - 1;
  if (desc.explode) {
    // Grow from a 3x3 frame at the centre: sides by up to 3 columns, top and
    // bottom by one row per step.
    const int cc = desc.col + desc.width - 1 - (desc.width - 1) / 2;
    // At column 10, row 5, 20 wide and 6 high, the centre is column 20, row 8. The boxes span
    // columns 19-21, 16-24, 13-27 and 10-29; the rows reach 5-10 at the third and stay there.
    const int cr = desc.row + desc.height - 1 - (desc.height - 1) / 2;
    int l = std::max(desc.col, cc - 1), rt = std::min(right, cc + 1);
    int t = std::max(desc.row, cr - 1), b = std::min(bottom, cr + 1);
    for (;;) {
      draw_box(t, l, b, rt, desc);
      if (l == desc.col && rt == right && t == desc.row && b == bottom) break;
      con_.flush(false);
      // Each side stops at its final place, so the test for the end is met even when a step would
      // overshoot.
      l = std::max(desc.col, l - 3);
      rt = std::min(right, rt + 3);
      t = std::max(desc.row, t - 1);
      b = std::min(bottom, b + 1);
    }
  } else {
    draw_box(desc.row, desc.col, bottom, right, desc);
  }

  const std::uint8_t fill = shadow_fill(desc.shadow);
  for_each_shadow_cell(desc, [&](int c, int r) {
    if (!on_screen(c, r)) return;
    // The shadow lies outside the box, so the cell still holds what was there; a tint changes only
    // its attribute.
    Cell cell = con_.screen().at(c, r);
    cell.attr = desc.shadow_attr;
    if (fill != 0) cell.ch = fill;
    con_.put_cell(c, r, cell);
  });

  stack_.push_back(std::move(w));
  const Viewport vp = inside(desc);
  con_.set_viewport(vp.left, vp.top, vp.right, vp.bottom);
  con_.set_attr(desc.attr);
  con_.flush(false);
}

void WindowKit::window_title(TitlePosition position, std::uint8_t attr, std::string_view text) {
  const auto p = static_cast<int>(position);
  if (stack_.empty() || p < 1 || p > 6) return;
  const WindowSpec& w = stack_.back().desc;
  if (text.size() > 80) text = text.substr(0, 80);
  const int len = static_cast<int>(text.size());
  const bool top = position <= TitlePosition::TopRight;
  const int r = top ? w.row : w.row + w.height - 1;
  int c = 0;
  switch (position) {
    case TitlePosition::TopLeft:
    case TitlePosition::BottomLeft: c = w.col + 2; break;
    case TitlePosition::TopCentre:
    // With column 10, width 20 and 5 characters the text starts at 10 + 10 - 2 = 18. A right title
    // would start at 23 and end at 27, leaving two frame cells. Text is not cut to the window's
    // width.
    case TitlePosition::BottomCentre: c = w.col + w.width / 2 - len / 2; break;
    default: c = w.col + w.width - 2 - len; break;
  }
  for (int i = 0; i < len; ++i) put(c + i, r, static_cast<std::uint8_t>(text[static_cast<unsigned>(i)]), attr);
  con_.flush(false);
}

void WindowKit::close_window() {
  if (stack_.empty()) {
    complain("No windows left!");
    return;
  }
  Window w = std::move(stack_.back());
  stack_.pop_back();
  for (const SavedCell& s : w.saved) con_.put_cell(s.col, s.row, s.cell);
  if (stack_.empty()) {
    con_.set_viewport(1, 1, kScreenCols, kScreenRows);
    con_.set_attr(Console::kNormalAttr);
  } else {
    // The attribute comes from the window's description, so a colour the program had set in it
    // since is not brought back.
    const WindowSpec& below = stack_.back().desc;
    const Viewport vp = inside(below);
    con_.set_viewport(vp.left, vp.top, vp.right, vp.bottom);
    con_.set_attr(below.attr);
  }
  // Last, because set_viewport homes the cursor and the saved position counts from the viewport
  // just restored.
  con_.move_cursor(w.prev_cursor_col, w.prev_cursor_row);
  con_.flush(false);
}

}  // namespace qv
