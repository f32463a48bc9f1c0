// The PC text screen as cells, and the record of which cells the program
// has written: what the console model holds and hands the device to show.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

namespace qv {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// The PC's sixteen colours, in its own order; the first eight are also the
// backgrounds.
enum class PcColour : std::uint8_t {
  Black, Blue, Green, Cyan, Red, Magenta, Brown, LightGrey,
  DarkGrey, LightBlue, LightGreen, LightCyan, LightRed, LightMagenta, Yellow, White,
};

// The attribute of a foreground on a background.
constexpr std::uint8_t attr_of(PcColour fg, PcColour bg = PcColour::Black) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(fg) | static_cast<unsigned>(bg) << 4);
}

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;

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

// Full screen, 1-based positions.
class ScreenBuffer {
 public:
  [[nodiscard]] const Cell& at(int col, int row) const { return cells_[index(col, row)]; }
  void set(int col, int row, Cell c) { cells_[index(col, row)] = c; }
  // Sets columns left..right of rows top..bottom to c.
  void fill(int left, int top, int right, int bottom, Cell c);
  // Writes the characters in attr from col on, in one row.
  void put_text(int col, int row, std::string_view chars, std::uint8_t attr);

  // Scrolls columns left..right of rows top..bottom up by one; the new
  // bottom row is blank in attr.
  void scroll_up(int left, int top, int right, int bottom, std::uint8_t attr);

  friend bool operator==(const ScreenBuffer&, const ScreenBuffer&) = default;

 private:
  static unsigned index(int col, int row) {
    return static_cast<unsigned>((row - 1) * kScreenCols + (col - 1));
  }
  std::array<Cell, kScreenCols * kScreenRows> cells_{};
};

// Which cells the program has written since it started. The terminal shows
// the screen over what it showed before the program ran: a cell never
// written still shows that, and a scroll of the whole screen moves it up.
// Once the program clears the whole screen every cell counts as written.
class WriteLog {
 public:
  [[nodiscard]] bool written(int col, int row) const { return all_ || bits_[index(col, row)]; }
  [[nodiscard]] bool all_written() const { return all_; }
  // Scrolls of the whole screen so far.
  [[nodiscard]] unsigned scrolls() const { return scrolls_; }
  // Writes so far: a device that keeps a copy of the screen takes a new one
  // only when this has moved.
  [[nodiscard]] std::uint64_t writes() const { return writes_; }

  void mark(int col, int row) {
    ++writes_;
    if (!all_) bits_[index(col, row)] = true;  // col and row are on the screen
  }
  // Marks a rectangle, as a clear of it does; the whole screen marks all.
  void mark(int left, int top, int right, int bottom);
  // Follows ScreenBuffer::scroll_up: the marks move up, the new row is written.
  void scroll_up(int left, int top, int right, int bottom);

 private:
  static unsigned index(int col, int row) {
    return static_cast<unsigned>((row - 1) * kScreenCols + (col - 1));
  }
  std::bitset<kScreenCols * kScreenRows> bits_;
  std::uint64_t writes_ = 0;
  unsigned scrolls_ = 0;
  bool all_ = false;
};

}  // namespace qv
