/*
 * Fills, scrolls and marks rectangles of the grid, in the cells and in the log of written ones;
 * the console gives both the same bounds so that they agree. Positions are not checked here: the
 * caller keeps them on the screen.
 */
#include "ui/screen.h"

#include <algorithm>

namespace qv {
namespace {

bool whole_screen(int left, int top, int right, int bottom) {
  return left == 1 && top == 1 && right == kScreenCols && bottom == kScreenRows;
}

}  // namespace

void ScreenBuffer::scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
  // Top down, so that each row is read before it is overwritten; a one-row rectangle is only
  // blanked.
  for (int r = top; r < bottom; ++r)
    for (int c = left; c <= right; ++c) set(c, r, at(c, r + 1));
  for (int c = left; c <= right; ++c) set(c, bottom, Cell{' ', attr});
}

void ScreenBuffer::fill(int left, int top, int right, int bottom, Cell c) {
  // The first row cell by cell, the others as copies of it.
  const int width = right - left + 1;
  const Cell* first = &cells_[index(left, top)];
  std::fill_n(&cells_[index(left, top)], width, c);
  for (int r = top + 1; r <= bottom; ++r) std::copy_n(first, width, &cells_[index(left, r)]);
}

void ScreenBuffer::put_text(int col, int row, std::string_view chars, std::uint8_t attr) {
  // Rows lie end to end, so longer text would run into the next row; write_clipped cuts it first.
  Cell* cell = &cells_[index(col, row)];
  for (char ch : chars) *cell++ = Cell{static_cast<std::uint8_t>(ch), attr};
}

void WriteLog::mark(int left, int top, int right, int bottom) {
  ++writes_;
  if (whole_screen(left, top, right, bottom)) all_ = true;
  // Once all_ is set the bits are no longer kept up, as written() answers without them.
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
