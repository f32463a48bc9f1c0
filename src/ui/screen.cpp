#include "ui/screen.h"

namespace qv {
namespace {

bool whole_screen(int left, int top, int right, int bottom) {
  return left == 1 && top == 1 && right == kScreenCols && bottom == kScreenRows;
}

}  // namespace

void ScreenBuffer::scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
  for (int r = top; r < bottom; ++r)
    for (int c = left; c <= right; ++c) set(c, r, at(c, r + 1));
  for (int c = left; c <= right; ++c) set(c, bottom, Cell{' ', attr});
}

void WriteLog::mark(int left, int top, int right, int bottom) {
  ++writes_;
  if (whole_screen(left, top, right, bottom)) all_ = true;
  if (all_) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) bits_.set(index(c, r));
}

void WriteLog::scroll_up(int left, int top, int right, int bottom) {
  ++writes_;
  if (whole_screen(left, top, right, bottom)) ++scrolls_;
  if (all_) return;
  for (int r = top; r < bottom; ++r)
    for (int c = left; c <= right; ++c) bits_[index(c, r)] = bits_[index(c, r + 1)];
  for (int c = left; c <= right; ++c) bits_.set(index(c, bottom));
}

}  // namespace qv
