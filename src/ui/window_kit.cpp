#include "ui/window_kit.h"

#include <algorithm>
#include <array>

namespace qv {
namespace {

// Top-left, top-right, bottom-left, bottom-right, vertical, horizontal.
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

bool on_screen(int col, int row) { return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows; }

// The shadow's cells for a window: even types right and below, odd types left and below.
template <typename F>
void for_each_shadow_cell(int row, int col, int height, int width, int type, F f) {
  if (type <= 0) return;
  if (type % 2 == 0) {
    for (int r = row + 1; r <= row + height - 1; ++r)
      for (int c = col + width; c <= col + width + 1; ++c) f(c, r);
    for (int c = col + 2; c <= col + width + 1; ++c) f(c, row + height);
  } else {
    for (int r = row + 1; r <= row + height; ++r)
      for (int c = col - 2; c <= col - 1; ++c) f(c, r);
    for (int c = col; c <= col + width - 3; ++c) f(c, row + height);
  }
}

}  // namespace

std::uint8_t make_attr(unsigned fg, unsigned bg) {
  if (fg >= 16 && fg <= 31) return static_cast<std::uint8_t>(((fg - 16) + 16 * bg) | 0x80);
  return static_cast<std::uint8_t>((fg + 16 * bg) & 0xFF);
}

void WindowKit::put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
  if (on_screen(col, row)) con_.put_cell(col, row, Cell{ch, attr});
}

void WindowKit::complain(std::string_view message) { con_.write_line(message); }

void WindowKit::draw_box(int top, int left, int bottom, int right, std::uint8_t attr, std::uint8_t frame_attr,
                         int frame_style) {
  const auto& f = kFrames[static_cast<unsigned>((frame_style >= 1 && frame_style <= 8 ? frame_style : 1) - 1)];
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const bool edge_r = (r == top || r == bottom);
      const bool edge_c = (c == left || c == right);
      std::uint8_t ch = ' ';
      if (r == top && c == left) ch = f[0];
      else if (r == top && c == right) ch = f[1];
      else if (r == bottom && c == left) ch = f[2];
      else if (r == bottom && c == right) ch = f[3];
      else if (edge_c) ch = f[4];
      else if (edge_r) ch = f[5];
      put(c, r, ch, (edge_r || edge_c) ? frame_attr : attr);
    }
  }
}

void WindowKit::open_window(int row, int col, int height, int width, std::uint8_t attr, std::uint8_t frame_attr,
                            int frame_style, std::uint8_t shadow_attr, int shadow_type, int explode) {
  if (static_cast<int>(stack_.size()) >= kMaxWindows) {
    complain("Too many windows!");
    return;
  }
  if (height < 1 || width < 1) return;

  Window w{row, col, height, width, attr, con_.viewport(), con_.attr(), con_.cursor_column(), con_.cursor_row(), {}};
  const ScreenBuffer& scr = con_.screen();
  auto save = [&](int c, int r) {
    if (on_screen(c, r)) w.saved.push_back(SavedCell{c, r, scr.at(c, r)});
  };
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c) save(c, r);
  for_each_shadow_cell(row, col, height, width, shadow_type, save);

  const int bottom = row + height - 1;
  const int right = col + width - 1;
  if (explode == 1) {
    // Grow from a 3x3 frame at the centre: sides by up to 3 columns, top and
    // bottom by one row per step.
    const int cc = col + width - 1 - (width - 1) / 2;
    const int cr = row + height - 1 - (height - 1) / 2;
    int l = std::max(col, cc - 1), rt = std::min(right, cc + 1);
    int t = std::max(row, cr - 1), b = std::min(bottom, cr + 1);
    for (;;) {
      draw_box(t, l, b, rt, attr, frame_attr, frame_style);
      if (l == col && rt == right && t == row && b == bottom) break;
      con_.flush(false);
      l = std::max(col, l - 3);
      rt = std::min(right, rt + 3);
      t = std::max(row, t - 1);
      b = std::min(bottom, b + 1);
    }
  } else {
    draw_box(row, col, bottom, right, attr, frame_attr, frame_style);
  }

  static constexpr std::array<std::uint8_t, 4> kShadeChars = {219, 176, 177, 178};
  for_each_shadow_cell(row, col, height, width, shadow_type, [&](int c, int r) {
    if (!on_screen(c, r)) return;
    Cell cell = con_.screen().at(c, r);
    cell.attr = shadow_attr;
    if (shadow_type >= 3 && shadow_type <= 10) cell.ch = kShadeChars[static_cast<unsigned>((shadow_type - 3) / 2)];
    con_.put_cell(c, r, cell);
  });

  stack_.push_back(std::move(w));
  con_.set_viewport(col + 1, row + 1, right - 1, bottom - 1);
  con_.set_attr(attr);
  con_.flush(false);
}

void WindowKit::window_title(int position, std::uint8_t attr, std::string_view text) {
  if (stack_.empty() || position < 1 || position > 6) return;
  const Window& w = stack_.back();
  if (text.size() > 80) text = text.substr(0, 80);
  const int len = static_cast<int>(text.size());
  const int r = position <= 3 ? w.row : w.row + w.height - 1;
  int c = 0;
  switch ((position - 1) % 3) {
    case 0: c = w.col + 2; break;
    case 1: c = w.col + w.width / 2 - len / 2; break;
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
    con_.set_attr(7);
  } else {
    const Window& below = stack_.back();
    con_.set_viewport(below.col + 1, below.row + 1, below.col + below.width - 2, below.row + below.height - 2);
    con_.set_attr(below.attr);
  }
  con_.move_cursor(w.prev_cursor_col, w.prev_cursor_row);
  con_.flush(false);
}

}  // namespace qv
