#include "platform/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

void append_num(std::string& s, int n) { s += std::to_string(n); }

// CSI n final, with n left out when it is the default 1.
std::string csi_n(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) append_num(s, n);
  s += final;
  return s;
}

// CUP with the parameters that are 1 left out.
std::string cup(int col, int row) {
  std::string s = "\x1b[";
  if (row != 1) append_num(s, row);
  if (col != 1) {
    s += ';';
    append_num(s, col);
  }
  s += 'H';
  return s;
}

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
    glyph_[code] = &glyph_for(code, opt_.encoding, opt_.c1_glyphs);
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
    out += "\x1b[";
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
  out += want ? "\x1b(0" : "\x1b(B";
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

void Renderer::clear_terminal(const Slot* fill, std::string& out) {
  if (fill != nullptr) {
    set_style(look_of(fill->cell).style, true, out);
  } else {
    set_style(Style{}, false, out);
  }
  out += "\x1b[H\x1b[2J";
  cur_col_ = cur_row_ = 1;
  if (fill != nullptr) {
    shown_.fill(*fill);
  } else {
    forget_shown();
  }
}

bool Renderer::erasable(const Style& style) const {
  // Erased cells take only the background; where the terminal does not erase
  // in the current one, only the default background comes out right.
  return !style.rev && !style.under && (opt_.bce || style.bg < 0);
}

int Renderer::run_end(int col, int row) const {
  const Slot& first = at(want_, col, row);
  int end = col;
  while (end < vis_cols()) {
    const Slot& next = at(want_, end + 1, row);
    if (!next.known || !looks_same(next, first)) break;
    ++end;
  }
  return end;
}

bool Renderer::erase_run(int& col, int row, const Look& want, std::string& out) {
  if (!want.glyph->blank() || !erasable(want.style)) return false;
  const int end = run_end(col, row);
  int last = col;  // the last cell of the run the terminal shows otherwise
  for (int c = col + 1; c <= end; ++c)
    if (!looks_same(at(want_, c, row), at(shown_, c, row))) last = c;
  const int plain = last - col + 1;  // a blank is one byte
  std::string seq;
  int done = last;
  if (end == vis_cols() && cols_ == end && plain > 3) {
    seq = "\x1b[K";  // to the end of the line
    done = end;
  } else if (opt_.ech) {
    seq = csi_n(plain, 'X');
    // When more of the row is to be painted, a move past the erased cells
    // comes on top (to another row the move costs the same from anywhere).
    bool more = false;
    for (int c = last + 1; c <= vis_cols() && !more; ++c) {
      const Slot& m = at(want_, c, row);
      more = m.known && !looks_same(m, at(shown_, c, row));
    }
    if (seq.size() + (more ? 4 : 0) >= static_cast<std::size_t>(plain)) return false;
  } else {
    return false;
  }
  move_to(col, row, out);
  set_style(want.style, true, out);
  out += seq;  // the cursor stays where it is
  for (int c = col; c <= done; ++c) at(shown_, c, row) = at(want_, c, row);
  col = done;
  return true;
}

void Renderer::repeat_run(int& col, int row, const Look& want, std::string& out) {
  // The line-drawing set is left out: what a terminal repeats there is not
  // promised.
  if (!opt_.rep || want.glyph->set == GlyphSet::Acs || col >= vis_cols()) return;
  const Slot& next = at(want_, col + 1, row);
  if (!(next.cell == at(want_, col, row).cell) && !looks_same(next, at(want_, col, row))) return;
  const int end = run_end(col, row);
  int last = col;
  for (int c = col + 1; c <= end; ++c)
    if (!looks_same(at(want_, c, row), at(shown_, c, row))) last = c;
  const int n = last - col;
  if (n <= 0) return;
  const std::string seq = csi_n(n, 'b');
  if (seq.size() >= static_cast<std::size_t>(n) * want.glyph->len) return;
  out += seq;
  for (int c = col + 1; c <= last; ++c) at(shown_, c, row) = at(want_, c, row);
  cur_col_ = last >= cols_ ? 0 : last + 1;
  col = last;
}

const Renderer::Slot* Renderer::clear_fill() const {
  // Right of or below the PC screen the terminal keeps its own colours: a
  // clear in another background must not reach there.
  const bool whole = cols_ == vis_cols() && rows_ == vis_rows();
  std::array<int, 9> count{};  // by background code - 40, 8 for the default
  std::array<const Slot*, 9> sample{};
  for (int row = 1; row <= vis_rows(); ++row)
    for (int col = 1; col <= vis_cols(); ++col) {
      const Slot& m = at(want_, col, row);
      if (!m.known) return nullptr;
      const Look l = look_of(m.cell);
      if (!l.glyph->blank() || !erasable(l.style) || (l.style.bg >= 0 && !whole)) continue;
      const auto k = static_cast<std::size_t>(l.style.bg < 0 ? 8 : l.style.bg - 40);
      if (k >= count.size()) continue;
      if (count[k]++ == 0) sample[k] = &m;
    }
  const auto best = static_cast<std::size_t>(std::max_element(count.begin(), count.end()) - count.begin());
  return count[best] > 0 ? sample[best] : nullptr;
}

// A rough count of the bytes that turn what the terminal shows (has, or
// every cell showing fill) into the screen: glyphs, a move per row, and a
// run of one cell as one glyph and a repeat or an erase.
bool Renderer::clearing_pays(const Slot& fill) const {
  auto estimate = [this](const Slot* fill_cell) {
    int bytes = 0;
    for (int row = 1; row <= vis_rows(); ++row) {
      bool any = false;
      int run = 0;  // cells of the run so far, each of `each` bytes
      int each = 0;
      bool squeeze = false;
      const Slot* prev = nullptr;
      auto end_run = [&] {
        bytes += run >= 3 && squeeze ? each + 4 : run * each;
        run = 0;
      };
      for (int col = 1; col <= vis_cols(); ++col) {
        const Slot& m = at(want_, col, row);
        if (looks_same(m, fill_cell ? *fill_cell : at(shown_, col, row))) {
          end_run();
          prev = nullptr;
          continue;
        }
        any = true;
        if (prev == nullptr || !(prev->cell == m.cell)) {
          end_run();
          const Look l = look_of(m.cell);
          each = static_cast<int>(l.glyph->len);
          squeeze = opt_.rep || (l.glyph->blank() && erasable(l.style));
        }
        ++run;
        prev = &m;
      }
      end_run();
      bytes += any ? 4 : 0;
    }
    return bytes;
  };
  return estimate(&fill) + 10 < estimate(nullptr);
}


void Renderer::scroll_rows(int top, int bottom, int n, std::string& out) {
  const bool region = top > 1 || bottom < rows_;
  if (region) {
    out += "\x1b[";
    append_num(out, top);
    out += ';';
    append_num(out, bottom);
    out += 'r';
    region_used_ = true;
  }
  out += cup(1, bottom);
  out.append(static_cast<std::size_t>(n), '\n');
  if (region) out += "\x1b[r";
  cur_col_ = cur_row_ = 0;
  for (int row = top; row <= bottom; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      at(shown_, col, row) = row + n <= bottom ? at(shown_, col, row + n) : Slot{};
}

void Renderer::show_notice(std::string& out) {
  set_style(Style{}, false, out);
  set_charset(GlyphSet::Ascii, out);
  out += "\x1b[H\x1b[2J";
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
    out += "\x1b[?25l";
    cursor_visible_ = 0;
  }
}

// When whole lines of the screen moved up (a page scrolled by a line), a
// scroll region moves them on the terminal for a few bytes, and only what
// differs is painted. Whole terminal lines move, so only rows that match
// across all 80 columns count.
int Renderer::changed_rows() const {
  int changed = 0;
  for (int row = 1; row <= vis_rows(); ++row) changed += row_changed_[static_cast<unsigned>(row)] ? 1 : 0;
  return changed;
}

int Renderer::scroll_distance() const {
  const int vr = vis_rows();
  if (changed_rows() < 3 || vis_cols() != kScreenCols) return 0;
  auto row_hash = [](const Grid& g, int row) {
    std::uint64_t h = 1469598103934665603ULL;
    for (int col = 1; col <= kScreenCols; ++col) {
      const Slot& s = at(g, col, row);
      h = (h ^ (static_cast<unsigned>(s.cell.ch) | static_cast<unsigned>(s.cell.attr) << 8 |
                static_cast<unsigned>(s.known) << 16)) *
          1099511628211ULL;
    }
    return h;
  };
  std::array<std::uint64_t, kScreenRows + 1> hw{};
  std::array<std::uint64_t, kScreenRows + 1> hs{};
  for (int row = 1; row <= vr; ++row) {
    hw[static_cast<unsigned>(row)] = row_hash(want_, row);
    hs[static_cast<unsigned>(row)] = row_hash(shown_, row);
  }
  int best_matches = 2;
  int best = 0;
  for (int k = 1; k < vr; ++k) {
    int matches = 0;
    for (int row = 1; row + k <= vr; ++row) {
      const auto r = static_cast<unsigned>(row);
      if (hw[r] == hs[r + static_cast<unsigned>(k)] && hw[r] != hs[r]) ++matches;
    }
    if (matches > best_matches) {
      best_matches = matches;
      best = k;
    }
  }
  return best;
}

// An estimate of the bytes that turn terminal row shown_row into screen row
// want_row: the glyphs of the cells that differ plus a move per run of them.
// shown_row 0 is a row scrolled in, which shows nothing known.
int Renderer::repaint_cost(int want_row, int shown_row) const {
  int bytes = 0;
  bool in_run = false;
  for (int col = 1; col <= kScreenCols; ++col) {
    const Slot& m = at(want_, col, want_row);
    const bool same = shown_row > 0 && looks_same(m, at(shown_, col, shown_row));
    if (!same) bytes += static_cast<int>(look_of(m.cell).glyph->len) + (in_run ? 0 : 5);
    in_run = !same;
  }
  return bytes;
}

// Which rows to move up, and by how much, when that saves bytes.
Renderer::ScrollPlan Renderer::plan_scroll() const {
  ScrollPlan plan;
  const int k = scroll_distance();
  if (k == 0) return plan;
  const int vr = vis_rows();
  std::array<int, kScreenRows + 2> stay{};     // prefix sums: rows painted where they are
  std::array<int, kScreenRows + 2> moved{};    // rows painted over the row k below
  std::array<int, kScreenRows + 2> fresh{};    // rows painted on a scrolled-in row
  std::array<int, kScreenRows + 2> unknown{};  // rows with cells the program never wrote
  for (int row = 1; row <= vr; ++row) {
    const auto r = static_cast<unsigned>(row);
    bool all_known = true;
    for (int col = 1; col <= kScreenCols; ++col) all_known = all_known && at(want_, col, row).known;
    unknown[r] = unknown[r - 1] + (all_known ? 0 : 1);
    stay[r] = stay[r - 1] + repaint_cost(row, row);
    moved[r] = moved[r - 1] + (row + k <= vr ? repaint_cost(row, row + k) : 0);
    fresh[r] = fresh[r - 1] + repaint_cost(row, 0);
  }
  int best_saving = 0;
  for (int top = 1; top <= vr; ++top)
    for (int bottom = top + k; bottom <= vr; ++bottom) {
      const auto t = static_cast<unsigned>(top);
      const auto b = static_cast<unsigned>(bottom);
      const auto bk = static_cast<unsigned>(bottom - k);
      if (unknown[b] != unknown[t - 1]) break;  // such a row never moves
      const int plain = stay[b] - stay[t - 1];
      const int scrolled = (moved[bk] - moved[t - 1]) + (fresh[b] - fresh[bk]);
      // Region, move, line feeds, region reset and the move after it.
      const int overhead = 24 + k + (cols_ > kScreenCols ? 4 : 0);
      const int saving = plain - scrolled - overhead;
      if (saving > best_saving) {
        best_saving = saving;
        plan = ScrollPlan{k, top, bottom};
      }
    }
  return plan;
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
      out += "\x1b[?25l";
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
      out += "\x1b[";
      append_num(out, style);
      out += " q";
      cursor_style_ = style;
      style_changed_ = true;
    }
  }
  if (cursor_visible_ != 1) {
    out += "\x1b[?25h";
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
    out += "\x1b[?7l\x1b(B";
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
    out.insert(start, "\x1b[?2026h");
    out += "\x1b[?2026l";
  }
}

std::string Renderer::restore_string() const {
  std::string s;
  if (opt_.synchronized) s += "\x1b[?2026l";
  s += "\x1b[0m\x1b(B";
  if (region_used_) s += "\x1b[r";
  if (modes_ever_) s += "\x1b[?7h";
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
  if (style_changed_) s += "\x1b[0 q";
  s += "\x1b[?25h";
  return s;
}

}  // namespace qv
