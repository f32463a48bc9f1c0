// The renderer's cheap ways to paint many cells: clearing the terminal in
// the background most of the screen has, erasing runs of blanks (EL, ECH)
// and repeating a glyph (REP), each where the terminal promises it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "term/render/renderer.h"
#include "term/sequences.h"

namespace qv {

void Renderer::clear_terminal(const Slot* fill, std::string& out) {
  if (fill != nullptr) {
    set_style(look_of(*fill).style, true, out);
  } else {
    set_style(Style{}, false, out);
  }
  out += seq::kHome;
  out += seq::kClearScreen;
  cur_col_ = cur_row_ = 1;
  if (fill != nullptr) {
    shown_.fill(*fill);
    shown_changed(1, kScreenRows);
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
  const Slot first = at(drawn_, col, row);
  int end = col;
  while (end < vis_cols()) {
    const Slot next = at(drawn_, end + 1, row);
    if (!known(next) || !looks_same(next, first)) break;
    ++end;
  }
  return end;
}

bool Renderer::erase_run(int& col, int row, const Look& want, const RowDiff& diff, std::string& out) {
  if (!want.glyph->blank() || !erasable(want.style)) return false;
  const int end = run_end(col, row);
  int last = col;  // the last cell of the run the terminal shows otherwise
  for (int c = col + 1; c <= end; ++c)
    if (!looks_same(at(drawn_, c, row), at(shown_, c, row))) last = c;
  const int plain = last - col + 1;  // a blank is one byte
  std::string seq;
  int done = last;
  if (end == vis_cols() && cols_ == end && plain > 3) {
    seq = qv::seq::kEraseToLineEnd;  // to the end of the line
    done = end;
  } else if (opt_.ech) {
    if (csi_n_size(plain) >= plain) return false;
    seq = csi_n(plain, 'X');
    // When more of the row is to be painted, a move past the erased cells
    // comes on top (to another row the move costs the same from anywhere).
    bool more = false;
    const Slot* want_row = row_of(drawn_, row);
    const Slot* shown_row = row_of(shown_, row);
    // 0-based: from the cell after last.
    for (int c = diff.next(last); c < vis_cols() && !more; c = diff.next(c + 1))
      more = known(want_row[c]) && !looks_same(want_row[c], shown_row[c]);
    if (seq.size() + (more ? 4 : 0) >= static_cast<std::size_t>(plain)) return false;
  } else {
    return false;
  }
  move_to(col, row, out);
  set_style(want.style, true, out);
  out += seq;  // the cursor stays where it is
  for (int c = col; c <= done; ++c) at(shown_, c, row) = at(drawn_, c, row);
  col = done;
  return true;
}

void Renderer::repeat_run(int& col, int row, const Look& want, std::string& out) {
  // The line-drawing set is left out: what a terminal repeats there is not
  // promised.
  if (!opt_.rep || want.glyph->set == GlyphSet::Acs || (want.glyph->len > 1 && !opt_.rep_multibyte) ||
      col >= vis_cols()) {
    return;
  }
  const Slot here = at(drawn_, col, row);
  const Slot next = at(drawn_, col + 1, row);
  if ((next & ~kKnown) != (here & ~kKnown) && !looks_same(next, here)) return;
  const int end = run_end(col, row);
  int last = col;
  for (int c = col + 1; c <= end; ++c)
    if (!looks_same(at(drawn_, c, row), at(shown_, c, row))) last = c;
  const int n = last - col;
  if (n <= 0) return;
  if (csi_n_size(n) >= n * want.glyph->len) return;
  append_csi_n(out, n, 'b');
  for (int c = col + 1; c <= last; ++c) at(shown_, c, row) = at(drawn_, c, row);
  cur_col_ = last >= cols_ ? 0 : last + 1;
  col = last;
}

const Renderer::Slot* Renderer::clear_fill() const {
  // Right of or below the PC screen the terminal keeps its own colours: a
  // clear in another background must not reach there.
  const bool whole = cols_ == vis_cols() && rows_ == vis_rows();
  std::array<int, 9> count{};  // by background colour, 8 for the default
  std::array<const Slot*, 9> sample{};
  for (int row = 1; row <= vis_rows(); ++row)
    for (int col = 1; col <= vis_cols(); ++col) {
      const Slot& m = row_of(drawn_, row)[col - 1];
      if (!known(m)) return nullptr;
      const Look l = look_of(m);
      if (!l.glyph->blank() || !erasable(l.style) || (l.style.bg >= 0 && !whole)) continue;
      const auto k = static_cast<std::size_t>(l.style.bg < 0 ? 8 : l.style.bg);
      if (k >= count.size()) continue;
      if (count[k]++ == 0) sample[k] = &m;
    }
  const auto best = static_cast<std::size_t>(std::max_element(count.begin(), count.end()) - count.begin());
  return count[best] > 0 ? sample[best] : nullptr;
}

// A rough count of the bytes that turn what the terminal shows (has, or
// every cell showing fill) into the screen: glyphs, a move per row, and a
// run of one cell as one glyph and a repeat or an erase.
bool Renderer::clearing_pays(Slot fill) const {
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
        const Slot& m = row_of(drawn_, row)[col - 1];
        if (looks_same(m, fill_cell ? *fill_cell : at(shown_, col, row))) {
          end_run();
          prev = nullptr;
          continue;
        }
        any = true;
        if (prev == nullptr || (*prev & ~kKnown) != (m & ~kKnown)) {
          end_run();
          const Look l = look_of(m);
          each = static_cast<int>(l.glyph->len);
          squeeze = (opt_.rep && (each == 1 || opt_.rep_multibyte)) || (l.glyph->blank() && erasable(l.style));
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

}  // namespace qv
