// Turns the PC screen into the bytes that show it on a terminal. Pure: it
// keeps what the terminal shows and the screen it last saw, works out what
// changed and appends the escape sequences and glyphs of one frame to a
// string; the caller writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/glyphs.h"
#include "ui/console_device.h"
#include "ui/screen.h"

namespace qv {

enum class ColourCaps : std::uint8_t {
  Sixteen,  // bright foregrounds as SGR 90-97
  Eight,    // bright foregrounds as bold
  Mono,     // as a monochrome PC adapter: bold, underline, reverse, blink
};

struct RendererOptions {
  Encoding encoding = Encoding::Utf8;
  ColourCaps colours = ColourCaps::Sixteen;
  bool cursor_style = true;    // the terminal understands DECSCUSR
  bool column_address = true;  // the terminal understands CHA (CSI n G)
  bool synchronized = false;   // the terminal understands DECSET 2026
  bool c1_glyphs = false;      // raw CP437: the terminal shows 0x80-0x9F as letters
  bool bce = false;            // erasing (EL, ECH, ED) fills with the current background
  bool ech = false;            // the terminal understands ECH (CSI n X)
  bool rep = false;            // the terminal understands REP (CSI n b) after an ASCII character
  bool rep_multibyte = false;  // and after a multibyte one
  bool line_drawing = true;    // the ASCII encoding may use the VT100 line-drawing set
};

class Renderer {
 public:
  explicit Renderer(RendererOptions opt = {}, int cols = kScreenCols, int rows = kScreenRows);

  [[nodiscard]] const RendererOptions& options() const { return opt_; }

  // The terminal's size. A change repaints everything at the next frame.
  void set_size(int cols, int rows);
  [[nodiscard]] int cols() const { return cols_; }
  [[nodiscard]] int rows() const { return rows_; }
  // Below 80x24 only a notice is shown.
  [[nodiscard]] bool too_small() const { return cols_ < kMinCols || rows_ < kMinRows; }
  static constexpr int kMinCols = kScreenCols;
  static constexpr int kMinRows = kScreenRows - 1;

  // Forgets what the terminal shows: the next frame clears it and paints
  // every known cell, and sends every mode again.
  void invalidate();

  // Appends one frame to out. Cells the program has not written are never
  // painted: the terminal still shows there what it showed at start-up.
  void render(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor, std::string& out);

  // What puts the terminal back as the shell expects it: attributes, the
  // ASCII set, no scroll region, autowrap, the cursor shown (in the
  // terminal's own style if the program changed it) and standing where the
  // last frame left the program's cursor.
  [[nodiscard]] std::string restore_string() const;

 private:
  // The SGR state, as codes: fg 30-37/90-97, bg 40-47, -1 for the default.
  struct Style {
    std::int8_t fg = -1;
    std::int8_t bg = -1;
    bool bold = false;
    bool under = false;
    bool blink = false;
    bool rev = false;
    friend bool operator==(const Style&, const Style&) = default;
  };
  struct Look {
    const Glyph* glyph;
    Style style;
  };
  // A cell and whether the program wrote it (for what the terminal shows:
  // whether the renderer painted it).
  struct Slot {
    Cell cell;
    bool known = false;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  using Grid = std::array<Slot, kScreenCols * kScreenRows>;
  // Rows 1..bottom of the terminal, top..bottom of them moved up by lines.
  struct ScrollPlan {
    int lines = 0;  // 0: no scroll
    int top = 0;
    int bottom = -1;
  };

  static Slot& at(Grid& g, int col, int row) { return g[static_cast<unsigned>((row - 1) * kScreenCols + col - 1)]; }
  static const Slot& at(const Grid& g, int col, int row) {
    return g[static_cast<unsigned>((row - 1) * kScreenCols + col - 1)];
  }

  // The style of an attribute; hidden when the cell shows nothing but its
  // background (monochrome).
  [[nodiscard]] Style style_for(std::uint8_t attr, bool& hidden) const;
  void make_looks();
  [[nodiscard]] Look look_of(const Cell& c) const;
  // The terminal cell showing has looks as the cell want should.
  [[nodiscard]] bool looks_same(const Slot& want, const Slot& has) const;
  [[nodiscard]] int vis_cols() const;
  [[nodiscard]] int vis_rows() const;

  // Takes the screen into want_ and notes the rows that changed.
  void take(const ScreenBuffer& screen, const WriteLog& written);
  void forget_shown();
  // Clears the terminal; with fill, in the background of that blank cell,
  // which every cell then shows.
  void clear_terminal(const Slot* fill, std::string& out);
  // The blank that most cells of the screen are, when the terminal can be
  // cleared to it: the cells that are such blanks then need no bytes.
  [[nodiscard]] const Slot* clear_fill() const;
  // Clearing to fill and painting the rest costs fewer bytes than painting
  // what changed.
  [[nodiscard]] bool clearing_pays(const Slot& fill) const;
  // Erasing a blank of this style leaves it looking right.
  [[nodiscard]] bool erasable(const Style& style) const;
  // The last column from col on of cells that look like the one at col.
  [[nodiscard]] int run_end(int col, int row) const;
  // Paints the blank at col and the run of like ones after it by erasing,
  // when that is cheaper; col is then the last cell done.
  bool erase_run(int& col, int row, const Look& want, std::string& out);
  // After the glyph at col: repeats it over the like cells that follow, when
  // that is cheaper; col is then the last cell done.
  void repeat_run(int& col, int row, const Look& want, std::string& out);
  // Moves terminal rows top..bottom up by n lines; blank lines come in.
  void scroll_rows(int top, int bottom, int n, std::string& out);
  void show_notice(std::string& out);
  [[nodiscard]] ScrollPlan plan_scroll() const;
  [[nodiscard]] int changed_rows() const;
  [[nodiscard]] int scroll_distance() const;
  [[nodiscard]] int repaint_cost(int want_row, int shown_row) const;
  void paint(bool full, std::string& out);
  void place_cursor(const CursorState& cursor, std::string& out);

  void move_to(int col, int row, std::string& out);
  [[nodiscard]] std::string column_move(int from, int to) const;
  // The bytes that re-send the cells from the cursor up to col, or false
  // when that is not possible without changing the state.
  bool resend_gap(int row, int col, std::string& bytes) const;
  void set_style(const Style& want, bool blank, std::string& out);
  void set_charset(GlyphSet set, std::string& out);
  void put_glyph(int col, const Glyph& g, std::string& out);

  RendererOptions opt_;
  // The glyph of every code and the style of every attribute.
  std::array<const Glyph*, 256> glyph_{};
  std::array<Style, 256> style_{};
  std::array<bool, 256> hidden_{};
  int cols_;
  int rows_;

  Grid shown_{};  // what the terminal shows
  Grid want_{};   // the screen of the frame being made (the last one seen between frames)
  std::array<bool, kScreenRows + 1> row_changed_{};
  int changed_cells_ = 0;
  ScreenBuffer seen_;      // the screen last taken, for a quick look at which rows changed
  bool seen_all_ = false;  // every cell of it was written
  unsigned scrolls_seen_ = 0;

  // What is known of the terminal's state; 0 (or false known flags) where unknown.
  int cur_col_ = 0;
  int cur_row_ = 0;
  Style sgr_{};
  bool sgr_known_ = false;
  bool acs_ = false;
  int cursor_visible_ = -1;  // -1 unknown
  int cursor_style_ = 0;     // last DECSCUSR sent, 0 none
  bool style_changed_ = false;

  bool modes_sent_ = false;
  bool modes_ever_ = false;
  bool region_used_ = false;
  bool need_clear_ = false;
  bool first_clear_done_ = false;
  bool notice_shown_ = false;

  bool have_last_cursor_ = false;
  CursorState last_cursor_{};
};

}  // namespace qv
