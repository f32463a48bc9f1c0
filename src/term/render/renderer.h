// Turns the PC screen into the bytes that show it on a terminal. Pure: it
// keeps what the terminal shows and the screen it last took, works out what
// changed and appends the escape sequences and glyphs of one frame to a
// string; the caller writes them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "term/glyphs.h"
#include "ui/console_device.h"
#include "ui/screen.h"

namespace qv {

enum class ColourCaps : std::uint8_t {
  Sixteen,  // the terminal's 16 colours: bright foregrounds as SGR 90-97
  Eight,    // the terminal's 8 colours: bright foregrounds as bold
  Mono,     // as a monochrome PC adapter: bold, underline, reverse, blink
  Pc256,    // the PC's own colours, as the nearest of the 256-colour cube and greys
  PcRgb,    // the PC's own colours, as 24-bit colour
};

// The PC's 16 colours (the VGA text palette) as 0xRRGGBB, and as the entry of
// the 256-colour table nearest to each: entries 16-255 are the same on every
// terminal that has them, where themes change the first 16.
extern const std::uint32_t kPcRgb[16];
extern const std::uint8_t kPc256[16];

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
  friend bool operator==(const RendererOptions&, const RendererOptions&) = default;
};

// The estimate of what repainting cells costs, the one rule behind every
// choice of how to paint a row: the glyph bytes of each cell that would
// change, and a cursor move (about kMove bytes) before each run of them.
class RepaintCost {
 public:
  static constexpr int kMove = 5;
  // A cell at col, after those given before it; same: it shows already as
  // it should, costs nothing and ends a run.
  void cell(int col, int glyph_bytes, bool same) {
    if (col != after_) in_run_ = false;  // equal cells between
    if (!same) bytes_ += glyph_bytes + (in_run_ ? 0 : kMove);
    in_run_ = !same;
    after_ = col + 1;
  }
  [[nodiscard]] int bytes() const { return bytes_; }
  // A whole row of glyph_bytes painted on a line that shows nothing.
  static int fresh_row(int glyph_bytes) { return glyph_bytes + kMove; }

 private:
  int bytes_ = 0;
  int after_ = 0;
  bool in_run_ = false;
};

// Answers worked out lately, by what they were worked out from: a table of
// N slots, each holding the last key put in it. From one frame to the next
// most rows, and so most pairs of rows and of cells, stay as they were, and
// the renderer asks the same questions again.
template <typename Key, typename Value, std::size_t N>
class Memo {
 public:
  [[nodiscard]] const Value* find(std::size_t slot, const Key& key) const {
    const Entry& e = table_[slot % N];
    return e.held && e.key == key ? &e.value : nullptr;
  }
  void put(std::size_t slot, const Key& key, const Value& value) { table_[slot % N] = Entry{key, value, true}; }

 private:
  struct Entry {
    Key key{};
    Value value{};
    bool held = false;
  };
  std::array<Entry, N> table_{};
};

class Renderer {
 public:
  explicit Renderer(RendererOptions opt = {}, int cols = kScreenCols, int rows = kScreenRows);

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
  // Draws with other options from now on (the terminal's late answers):
  // the next frame paints everything again, the screen last taken kept.
  void set_options(const RendererOptions& opt);
  [[nodiscard]] const RendererOptions& options() const { return opt_; }

  // Takes a copy of the program's screen for the next frame; written says
  // which cells the program has written so far.
  void take(const ScreenBuffer& screen, const WriteLog& written);
  // A screen was taken: there is something to show.
  [[nodiscard]] bool has_screen() const { return has_screen_; }
  // The next frame would send something: a screen taken since the last one
  // changed, the cursor is another, or the terminal is to be painted or set
  // up again. A frame that is not due sends nothing and need not be made.
  [[nodiscard]] bool frame_due(const CursorState& cursor) const;
  // Appends the frame of the screen last taken to out. Cells the program has
  // not written are never painted: the terminal still shows there what it
  // showed at start-up.
  void render(const CursorState& cursor, std::string& out);
  // Takes the screen and appends its frame.
  void render(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor, std::string& out) {
    take(screen, written);
    render(cursor, out);
  }

  // What puts the terminal back as the shell expects it: attributes, the
  // ASCII set, no scroll region, autowrap, the cursor shown (in the
  // terminal's own style if the program changed it) and standing where the
  // last frame left the program's cursor.
  [[nodiscard]] std::string restore_string() const;
  // What restore_string is made from: while this stays the same, so does it.
  struct RestoreInputs {
    bool region_used = false;
    bool modes_ever = false;
    bool style_changed = false;
    bool have_cursor = false;
    int col = 0;
    int row = 0;
    int cols = 0;
    int rows = 0;
    friend bool operator==(const RestoreInputs&, const RestoreInputs&) = default;
  };
  [[nodiscard]] RestoreInputs restore_inputs() const {
    return {region_used_, modes_ever_, style_changed_, have_last_cursor_, last_cursor_.col, last_cursor_.row, cols_, rows_};
  }

 private:
  // The SGR state, as codes: fg 30-37/90-97, bg 40-47, -1 for the default.
  struct Style {
    std::int8_t fg = -1;  // a PC colour 0-15 (0-7 where bright is bold), -1 the terminal's own
    std::int8_t bg = -1;  // a PC colour 0-7, -1 the terminal's own
    bool bold = false;
    bool under = false;
    bool blink = false;
    bool rev = false;
    // At once: the six bytes have no padding between them.
    friend bool operator==(const Style& a, const Style& b) { return std::memcmp(&a, &b, sizeof(Style)) == 0; }
  };
  static_assert(sizeof(Style) == 6);
  struct Look {
    const Glyph* glyph;
    Style style;
  };
  // A cell and whether it is known (for the screen: the program wrote it;
  // for the terminal: the renderer painted it), packed into one value so
  // that cells and whole rows compare at once: the character in bits 0-7,
  // the attribute in bits 8-15, bit 16 set when known.
  using Slot = std::uint32_t;
  static constexpr Slot kKnown = Slot{1} << 16;
  static constexpr Slot kNothing = Slot{' '} | Slot{7} << 8;  // an unknown cell
  static Slot slot_of(Cell c, bool known) {
    return Slot{c.ch} | Slot{c.attr} << 8 | (known ? kKnown : 0);
  }
  static Cell cell_of(Slot s) { return Cell{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)}; }
  static bool known(Slot s) { return (s & kKnown) != 0; }

  // The two screens the renderer holds, row after row: the program's screen
  // as last taken, and what the terminal shows. The first is a copy, not the
  // program's own: the device paints the last frame again by itself (after
  // a resize, a resume from a stop, at the end) while the program may be
  // half-way through drawing the next, and comparing with it tells which
  // rows a new screen changed.
  using Grid = std::array<Slot, kScreenCols * kScreenRows>;
  static Slot* row_of(Grid& g, int row) { return &g[static_cast<unsigned>((row - 1) * kScreenCols)]; }
  static const Slot* row_of(const Grid& g, int row) { return &g[static_cast<unsigned>((row - 1) * kScreenCols)]; }
  static Slot& at(Grid& g, int col, int row) { return row_of(g, row)[col - 1]; }
  static Slot at(const Grid& g, int col, int row) { return row_of(g, row)[col - 1]; }

  // Rows 1..bottom of the terminal, top..bottom of them moved up by lines.
  struct ScrollPlan {
    int lines = 0;  // 0: no scroll
    int top = 0;
    int bottom = -1;
  };

  // The style of an attribute; hidden when the cell shows nothing but its
  // background (monochrome).
  [[nodiscard]] Style style_for(std::uint8_t attr, bool& hidden) const;
  void make_looks();
  [[nodiscard]] Look look_of(Slot s) const;
  // The bytes of the glyph a cell shows.
  [[nodiscard]] int glyph_len(Slot s) const {
    if (any_hidden_ && hidden_[static_cast<std::uint8_t>(s >> 8)]) return 1;
    return glyph_len_[static_cast<std::uint8_t>(s)];
  }
  // Painting cell want where the terminal shows has would change nothing a
  // user can see.
  [[nodiscard]] bool looks_same(Slot want, Slot has) const {
    if (want == has) return true;
    if (!known(has)) return false;
    return text_of(want) == text_of(has) && looks_same_slow(want, has);
  }
  // The glyph's bytes as one number, for a quick comparison.
  [[nodiscard]] std::uint64_t text_of(Slot s) const {
    if (any_hidden_ && hidden_[static_cast<std::uint8_t>(s >> 8)]) return blank_text_;
    return text_[static_cast<std::uint8_t>(s)];
  }
  // looks_same for two cells that show the same bytes: by their styles and
  // character sets, remembered for the pairs of cells met lately.
  [[nodiscard]] bool looks_same_slow(Slot want, Slot has) const;
  [[nodiscard]] bool looks_same_worked_out(Slot want, Slot has) const;
  [[nodiscard]] int vis_cols() const { return std::min(cols_, kScreenCols); }
  [[nodiscard]] int vis_rows() const { return std::min(rows_, kScreenRows); }

  static std::uint64_t hash_row(const Slot* row);
  // take for a row while every cell is known, now and at the last take:
  // only the cells that differ from then are looked at.
  void take_known_row(int row, const Cell* now, Cell* was);
  // Which cells of two rows differ, a byte each, so that runs of equal
  // cells are passed over eight at a time. The bytes past the row stay 0.
  class RowDiff {
   public:
    RowDiff(const Slot* a, const Slot* b) {
      for (int i = 0; i < kScreenCols; ++i) differs_[static_cast<unsigned>(i)] = a[i] != b[i] ? 1 : 0;
    }
    // The first column from col on (0-based) where the rows differ;
    // kScreenCols when none does.
    [[nodiscard]] int next(int col) const {
      for (; col < kScreenCols; col += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, &differs_[static_cast<unsigned>(col)], sizeof eight);
        if (eight == 0) continue;
        const int first =
            std::endian::native == std::endian::little ? std::countr_zero(eight) : std::countl_zero(eight);
        return std::min(col + first / 8, kScreenCols);
      }
      return kScreenCols;
    }

   private:
    std::array<std::uint8_t, kScreenCols + 8> differs_{};
  };
  // Row want_row of the screen and row shown_row of the terminal hold the same cells.
  [[nodiscard]] bool rows_equal(int want_row, int shown_row) const;
  // The terminal's rows from..to changed: their hashes are worked out again when next needed.
  void shown_changed(int from, int to);
  [[nodiscard]] std::uint64_t shown_hash(int row) const;

  void forget_shown();
  // Clears the terminal; with fill, in the background of that blank cell,
  // which every cell then shows.
  void clear_terminal(const Slot* fill, std::string& out);
  // The blank that most cells of the screen are, when the terminal can be
  // cleared to it: the cells that are such blanks then need no bytes.
  [[nodiscard]] const Slot* clear_fill() const;
  // Clearing to fill and painting the rest costs fewer bytes than painting
  // what changed.
  [[nodiscard]] bool clearing_pays(Slot fill) const;
  // Erasing a blank of this style leaves it looking right.
  [[nodiscard]] bool erasable(const Style& style) const;
  // The last column from col on of cells that look like the one at col.
  [[nodiscard]] int run_end(int col, int row) const;
  // Paints the blank at col and the run of like ones after it by erasing,
  // when that is cheaper; col is then the last cell done. diff: the row's
  // cells that differ from the terminal's, as paint found them.
  bool erase_run(int& col, int row, const Look& want, const RowDiff& diff, std::string& out);
  // After the glyph at col: repeats it over the like cells that follow, when
  // that is cheaper; col is then the last cell done.
  void repeat_run(int& col, int row, const Look& want, std::string& out);
  // Moves terminal rows top..bottom up by n lines; blank lines come in.
  void scroll_rows(int top, int bottom, int n, std::string& out);
  void show_notice(std::string& out);
  [[nodiscard]] ScrollPlan plan_scroll() const;
  // The best of the moves of rows by k, from prefix sums by row, and what
  // each row costs painted over the row k below (taken as 0 where below 0).
  using Sums = std::array<int, kScreenRows + 2>;
  [[nodiscard]] ScrollPlan best_scroll(int k, const Sums& stay, const Sums& fresh, const Sums& unknown,
                                       const Sums& over_below) const;
  [[nodiscard]] int changed_rows() const;
  // Rows as bits (bit n for row n).
  using RowSet = std::uint32_t;
  static_assert(kScreenRows < 32);
  // equal_below: the rows found the same as the terminal's row that far below.
  [[nodiscard]] int scroll_distance(RowSet& equal_below) const;
  // With known_only, -1 when the cost would have to be worked out cell by cell.
  [[nodiscard]] int repaint_cost(int want_row, int shown_row, bool known_only = false) const;
  void paint(bool full, std::string& out);
  // painted: the frame wrote something before the cursor is placed.
  void place_cursor(const CursorState& cursor, bool painted, std::string& out);

  // The cheapest way to move the cursor within its row, and its length.
  struct ColumnMove {
    enum class Way : std::uint8_t { Return, Right, Left, Absolute, ReturnRight } way = Way::Return;
    int len = 0;
  };
  void move_to(int col, int row, std::string& out) {
    if (cur_row_ != row || cur_col_ != col) move_cursor(col, row, out);  // most cells follow the one before
  }
  void move_cursor(int col, int row, std::string& out);
  [[nodiscard]] ColumnMove column_move(int from, int to) const;
  static void append_column_move(ColumnMove m, int from, int to, std::string& out);
  // The bytes that re-send the cells from the cursor up to col, or false
  // when that is not possible without changing the state.
  bool resend_gap(int row, int col, std::string& bytes) const;
  void set_style(const Style& want, bool blank, std::string& out) {
    if (sgr_known_ && want == sgr_) return;  // most cells keep the style of the one before
    switch_style(want, blank, out);
  }
  void switch_style(const Style& want, bool blank, std::string& out);
  void set_charset(GlyphSet set, std::string& out);
  void put_glyph(int col, const Glyph& g, std::string& out);

  RendererOptions opt_;
  // The glyph of every code and the style of every attribute.
  std::array<const Glyph*, 256> glyph_{};
  std::array<std::uint8_t, 256> glyph_len_{};  // 1 for a glyph shown as a reverse blank
  std::array<std::uint64_t, 256> text_{};      // the same as a number
  std::uint64_t blank_text_ = 0;
  std::array<Style, 256> style_{};
  std::array<bool, 256> hidden_{};
  bool any_hidden_ = false;
  int cols_;
  int rows_;

  Grid drawn_;  // the program's screen as last taken
  Grid shown_;  // what the terminal shows
  // The cells of the screen last taken, as the program holds them: while
  // every cell is known, a row whose cells are as they were needs no work.
  std::array<Cell, kScreenCols * kScreenRows> taken_cells_{};
  // Of each row of drawn_, worked out when it is taken: a hash (to find rows
  // that moved without walking their cells), whether every cell is known,
  // and what painting it on a line scrolled in would cost.
  std::array<std::uint64_t, kScreenRows + 1> drawn_hash_{};
  std::array<bool, kScreenRows + 1> drawn_known_{};
  std::array<int, kScreenRows + 1> drawn_fresh_cost_{};
  // Of each row, while the terminal's row has not changed since: what
  // painting the screen's row there costs (repaint_cost), worked out with
  // what take finds.
  std::array<int, kScreenRows + 1> stay_cost_{};
  std::array<bool, kScreenRows + 1> stay_known_{};
  // The hashes of the rows of shown_, worked out again when next asked after a row changed.
  mutable std::array<std::uint64_t, kScreenRows + 1> shown_hash_{};
  mutable std::array<bool, kScreenRows + 1> shown_hash_stale_{};
  // What was worked out lately (see Memo): the repaint costs of a row
  // against another, by the pair of the rows' hashes, in a table of pairs
  // and by the screen's row (the pair it was costed in last); and
  // looks_same_slow of pairs of cells. They are kept for the benchmark's key
  // figure (a Down key in the 65,535-line menu, against its floor program):
  // in three runs side by side, 1.40-1.51 times the floor with them and
  // 1.53-1.89 without, against a goal of 1.5.
  struct RowPair {
    std::uint64_t want = 0;
    std::uint64_t has = 0;
    bool operator==(const RowPair&) const = default;
  };
  mutable Memo<RowPair, int, 128> cost_memo_;
  mutable Memo<RowPair, int, kScreenRows + 1> row_cost_memo_;
  mutable Memo<std::uint32_t, bool, 256> looks_memo_;
  bool has_screen_ = false;
  bool taken_all_ = false;       // the program had written every cell
  unsigned scrolls_taken_ = 0;   // its scrolls of the whole screen so far
  unsigned scrolls_shown_ = 0;   // those the frames have followed
  // Since the last frame: the rows that changed, and how many cells.
  std::array<bool, kScreenRows + 1> row_changed_{};
  int changed_cells_ = 0;

  // What is known of the terminal's state; 0 (or false known flags) where unknown.
  int cur_col_ = 0;
  int cur_row_ = 0;
  Style sgr_{};
  bool sgr_known_ = false;
  bool acs_ = false;
  int cursor_visible_ = -1;  // -1 unknown
  int cursor_style_ = 0;     // last DECSCUSR sent, 0 none
  int cursor_cell_col_ = 0;  // where the cursor was last shown (0: nowhere)
  int cursor_cell_row_ = 0;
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
