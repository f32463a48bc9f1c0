#include "term/render/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "term/sequences.h"
#include "term/size_notice.h"

namespace qv {

// 0x00, 0x55, 0xAA and 0xFF, with brown's green at 0x55.
const std::uint32_t kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The cube's levels are 0, 95, 135, 175, 215 and 255 (0xAA is nearest 175,
// 0x55 nearest 95); the greys 8 + 10n (0xAAAAAA nearest 168, 0x555555 88).
const std::uint8_t kPc256[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cursor move by more than this many cells is never done by re-sending them.
constexpr int kMaxGap = 8;
// Frames at least this long are wrapped in synchronized output.
constexpr std::size_t kSyncMinBytes = 256;

const Glyph kBlank{};

}  // namespace

Renderer::Renderer(RendererOptions opt, int cols, int rows) : opt_(opt), cols_(cols), rows_(rows) {
  make_looks();
  any_hidden_ = std::find(hidden_.begin(), hidden_.end(), true) != hidden_.end();
  drawn_.fill(kNothing);
  shown_.fill(kNothing);
  for (int row = 1; row <= kScreenRows; ++row) {
    const auto r = static_cast<unsigned>(row);
    drawn_hash_[r] = hash_row(row_of(drawn_, row));
    drawn_fresh_cost_[r] = repaint_cost(row, 0);
  }
  shown_changed(1, kScreenRows);
}


void Renderer::set_size(int cols, int rows) {
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  need_clear_ = true;
  notice_shown_ = false;
}

void Renderer::invalidate() {
  need_clear_ = true;
  notice_shown_ = false;
  modes_sent_ = false;
  sgr_known_ = false;
  cursor_visible_ = -1;
  cursor_style_ = 0;
  cur_col_ = cur_row_ = 0;
}

void Renderer::set_options(const RendererOptions& opt) {
  opt_ = opt;
  make_looks();
  any_hidden_ = std::find(hidden_.begin(), hidden_.end(), true) != hidden_.end();
  // What was worked out from the glyphs and styles goes with them.
  cost_memo_ = {};
  row_cost_memo_ = {};
  looks_memo_ = {};
  for (int row = 1; row <= kScreenRows; ++row) drawn_fresh_cost_[static_cast<unsigned>(row)] = repaint_cost(row, 0);
  stay_known_.fill(false);
  // Every cell known is painted again; the terminal is cleared only once
  // it shows nothing but the screen (the shell's lines above the banner stay).
  forget_shown();
  if (first_clear_done_) need_clear_ = true;
  modes_sent_ = false;
}

void Renderer::forget_shown() {
  shown_.fill(kNothing);
  shown_changed(1, kScreenRows);
}

void Renderer::take(const ScreenBuffer& screen, const WriteLog& written) {
  const bool all = written.all_written();
  // Every cell known now and at the last take: a row holds what it held
  // exactly when its cells are as they were.
  const bool cells_tell = all && taken_all_;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::array<Slot, kScreenCols> now;
    const Cell* c = &screen.at(1, row);
    Cell* was = &taken_cells_[static_cast<unsigned>((row - 1) * kScreenCols)];
    if (cells_tell) {
      if (std::memcmp(c, was, sizeof(Cell) * kScreenCols) != 0) take_known_row(row, c, was);
      continue;
    }
    std::copy_n(c, kScreenCols, was);
    if (all) {
      for (int i = 0; i < kScreenCols; ++i) now[static_cast<unsigned>(i)] = slot_of(c[i], true);
    } else {
      for (int i = 0; i < kScreenCols; ++i) now[static_cast<unsigned>(i)] = slot_of(c[i], written.written(i + 1, row));
    }
    Slot* d = row_of(drawn_, row);
    if (std::memcmp(now.data(), d, sizeof now) == 0) continue;
    // The cells that changed, and what they change in the row's cost on a
    // fresh line. When the terminal shows the row as it was, they are also
    // what it costs to paint the row where it is (as repaint_cost counts).
    const auto r = static_cast<unsigned>(row);
    int& fresh = drawn_fresh_cost_[r];
    const bool shown_as_was = std::memcmp(row_of(shown_, row), d, sizeof now) == 0;
    RepaintCost stay;
    const RowDiff diff(now.data(), d);
    for (int i = diff.next(0); i < kScreenCols; i = diff.next(i + 1)) {
      const Slot cell = now[static_cast<unsigned>(i)];
      ++changed_cells_;
      fresh += glyph_len(cell) - glyph_len(d[i]);
      if (shown_as_was) stay.cell(i, glyph_len(cell), looks_same(cell, d[i]));
    }
    stay_cost_[r] = stay.bytes();
    stay_known_[r] = shown_as_was;
    std::copy(now.begin(), now.end(), d);
    row_changed_[r] = true;
    drawn_hash_[r] = hash_row(d);
    drawn_known_[r] = all || std::all_of(d, d + kScreenCols, [](Slot v) { return known(v); });
  }
  has_screen_ = true;
  taken_all_ = all;
  scrolls_taken_ = written.scrolls();
}

void Renderer::take_known_row(int row, const Cell* now, Cell* was) {
  // The screen's row holds the cells taken last, all known: a cell changed
  // exactly where its Cell did. Eight at a time are compared at once.
  static_assert(sizeof(Cell) == 2 && kScreenCols % 8 == 0);
  const auto r = static_cast<unsigned>(row);
  Slot* d = row_of(drawn_, row);
  int& fresh = drawn_fresh_cost_[r];
  bool changed = false;
  bool shown_as_was = false;
  RepaintCost stay;
  for (int eight = 0; eight < kScreenCols; eight += 8) {
    std::uint64_t a[2] = {};
    std::uint64_t b[2] = {};
    std::memcpy(a, now + eight, sizeof a);
    std::memcpy(b, was + eight, sizeof b);
    if (((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0) continue;
    for (int i = eight; i < eight + 8; ++i) {
      if (now[i] == was[i]) continue;
      if (!changed) {
        changed = true;
        shown_as_was = std::memcmp(row_of(shown_, row), d, sizeof(Slot) * kScreenCols) == 0;
      }
      // As take counts it for any row.
      const Slot cell = slot_of(now[i], true);
      ++changed_cells_;
      fresh += glyph_len(cell) - glyph_len(d[i]);
      if (shown_as_was) stay.cell(i, glyph_len(cell), looks_same(cell, d[i]));
      d[i] = cell;
      was[i] = now[i];
    }
  }
  if (!changed) return;
  stay_cost_[r] = stay.bytes();
  stay_known_[r] = shown_as_was;
  row_changed_[r] = true;
  drawn_hash_[r] = hash_row(d);
  drawn_known_[r] = true;
}

Renderer::Style Renderer::style_for(std::uint8_t attr, bool& hidden) const {
  Style s;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  hidden = false;
  switch (opt_.colours) {
    case ColourCaps::Sixteen:
    case ColourCaps::Pc256:
    case ColourCaps::PcRgb:
      s.fg = static_cast<std::int8_t>(fg);
      s.bg = static_cast<std::int8_t>(bg);
      s.blink = blink;
      break;
    case ColourCaps::Eight:
      s.fg = static_cast<std::int8_t>(fg & 7);
      s.bg = static_cast<std::int8_t>(bg);
      s.bold = (fg & 8) != 0;
      s.blink = blink;
      break;
    case ColourCaps::Mono:
      // As the monochrome adapter, made readable: any background but black
      // is reverse video, so title bars, selections and windows stand out;
      // the foreground in the background's colour, and dark grey on black,
      // show nothing; bright is bold; blue on black is underlined (but see
      // look_of).
      s.rev = bg != 0;
      if (fg == bg || (attr & 0x77) == 0) {
        hidden = true;
        return s;
      }
      s.bold = (fg & 8) != 0;
      s.under = (fg & 7) == 1 && !s.rev;
      s.blink = blink;
      break;
  }
  return s;
}

namespace {

std::uint64_t text_number(const Glyph& g) {
  std::uint64_t n = g.len;
  for (std::size_t i = 0; i < g.len; ++i) n |= std::uint64_t{static_cast<unsigned char>(g.bytes[i])} << (8 * (i + 1));
  return n;
}

}  // namespace

void Renderer::make_looks() {
  blank_text_ = text_number(kBlank);
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    glyph_[code] = &glyph_for(code, opt_.encoding, opt_.c1_glyphs, opt_.line_drawing);
    const Glyph& shows = glyph_[code]->invert ? kBlank : *glyph_[code];
    glyph_len_[code] = shows.len;
    text_[code] = text_number(shows);
    bool hidden = false;
    style_[code] = style_for(code, hidden);
    hidden_[code] = hidden;
  }
}

Renderer::Look Renderer::look_of(Slot s) const {
  const Cell c = cell_of(s);
  if (hidden_[c.attr]) return Look{&kBlank, style_[c.attr]};
  Look look{glyph_[c.ch], style_[c.attr]};
  // Neither a blank (no line runs across empty cells) nor a frame, shade or
  // block piece is underlined.
  if (look.style.under && (look.glyph->blank() || (c.ch >= 176 && c.ch <= 223))) look.style.under = false;
  if (look.glyph->invert) {
    look.style.rev = !look.style.rev;
    look.glyph = &kBlank;
  }
  return look;
}

namespace {

// Two styles give a blank the same look.
bool blank_same(const auto& a, const auto& b) {
  if (a.rev != b.rev || a.under != b.under) return false;
  return a.rev ? (a.fg == b.fg && a.bold == b.bold) : a.bg == b.bg;
}

// A glyph in style want looks the same in style has.
bool style_fits(const auto& want, bool blank, const auto& has) {
  return want == has || (blank && blank_same(want, has));
}

bool sets_agree(GlyphSet a, GlyphSet b) { return (a == GlyphSet::Acs) == (b == GlyphSet::Acs); }

}  // namespace

bool Renderer::looks_same_slow(Slot want, Slot has) const {
  const auto pair = static_cast<std::uint32_t>((want & 0xFFFF) | (has & 0xFFFF) << 16);
  const auto slot = static_cast<std::size_t>(std::uint64_t{pair} * 2654435761U >> 16);
  if (const bool* same = looks_memo_.find(slot, pair)) return *same;
  const bool same = looks_same_worked_out(want, has);
  looks_memo_.put(slot, pair, same);
  return same;
}

bool Renderer::looks_same_worked_out(Slot want, Slot has) const {
  const Look a = look_of(want);
  const Look b = look_of(has);
  return sets_agree(a.glyph->set, b.glyph->set) && style_fits(a.style, a.glyph->blank(), b.style);
}

void Renderer::switch_style(const Style& want, bool blank, std::string& out) {
  Style target = want;
  if (sgr_known_) {
    if (style_fits(want, blank, sgr_)) return;
    // A blank's foreground does not show: keep whatever is set.
    if (blank && !want.rev && !sgr_.rev) {
      target.fg = sgr_.fg;
      target.bold = sgr_.bold;
      target.blink = sgr_.blink;
    }
  }

  // The codes of the two ways there, and their lengths: from a reset, and
  // from the state as it is.
  struct Codes {
    std::array<int, 15> code{};
    int count = 0;
    int size = 0;
    void add(int c) {
      size += (count > 0 ? 1 : 0) + num_size(c);
      code[static_cast<unsigned>(count++)] = c;
    }
    // A PC colour as the terminal is to be given it; -1 its own colour.
    void colour(ColourCaps caps, bool fg, int pc) {
      if (pc < 0) return add(fg ? 39 : 49);
      switch (caps) {
        case ColourCaps::Pc256:
          add(fg ? 38 : 48);
          add(5);
          add(kPc256[pc]);
          break;
        case ColourCaps::PcRgb:
          add(fg ? 38 : 48);
          add(2);
          add(static_cast<int>(kPcRgb[pc] >> 16));
          add(static_cast<int>(kPcRgb[pc] >> 8 & 0xFF));
          add(static_cast<int>(kPcRgb[pc] & 0xFF));
          break;
        default:
          add((fg ? (pc & 8 ? 90 : 30) : 40) + kAnsi[pc & 7]);
          break;
      }
    }
  };
  const ColourCaps caps = opt_.colours;
  Codes reset;
  reset.add(0);
  if (target.bold) reset.add(1);
  if (target.under) reset.add(4);
  if (target.blink) reset.add(5);
  if (target.rev) reset.add(7);
  if (target.fg >= 0) reset.colour(caps, true, target.fg);
  if (target.bg >= 0) reset.colour(caps, false, target.bg);

  const Codes* chosen = &reset;
  Codes inc;
  if (sgr_known_) {
    const Style& c = sgr_;
    const bool turns_off = (c.bold && !target.bold) || (c.under && !target.under) ||
                           (c.blink && !target.blink) || (c.rev && !target.rev) ||
                           (c.fg >= 0 && target.fg < 0) || (c.bg >= 0 && target.bg < 0);
    if (c.bold != target.bold) inc.add(target.bold ? 1 : 22);
    if (c.under != target.under) inc.add(target.under ? 4 : 24);
    if (c.blink != target.blink) inc.add(target.blink ? 5 : 25);
    if (c.rev != target.rev) inc.add(target.rev ? 7 : 27);
    if (c.fg != target.fg) inc.colour(caps, true, target.fg);
    if (c.bg != target.bg) inc.colour(caps, false, target.bg);
    // Monochrome terminals may know only the codes that switch attributes
    // on; elsewhere the shorter form wins.
    const bool use_inc = opt_.colours == ColourCaps::Mono ? !turns_off : inc.size <= reset.size;
    if (use_inc) chosen = &inc;
  }
  if (chosen->count > 0) {
    append_csi(out);
    for (int i = 0; i < chosen->count; ++i) {
      if (i > 0) out += ';';
      append_num(out, chosen->code[static_cast<unsigned>(i)]);
    }
    out += 'm';
  }
  sgr_ = target;
  sgr_known_ = true;
}

// Only the line-drawing set's own glyphs are drawn inside it: anything else,
// a blank too, in ASCII (terminals draw other characters there otherwise).
void Renderer::set_charset(GlyphSet set, std::string& out) {
  const bool want = set == GlyphSet::Acs;
  if (want == acs_) return;
  out += want ? seq::kG0LineDrawing : seq::kG0Ascii;
  acs_ = want;
}

void Renderer::put_glyph(int col, const Glyph& g, std::string& out) {
  if (g.len == 1) {
    out += g.bytes[0];
  } else {
    out += g.text();
  }
  // In the last column the terminal's cursor stays put or waits to wrap:
  // its column is not to be relied on.
  cur_col_ = col >= cols_ ? 0 : col + 1;
}

Renderer::ColumnMove Renderer::column_move(int from, int to) const {
  ColumnMove best{};
  auto offer = [&best](ColumnMove::Way way, int len) {
    if (best.len == 0 || len < best.len) best = ColumnMove{way, len};
  };
  using Way = ColumnMove::Way;
  if (to == 1) offer(Way::Return, 1);
  if (from > 0 && to > from) offer(Way::Right, csi_n_size(to - from));
  if (from > 0 && to < from) offer(Way::Left, from - to == 1 ? 1 : csi_n_size(from - to));
  if (opt_.column_address) offer(Way::Absolute, csi_n_size(to));
  if (to > 1) offer(Way::ReturnRight, 1 + csi_n_size(to - 1));
  return best;
}

void Renderer::append_column_move(ColumnMove m, int from, int to, std::string& out) {
  switch (m.way) {
    case ColumnMove::Way::Return:
      out += '\r';
      break;
    case ColumnMove::Way::Right:
      append_csi_n(out, to - from, 'C');
      break;
    case ColumnMove::Way::Left:
      if (from - to == 1) {
        out += '\b';
      } else {
        append_csi_n(out, from - to, 'D');
      }
      break;
    case ColumnMove::Way::Absolute:
      append_csi_n(out, to, 'G');
      break;
    case ColumnMove::Way::ReturnRight:
      out += '\r';
      append_csi_n(out, to - 1, 'C');
      break;
  }
}

bool Renderer::resend_gap(int row, int col, std::string& bytes) const {
  bytes.clear();
  if (!sgr_known_) return false;
  for (int c = cur_col_; c < col; ++c) {
    const Slot m = at(drawn_, c, row);
    if (!known(m) || at(shown_, c, row) != m) return false;
    const Look look = look_of(m);
    if (!sets_agree(look.glyph->set, acs_ ? GlyphSet::Acs : GlyphSet::Ascii)) return false;
    if (!style_fits(look.style, look.glyph->blank(), sgr_)) return false;
    bytes += look.glyph->text();
  }
  return true;
}

void Renderer::move_cursor(int col, int row, std::string& out) {
  // The shortest of the ways there; of two as short, the one tried first.
  enum class Way : std::uint8_t { Cup, InRow, Resend, LineFeeds } way = Way::Cup;
  int best = cup_size(col, row);
  ColumnMove in_row{};
  std::string gap;
  if (cur_row_ == row) {
    in_row = column_move(cur_col_, col);
    if (in_row.len < best) {
      way = Way::InRow;
      best = in_row.len;
    }
    // Each cell re-sent is a byte at least.
    if (cur_col_ > 0 && col > cur_col_ && col - cur_col_ <= kMaxGap && col - cur_col_ < best &&
        resend_gap(row, col, gap) && static_cast<int>(gap.size()) < best)
      way = Way::Resend;
  } else if (cur_row_ > 0 && row > cur_row_ && row - cur_row_ <= 3) {
    // Line feeds keep the column (output processing is off).
    int len = row - cur_row_;
    if (cur_col_ != col) {
      in_row = column_move(cur_col_, col);
      len += in_row.len;
    }
    if (len < best) way = Way::LineFeeds;
  }
  switch (way) {
    case Way::Cup:
      append_cup(out, col, row);
      break;
    case Way::InRow:
      append_column_move(in_row, cur_col_, col, out);
      break;
    case Way::Resend:
      out += gap;
      break;
    case Way::LineFeeds:
      out.append(static_cast<std::size_t>(row - cur_row_), '\n');
      if (cur_col_ != col) append_column_move(in_row, cur_col_, col, out);
      break;
  }
  cur_col_ = col;
  cur_row_ = row;
}

void Renderer::show_notice(std::string& out) {
  set_style(Style{}, false, out);
  set_charset(GlyphSet::Ascii, out);
  out += seq::kHome;
  out += seq::kClearScreen;
  forget_shown();
  const std::vector<std::string> lines = size_notice(cols_, rows_, kMinCols, kMinRows);
  // Centred.
  const int top = std::max(1, (rows_ - static_cast<int>(lines.size())) / 2 + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = top + static_cast<int>(i);
    if (row > rows_) break;
    out += cup(std::max(1, (cols_ - static_cast<int>(lines[i].size())) / 2 + 1), row);
    out += lines[i];
  }
  cur_col_ = cur_row_ = 0;
  if (cursor_visible_ != 0) {
    out += seq::dec_reset(seq::kCursorVisibleMode);
    cursor_visible_ = 0;
  }
}

void Renderer::paint(bool full, std::string& out) {
  const int vc = vis_cols();
  const int vr = vis_rows();

  // Rows a scroll of the terminal moved are walked in full, as the terminal
  // now shows there what it showed lower down.
  ScrollPlan plan;
  if (!full && first_clear_done_ && opt_.column_address) plan = plan_scroll();
  if (plan.lines > 0) {
    // Lines scrolled in take the current background; right of the 80
    // columns of a wider terminal that must be the terminal's own.
    if (cols_ > kScreenCols) set_style(Style{}, false, out);
    scroll_rows(plan.top, plan.bottom, plan.lines, out);
  }

  for (int row = 1; row <= vr; ++row) {
    if (!full && !row_changed_[static_cast<unsigned>(row)] && (row < plan.top || row > plan.bottom)) continue;
    if (rows_equal(row, row)) continue;
    shown_changed(row, row);
    const Slot* want_row = row_of(drawn_, row);
    Slot* shown_row = row_of(shown_, row);
    // Cells the terminal already shows need nothing. Painting changes only
    // cells up to the one in hand, so the cells after it still differ as
    // they did.
    const RowDiff diff(want_row, shown_row);
    // Every cell that differs is made the screen's unless the program never wrote it.
    bool unknown_left = vc < kScreenCols;
    for (int col = 1; col <= vc; ++col) {
      col = diff.next(col - 1) + 1;
      if (col > vc) break;
      const Slot m = want_row[col - 1];
      if (!known(m)) {
        unknown_left = true;
        continue;  // the terminal still shows what it showed before
      }
      Slot& s = shown_row[col - 1];
      if (looks_same(m, s)) {
        s = m;
        continue;
      }
      const Look want = look_of(m);
      if (want.glyph->blank() && erase_run(col, row, want, diff, out)) continue;
      move_to(col, row, out);
      set_charset(want.glyph->set, out);
      set_style(want.style, want.glyph->blank(), out);
      put_glyph(col, *want.glyph, out);
      s = m;
      repeat_run(col, row, want, out);
    }
    // A row painted whole has the screen row's hash and costs nothing more.
    if (!unknown_left || rows_equal(row, row)) {
      const auto r = static_cast<unsigned>(row);
      shown_hash_[r] = drawn_hash_[r];
      shown_hash_stale_[r] = false;
      stay_cost_[r] = 0;
      stay_known_[r] = true;
    }
  }
}

void Renderer::place_cursor(const CursorState& cursor, bool painted, std::string& out) {
  last_cursor_ = cursor;
  have_last_cursor_ = true;
  const bool in_view = cursor.col >= 1 && cursor.col <= vis_cols() && cursor.row >= 1 && cursor.row <= vis_rows();
  if (cursor.shape.hidden() || !in_view) {
    if (cursor_visible_ != 0) {
      out += seq::dec_reset(seq::kCursorVisibleMode);
      cursor_visible_ = 0;
    }
    cursor_cell_col_ = cursor_cell_row_ = 0;
    return;
  }
  // A terminal may draw its cursor in the colours of the cell beneath it
  // (xterm does), and a blank erased or painted while another foreground
  // was set keeps that one, which shows nowhere else: whenever the frame
  // painted or the cursor moved, the blank beneath it gets its own colours.
  if (painted || cursor.col != cursor_cell_col_ || cursor.row != cursor_cell_row_) {
    const Slot under = at(drawn_, cursor.col, cursor.row);
    if (known(under)) {
      const Look l = look_of(under);
      if (l.glyph->blank() && !l.style.rev) {
        move_to(cursor.col, cursor.row, out);
        set_charset(l.glyph->set, out);
        set_style(l.style, false, out);
        put_glyph(cursor.col, *l.glyph, out);
        Slot& shown = at(shown_, cursor.col, cursor.row);
        if (shown != under) shown_hash_stale_[static_cast<unsigned>(cursor.row)] = true;
        shown = under;
      }
    }
  }
  cursor_cell_col_ = cursor.col;
  cursor_cell_row_ = cursor.row;
  move_to(cursor.col, cursor.row, out);
  if (opt_.cursor_style) {
    // A shape in the lower part of the cell is a line; a tall one a block.
    const int low_line = opt_.colours == ColourCaps::Mono ? 11 : 6;
    const int style = cursor.shape.first >= low_line ? 4 : 2;
    if (style != cursor_style_) {
      out += seq::kCsi;
      append_num(out, style);
      out += " q";
      cursor_style_ = style;
      style_changed_ = true;
    }
  }
  if (cursor_visible_ != 1) {
    out += seq::dec_set(seq::kCursorVisibleMode);
    cursor_visible_ = 1;
  }
}

void Renderer::render(const CursorState& cursor, std::string& out) {
  const std::size_t start = out.size();
  const unsigned scrolls = scrolls_taken_ - scrolls_shown_;
  scrolls_shown_ = scrolls_taken_;
  if (!modes_sent_) {
    // No autowrap, so the bottom-right cell can be written without a
    // scroll on any terminal; G0 as ASCII.
    out += seq::dec_reset(seq::kAutowrapMode);
    out += seq::kG0Ascii;
    acs_ = false;
    modes_sent_ = true;
    modes_ever_ = true;
  }

  if (taken_all_ && !first_clear_done_) {
    // The program cleared the whole screen: from now on the terminal shows
    // only the PC screen.
    first_clear_done_ = true;
    need_clear_ = true;
  }

  if (too_small()) {
    if (!notice_shown_) {
      show_notice(out);
      notice_shown_ = true;
    }
    last_cursor_ = cursor;
    have_last_cursor_ = true;
    row_changed_.fill(false);
    changed_cells_ = 0;
    return;
  }

  bool full = false;
  if (need_clear_) {
    clear_terminal(first_clear_done_ ? clear_fill() : nullptr, out);
    need_clear_ = false;
    full = true;
  } else if (first_clear_done_ && changed_cells_ >= kScreenCols * kScreenRows / 3) {
    // Most of the screen changed (a new screen): clearing to the commonest
    // blank may be cheaper than painting over the old one.
    const Slot* fill = clear_fill();
    if (fill != nullptr && clearing_pays(*fill)) {
      clear_terminal(fill, out);
      full = true;
    }
  } else if (scrolls > 0 && !first_clear_done_) {
    // Lines the program does not know are still in view: they move up with
    // the screen, as in a shell, blank in the terminal's own colours.
    set_style(Style{}, false, out);
    scroll_rows(1, vis_rows(), std::min(static_cast<int>(scrolls), vis_rows()), out);
    full = true;
  }

  paint(full, out);
  place_cursor(cursor, out.size() > start, out);
  row_changed_.fill(false);
  changed_cells_ = 0;

  if (opt_.synchronized && out.size() - start >= kSyncMinBytes) {
    out.insert(start, seq::dec_set(seq::kSynchronizedMode));
    out += seq::dec_reset(seq::kSynchronizedMode);
  }
}

bool Renderer::frame_due(const CursorState& cursor) const {
  if (!has_screen_ || !have_last_cursor_ || need_clear_ || !modes_sent_ || too_small()) return true;
  // Any row that changed changed cells.
  if (changed_cells_ != 0 || scrolls_taken_ != scrolls_shown_ || (taken_all_ && !first_clear_done_)) return true;
  return cursor.col != last_cursor_.col || cursor.row != last_cursor_.row || !(cursor.shape == last_cursor_.shape);
}

std::string Renderer::restore_string() const {
  std::string s;
  s.reserve(64);
  if (opt_.synchronized) seq::append_dec_mode(s, seq::kSynchronizedMode, false);
  s += seq::kSgrReset;
  s += seq::kG0Ascii;
  if (region_used_) s += seq::kScrollRegionReset;
  if (modes_ever_) seq::append_dec_mode(s, seq::kAutowrapMode, true);
  if (too_small()) {
    append_cup(s, 1, rows_);
  } else if (have_last_cursor_) {
    const int col = std::clamp(last_cursor_.col, 1, vis_cols());
    if (last_cursor_.row > vis_rows()) {
      // Below the rows in view: the shell continues on a fresh line.
      append_cup(s, 1, vis_rows());
      s += '\n';
    } else {
      append_cup(s, col, std::max(1, last_cursor_.row));
    }
  }
  if (style_changed_) s += seq::kCursorStyleDefault;
  seq::append_dec_mode(s, seq::kCursorVisibleMode, true);
  return s;
}

}  // namespace qv
