// An emulated terminal (libvterm) for the tests and the benchmarks: bytes in,
// and back out the cells (characters, colours as the terminal holds them and
// as the PC's), the cursor and its shape, the pen, the bell, the lines that
// scrolled away and the sequences it did not understand. What the terminal
// answers (replies to queries, keys pressed on it) goes to on_reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace qv::e2e {

// A colour as the emulated terminal holds it.
struct Colour {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int index = -1;  // palette index (Indexed)
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// What a cell looks like: its first code point, colours and attributes.
struct CellLook {
  char32_t ch = U' ';
  Colour fg, bg;
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
  int width = 1;
};

struct ScreenCell : CellLook {
  std::string text = " ";  // the character as UTF-8; a blank for an empty cell
  // The PC colour 0..15 the terminal colour stands for (SGR 30-37/90-97 and
  // 40-47/100-107, or 256-colour and RGB values equal to the first 16 palette
  // entries); the default foreground counts as 7 and the default background
  // as 0; -1 where no PC colour matches.
  int pc_fg = 7;
  int pc_bg = 0;
  // The PC attribute byte (fg + 16*bg, blink as bit 7), or -1 when a colour
  // has no PC equivalent or the background is a bright one.
  [[nodiscard]] int pc_attr() const;
};

// The terminal's current drawing state: what the next character would get.
struct Pen {
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
  Colour fg, bg;
  // True when every attribute is the terminal's default (after SGR 0).
  [[nodiscard]] bool is_default() const;
};

struct Position {
  int row = 1;  // 1-based
  int col = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// Keys as a terminal sends them in its current modes (application cursor
// keys and the like).
enum class TermKey : std::uint8_t { Up, Down, Left, Right, PgUp, PgDn, Home, End, Enter, Esc };

// The string without its trailing blanks.
std::string rtrim(std::string s);

class Emulator {
 public:
  // altscreen: the terminal has a second screen (DEC mode 1049 and its kin).
  Emulator(int cols, int rows, bool utf8 = true, bool altscreen = true);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Where the terminal's own answers go; dropped while unset.
  std::function<void(std::string_view)> on_reply;

  void feed(std::string_view bytes);
  void resize(int cols, int rows);
  // A key, or characters, typed on the terminal: their bytes go to on_reply.
  void press(TermKey k);
  void type(std::string_view text);

  [[nodiscard]] int rows() const { return rows_; }
  [[nodiscard]] int cols() const { return cols_; }
  // 1-based; a blank default cell outside the screen.
  [[nodiscard]] ScreenCell cell(int row, int col) const;
  // Only its look: cheaper, for comparing whole screens frame after frame.
  [[nodiscard]] CellLook look(int row, int col) const;
  // The row's characters, one per column (blanks for empty cells).
  [[nodiscard]] std::string row_text(int row) const;
  [[nodiscard]] std::string row_trimmed(int row) const { return rtrim(row_text(row)); }
  // The whole screen, rows trimmed and numbered, joined by newlines (for messages).
  [[nodiscard]] std::string screen_text() const;
  // Where text first appears on one row, or nothing.
  [[nodiscard]] std::optional<Position> find_text(std::string_view text) const;
  // A colour as 0xRRGGBB; the defaults as 0x1000000 (foreground) and
  // 0x2000000 (background), so that they differ from every colour.
  [[nodiscard]] std::uint32_t rgb(const Colour& c, bool fg) const;

  [[nodiscard]] Position cursor() const;
  [[nodiscard]] Pen pen() const;
  [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }
  // DECSCUSR as the terminal took it: 1 block, 2 underline, 3 bar.
  [[nodiscard]] int cursor_shape() const { return cursor_shape_; }
  [[nodiscard]] bool cursor_blink() const { return cursor_blink_; }
  [[nodiscard]] int bell_count() const { return bells_; }
  // Lines that scrolled off the top, oldest first, trimmed.
  [[nodiscard]] const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Every control byte, escape and CSI sequence the terminal did not know.
  [[nodiscard]] const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  friend struct EmulatorCallbacks;
  void reply(std::string_view bytes) const {
    if (on_reply) on_reply(bytes);
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int rows_;
  int cols_;
  bool cursor_visible_ = true;
  int cursor_shape_ = 1;
  bool cursor_blink_ = true;
  int bells_ = 0;
  std::vector<std::string> scrollback_;
  std::vector<std::string> unknown_;
};

}  // namespace qv::e2e
