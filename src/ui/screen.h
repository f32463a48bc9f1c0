// The PC text screen as cells: what the console model holds and what the
// terminal layer shows.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  // False until the program writes the cell. The terminal layer never paints
  // an unknown cell: it still shows what the terminal showed at start-up.
  bool known = false;

  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class DisplayKind : std::uint8_t { Colour, Monochrome };

// Cursor shape as the BIOS holds it: first and last scan line; bit 5 of the
// first line hides the cursor.
struct CursorShape {
  std::uint8_t first = 6;
  std::uint8_t last = 7;
  [[nodiscard]] bool hidden() const { return (first & 0x20) != 0; }
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// Full screen, 1-based positions, with per-row damage ranges so a frame
// walks only what changed.
class ScreenBuffer {
 public:
  ScreenBuffer() { mark_all_dirty(); }

  [[nodiscard]] const Cell& at(int col, int row) const { return cells_[index(col, row)]; }
  void set(int col, int row, Cell c) {
    Cell& dst = cells_[index(col, row)];
    if (dst == c) return;
    dst = c;
    touch(col, row);
  }

  // Scrolls columns left..right of rows top..bottom up by one; the new
  // bottom row is blank in attr.
  void scroll_up(int left, int top, int right, int bottom, std::uint8_t attr);

  // Rows that changed since the last clear_damage: dirty_lo > dirty_hi means clean.
  [[nodiscard]] int dirty_lo(int row) const { return lo_[static_cast<unsigned>(row - 1)]; }
  [[nodiscard]] int dirty_hi(int row) const { return hi_[static_cast<unsigned>(row - 1)]; }
  void clear_damage();
  void mark_all_dirty();

  // Full-screen scrolls since the last clear_damage (the terminal layer uses
  // them while cells it does not know are still on the terminal).
  [[nodiscard]] int pending_scrolls() const { return pending_scrolls_; }
  // Becomes true once every cell of the screen has been written.
  [[nodiscard]] bool all_known() const { return all_known_; }
  void note_all_known() { all_known_ = true; }

 private:
  static unsigned index(int col, int row) {
    return static_cast<unsigned>((row - 1) * kScreenCols + (col - 1));
  }
  void touch(int col, int row) {
    auto r = static_cast<unsigned>(row - 1);
    if (col < lo_[r]) lo_[r] = static_cast<std::uint8_t>(col);
    if (col > hi_[r]) hi_[r] = static_cast<std::uint8_t>(col);
  }

  std::array<Cell, kScreenCols * kScreenRows> cells_{};
  std::array<std::uint8_t, kScreenRows> lo_{};
  std::array<std::uint8_t, kScreenRows> hi_{};
  int pending_scrolls_ = 0;
  bool all_known_ = false;
};

}  // namespace qv
