// Scrolling on the terminal. When whole lines of the screen moved up (a page
// scrolled by a line), a scroll region moves them on the terminal for a few
// bytes, and only what differs is painted. Whole terminal lines move, so only
// rows that match across all 80 columns count.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/renderer.h"
#include "platform/sequences.h"

namespace qv {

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

}  // namespace qv
