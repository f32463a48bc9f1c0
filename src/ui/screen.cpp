#include "ui/screen.h"

namespace qv {

void ScreenBuffer::scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
  for (int r = top; r < bottom; ++r)
    for (int c = left; c <= right; ++c) set(c, r, at(c, r + 1));
  for (int c = left; c <= right; ++c) set(c, bottom, Cell{' ', attr, true});
  if (left == 1 && top == 1 && right == kScreenCols && bottom == kScreenRows) ++pending_scrolls_;
}

void ScreenBuffer::clear_damage() {
  lo_.fill(kScreenCols + 1);
  hi_.fill(0);
  pending_scrolls_ = 0;
}

void ScreenBuffer::mark_all_dirty() {
  lo_.fill(1);
  hi_.fill(kScreenCols);
}

}  // namespace qv
