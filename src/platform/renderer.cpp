#include "platform/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sequences.h"
#include "platform/size_notice.h"

namespace qv {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cursor move by more than this many cells is never done by re-sending them.
constexpr int kMaxGap = 8;
// Frames at least this long are wrapped in synchronized output.
constexpr std::size_t kSyncMinBytes = 256;

const Glyph kBlank{};

}  // namespace

Renderer::Renderer(RendererOptions opt, int cols, int rows) : opt_(opt), cols_(cols), rows_(rows) { make_looks(); }

int Renderer::vis_cols() const { return std::min(cols_, kScreenCols); }
int Renderer::vis_rows() const { return std::min(rows_, kScreenRows); }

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

void Renderer::forget_shown() { shown_.fill(Slot{}); }

void Renderer::take(const ScreenBuffer& screen, const WriteLog& written) {
  changed_cells_ = 0;
  // Once every cell is written, a row whose cells are as last seen is the same.
  const bool all = written.all_written() && seen_all_;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (all && std::memcmp(&screen.at(1, row), &seen_.at(1, row), sizeof(Cell) * kScreenCols) == 0) {
      row_changed_[static_cast<unsigned>(row)] = false;
      continue;
    }
    bool changed = false;
    for (int col = 1; col <= kScreenCols; ++col) {
      const Slot now{screen.at(col, row), written.written(col, row)};
      Slot& before = at(want_, col, row);
      if (now == before) continue;
      before = now;
      changed = true;
      ++changed_cells_;
    }
    row_changed_[static_cast<unsigned>(row)] = changed;
  }
  seen_ = screen;
  seen_all_ = written.all_written();
}

Renderer::Style Renderer::style_for(std::uint8_t attr, bool& hidden) const {
  Style s;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  hidden = false;
  switch (opt_.colours) {
    case ColourCaps::Sixteen:
      s.fg = static_cast<std::int8_t>(((fg & 8) ? 90 : 30) + kAnsi[fg & 7]);
      s.bg = static_cast<std::int8_t>(40 + kAnsi[bg]);
      s.blink = blink;
      break;
    case ColourCaps::Eight:
      s.fg = static_cast<std::int8_t>(30 + kAnsi[fg & 7]);
      s.bg = static_cast<std::int8_t>(40 + kAnsi[bg]);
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

void Renderer::make_looks() {
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    glyph_[code] = &glyph_for(code, opt_.encoding, opt_.c1_glyphs, opt_.line_drawing);
    bool hidden = false;
    style_[code] = style_for(code, hidden);
    hidden_[code] = hidden;
  }
}

Renderer::Look Renderer::look_of(const Cell& c) const {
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

bool sets_agree(GlyphSet a, GlyphSet b) { return a == b || a == GlyphSet::Any || b == GlyphSet::Any; }

}  // namespace

bool Renderer::looks_same(const Slot& want, const Slot& has) const {
  if (want == has) return true;
  if (!has.known) return false;
  const Look a = look_of(want.cell);
  const Look b = look_of(has.cell);
  return a.glyph->text() == b.glyph->text() && sets_agree(a.glyph->set, b.glyph->set) &&
         style_fits(a.style, a.glyph->blank(), b.style);
}

void Renderer::set_style(const Style& want, bool blank, std::string& out) {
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

  std::string reset = "0";
  auto add = [](std::string& s, int v) {
    if (!s.empty()) s += ';';
    append_num(s, v);
  };
  if (target.bold) add(reset, 1);
  if (target.under) add(reset, 4);
  if (target.blink) add(reset, 5);
  if (target.rev) add(reset, 7);
  if (target.fg >= 0) add(reset, target.fg);
  if (target.bg >= 0) add(reset, target.bg);

  const std::string* chosen = &reset;
  std::string inc;
  if (sgr_known_) {
    const Style& c = sgr_;
    const bool turns_off = (c.bold && !target.bold) || (c.under && !target.under) ||
                           (c.blink && !target.blink) || (c.rev && !target.rev) ||
                           (c.fg >= 0 && target.fg < 0) || (c.bg >= 0 && target.bg < 0);
    if (c.bold != target.bold) add(inc, target.bold ? 1 : 22);
    if (c.under != target.under) add(inc, target.under ? 4 : 24);
    if (c.blink != target.blink) add(inc, target.blink ? 5 : 25);
    if (c.rev != target.rev) add(inc, target.rev ? 7 : 27);
    if (c.fg != target.fg) add(inc, target.fg < 0 ? 39 : target.fg);
    if (c.bg != target.bg) add(inc, target.bg < 0 ? 49 : target.bg);
    // Monochrome terminals may know only the codes that switch attributes
    // on; elsewhere the shorter form wins.
    const bool use_inc = opt_.colours == ColourCaps::Mono ? !turns_off : inc.size() <= reset.size();
    if (use_inc) chosen = &inc;
  }
  if (!chosen->empty()) {
    out += seq::kCsi;
    out += *chosen;
    out += 'm';
  }
  sgr_ = target;
  sgr_known_ = true;
}

void Renderer::set_charset(GlyphSet set, std::string& out) {
  if (set == GlyphSet::Any) return;
  const bool want = set == GlyphSet::Acs;
  if (want == acs_) return;
  out += want ? seq::kG0LineDrawing : seq::kG0Ascii;
  acs_ = want;
}

void Renderer::put_glyph(int col, const Glyph& g, std::string& out) {
  out += g.text();
  // In the last column the terminal's cursor stays put or waits to wrap:
  // its column is not to be relied on.
  cur_col_ = col >= cols_ ? 0 : col + 1;
}

std::string Renderer::column_move(int from, int to) const {
  std::string best;
  auto offer = [&best](std::string s) {
    if (best.empty() || s.size() < best.size()) best = std::move(s);
  };
  if (to == 1) offer("\r");
  if (from > 0 && to > from) offer(csi_n(to - from, 'C'));
  if (from > 0 && to < from) offer(from - to == 1 ? std::string("\b") : csi_n(from - to, 'D'));
  if (opt_.column_address) offer(csi_n(to, 'G'));
  if (to > 1) offer("\r" + csi_n(to - 1, 'C'));
  return best;
}

bool Renderer::resend_gap(int row, int col, std::string& bytes) const {
  bytes.clear();
  if (!sgr_known_) return false;
  for (int c = cur_col_; c < col; ++c) {
    const Slot& m = at(want_, c, row);
    if (!m.known || !(at(shown_, c, row) == m)) return false;
    const Look look = look_of(m.cell);
    if (!sets_agree(look.glyph->set, acs_ ? GlyphSet::Acs : GlyphSet::Ascii)) return false;
    if (!style_fits(look.style, look.glyph->blank(), sgr_)) return false;
    bytes += look.glyph->text();
  }
  return true;
}

void Renderer::move_to(int col, int row, std::string& out) {
  if (cur_row_ == row && cur_col_ == col) return;
  std::string best = cup(col, row);
  if (cur_row_ == row) {
    std::string m = column_move(cur_col_, col);
    if (m.size() < best.size()) best = std::move(m);
    std::string gap;
    if (cur_col_ > 0 && col > cur_col_ && col - cur_col_ <= kMaxGap && resend_gap(row, col, gap) &&
        gap.size() < best.size())
      best = std::move(gap);
  } else if (cur_row_ > 0 && row > cur_row_ && row - cur_row_ <= 3) {
    // Line feeds keep the column (output processing is off).
    std::string m(static_cast<std::size_t>(row - cur_row_), '\n');
    if (cur_col_ != col) m += column_move(cur_col_, col);
    if (m.size() < best.size()) best = std::move(m);
  }
  out += best;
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
    for (int col = 1; col <= vc; ++col) {
      const Slot& m = at(want_, col, row);
      if (!m.known) continue;  // the terminal still shows what it showed before
      Slot& s = at(shown_, col, row);
      if (looks_same(m, s)) {
        s = m;
        continue;
      }
      const Look want = look_of(m.cell);
      if (erase_run(col, row, want, out)) continue;
      move_to(col, row, out);
      set_charset(want.glyph->set, out);
      set_style(want.style, want.glyph->blank(), out);
      put_glyph(col, *want.glyph, out);
      s = m;
      repeat_run(col, row, want, out);
    }
  }
}

void Renderer::place_cursor(const CursorState& cursor, std::string& out) {
  last_cursor_ = cursor;
  have_last_cursor_ = true;
  const bool in_view = cursor.col >= 1 && cursor.col <= vis_cols() && cursor.row >= 1 && cursor.row <= vis_rows();
  if (cursor.shape.hidden() || !in_view) {
    if (cursor_visible_ != 0) {
      out += seq::dec_reset(seq::kCursorVisibleMode);
      cursor_visible_ = 0;
    }
    return;
  }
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

void Renderer::render(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor,
                      std::string& out) {
  const std::size_t start = out.size();
  take(screen, written);
  const unsigned scrolls = written.scrolls() - scrolls_seen_;
  scrolls_seen_ = written.scrolls();
  if (!modes_sent_) {
    // No autowrap, so the bottom-right cell can be written without a
    // scroll on any terminal; G0 as ASCII.
    out += seq::dec_reset(seq::kAutowrapMode);
    out += seq::kG0Ascii;
    acs_ = false;
    modes_sent_ = true;
    modes_ever_ = true;
  }

  if (written.all_written() && !first_clear_done_) {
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
  place_cursor(cursor, out);

  if (opt_.synchronized && out.size() - start >= kSyncMinBytes) {
    out.insert(start, seq::dec_set(seq::kSynchronizedMode));
    out += seq::dec_reset(seq::kSynchronizedMode);
  }
}

std::string Renderer::restore_string() const {
  std::string s;
  if (opt_.synchronized) s += seq::dec_reset(seq::kSynchronizedMode);
  s += seq::kSgrReset;
  s += seq::kG0Ascii;
  if (region_used_) s += seq::kScrollRegionReset;
  if (modes_ever_) s += seq::dec_set(seq::kAutowrapMode);
  if (too_small()) {
    s += cup(1, rows_);
  } else if (have_last_cursor_) {
    const int col = std::clamp(last_cursor_.col, 1, vis_cols());
    if (last_cursor_.row > vis_rows()) {
      // Below the rows in view: the shell continues on a fresh line.
      s += cup(1, vis_rows());
      s += '\n';
    } else {
      s += cup(col, std::max(1, last_cursor_.row));
    }
  }
  if (style_changed_) s += seq::kCursorStyleDefault;
  s += seq::dec_set(seq::kCursorVisibleMode);
  return s;
}

}  // namespace qv
