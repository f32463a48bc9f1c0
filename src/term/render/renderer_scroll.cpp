// Scrolling on the terminal. When whole lines of the screen moved up (a page
// scrolled by a line), a scroll region moves them on the terminal for a few
// bytes, and only what differs is painted. Whole terminal lines move, so only
// rows that match across all 80 columns count.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "term/render/renderer.h"
#include "term/sequences.h"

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
  append_cup(out, 1, bottom);
  out.append(static_cast<std::size_t>(n), '\n');
  if (region) out += "\x1b[r";
  cur_col_ = cur_row_ = 0;
  for (int row = top; row <= bottom; ++row) {
    Slot* to = row_of(shown_, row);
    if (row + n <= bottom) {
      std::copy_n(row_of(shown_, row + n), kScreenCols, to);
    } else {
      std::fill_n(to, kScreenCols, kNothing);
    }
  }
  shown_changed(top, bottom);
}

std::uint64_t Renderer::hash_row(const Slot* row) {
  // FNV-1a over two cells at a time, in four lanes that do not wait for
  // each other, folded together and mixed at the end.
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t h[4] = {1469598103934665603ULL, 1469598103934665603ULL ^ 1, 1469598103934665603ULL ^ 2,
                        1469598103934665603ULL ^ 3};
  static_assert(kScreenCols % 8 == 0);
  for (int col = 0; col < kScreenCols; col += 8) {
    std::uint64_t two[4];
    std::memcpy(two, row + col, sizeof two);
    for (int lane = 0; lane < 4; ++lane) h[lane] = (h[lane] ^ two[lane]) * kPrime;
  }
  std::uint64_t x = h[0] ^ std::rotl(h[1], 16) ^ std::rotl(h[2], 32) ^ std::rotl(h[3], 48);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 32);
}

bool Renderer::rows_equal(int want_row, int shown_row) const {
  return std::memcmp(row_of(drawn_, want_row), row_of(shown_, shown_row), sizeof(Slot) * kScreenCols) == 0;
}

void Renderer::shown_changed(int from, int to) {
  for (int row = from; row <= to; ++row) {
    shown_hash_stale_[static_cast<unsigned>(row)] = true;
    stay_known_[static_cast<unsigned>(row)] = false;
  }
}

std::uint64_t Renderer::shown_hash(int row) const {
  const auto r = static_cast<unsigned>(row);
  if (shown_hash_stale_[r]) {
    shown_hash_[r] = hash_row(row_of(shown_, row));
    shown_hash_stale_[r] = false;
  }
  return shown_hash_[r];
}

int Renderer::changed_rows() const {
  int changed = 0;
  for (int row = 1; row <= vis_rows(); ++row) changed += row_changed_[static_cast<unsigned>(row)] ? 1 : 0;
  return changed;
}

// How far up the screen's rows moved: the distance at which most rows of
// the screen match rows of the terminal that far below them (and not the
// terminal's row where they are), when that is at least 3. Rows compare by
// their hashes, kept from frame to frame, and a match is then made sure of.
int Renderer::scroll_distance(RowSet& equal_below) const {
  equal_below = 0;
  const int vr = vis_rows();
  if (changed_rows() < 3 || vis_cols() != kScreenCols) return 0;
  std::array<std::uint64_t, kScreenRows + 1> hs{};
  for (int row = 1; row <= vr; ++row) hs[static_cast<unsigned>(row)] = shown_hash(row);
  // matches[k]: the rows that are k rows higher on the screen than on the
  // terminal, and which rows they are.
  std::array<int, kScreenRows + 1> matches{};
  std::array<RowSet, kScreenRows + 1> matching{};
  for (int row = 1; row < vr; ++row) {
    const std::uint64_t h = drawn_hash_[static_cast<unsigned>(row)];
    if (h == hs[static_cast<unsigned>(row)] && rows_equal(row, row)) continue;  // it has not moved
    for (int below = row + 1; below <= vr; ++below)
      if (hs[static_cast<unsigned>(below)] == h && rows_equal(row, below)) {
        ++matches[static_cast<unsigned>(below - row)];
        matching[static_cast<unsigned>(below - row)] |= RowSet{1} << row;
      }
  }
  int best_matches = 2;
  int best = 0;
  for (int k = 1; k < vr; ++k) {
    if (matches[static_cast<unsigned>(k)] > best_matches) {
      best_matches = matches[static_cast<unsigned>(k)];
      best = k;
    }
  }
  equal_below = matching[static_cast<unsigned>(best)];
  return best;
}

// An estimate of the bytes that turn terminal row shown_row into screen row
// want_row: the glyphs of the cells that differ plus a move per run of them.
// shown_row 0 is a row scrolled in, which shows nothing known.
int Renderer::repaint_cost(int want_row, int shown_row, bool known_only) const {
  const Slot* want = row_of(drawn_, want_row);
  if (shown_row == 0) {
    int bytes = 0;
    for (int col = 0; col < kScreenCols; ++col) bytes += glyph_len(want[col]);
    return RepaintCost::fresh_row(bytes);
  }
  // Only a row against another is remembered: a row that changed where it
  // is seldom changes back.
  const bool remember = want_row != shown_row;
  const RowPair pair{drawn_hash_[static_cast<unsigned>(want_row)], remember ? shown_hash(shown_row) : 0};
  // Rows of different hashes differ: only rows of the same one are compared.
  if ((!remember || pair.want == pair.has) && rows_equal(want_row, shown_row)) return 0;
  // The hash's high bits, mixed: its low bits follow only the low bits of the cells.
  const auto slot = static_cast<std::size_t>((pair.want * 0x9E3779B97F4A7C15ULL ^ pair.has * 0xC2B2AE3D27D4EB4FULL) >> 57);
  if (remember) {
    if (const int* bytes = cost_memo_.find(slot, pair)) return *bytes;
    // The pair this row was costed in last: rows that stay where they are
    // meet the same rows below them frame after frame, whatever else comes
    // and goes in the table.
    if (const int* bytes = row_cost_memo_.find(static_cast<unsigned>(want_row), pair)) {
      cost_memo_.put(slot, pair, *bytes);
      return *bytes;
    }
  }
  if (known_only) return -1;
  const Slot* has = row_of(shown_, shown_row);
  const RowDiff diff(want, has);
  RepaintCost cost;
  for (int col = diff.next(0); col < kScreenCols; col = diff.next(col + 1))
    cost.cell(col, glyph_len(want[col]), looks_same(want[col], has[col]));
  if (remember) {
    cost_memo_.put(slot, pair, cost.bytes());
    row_cost_memo_.put(static_cast<unsigned>(want_row), pair, cost.bytes());
  }
  return cost.bytes();
}

// Which rows to move up, and by how much, when that saves bytes.
Renderer::ScrollPlan Renderer::plan_scroll() const {
  RowSet equal_below = 0;  // rows the same as the terminal's row k below
  const int k = scroll_distance(equal_below);
  if (k == 0) return ScrollPlan{};
  const int vr = vis_rows();
  // Prefix sums of what rows cost: painted where they are, painted over the
  // row k below, painted on a scrolled-in row; and of the rows with cells
  // the program never wrote.
  std::array<int, kScreenRows + 2> stay{};
  std::array<int, kScreenRows + 2> fresh{};
  std::array<int, kScreenRows + 2> unknown{};
  // Of each row, over the row k below, when known without walking cells
  // (-1 when not); as 0 these give more than any saving can be.
  std::array<int, kScreenRows + 2> over_below{};
  bool all_known = true;
  for (int row = 1; row <= vr; ++row) {
    const auto r = static_cast<unsigned>(row);
    unknown[r] = unknown[r - 1] + (drawn_known_[r] ? 0 : 1);
    stay[r] = stay[r - 1] + (stay_known_[r] ? stay_cost_[r] : repaint_cost(row, row));
    fresh[r] = fresh[r - 1] + drawn_fresh_cost_[r];
    if (row + k > vr) {
      over_below[r] = 0;
    } else {
      over_below[r] = (equal_below >> row & 1) != 0 ? 0 : repaint_cost(row, row + k, true);
    }
    all_known = all_known && over_below[r] >= 0;
  }
  const ScrollPlan bound = best_scroll(k, stay, fresh, unknown, over_below);
  if (bound.lines == 0 || all_known) return bound;
  for (int row = 1; row + k <= vr; ++row) {
    const auto r = static_cast<unsigned>(row);
    if (over_below[r] < 0) over_below[r] = repaint_cost(row, row + k);
  }
  return best_scroll(k, stay, fresh, unknown, over_below);
}

Renderer::ScrollPlan Renderer::best_scroll(int k, const Sums& stay, const Sums& fresh, const Sums& unknown,
                                           const Sums& over_below) const {
  const int vr = vis_rows();
  // The saving of moving rows top..bottom is what painting them where they
  // are costs less what painting them after the move costs, less the
  // sequences: rows top..bottom-k are painted over the row k below, the
  // last k on lines scrolled in. As prefix sums that is a part that follows
  // bottom less a part that follows top, so for each bottom the best top is
  // the one with the least of the second part: one pass over the bottoms,
  // keeping that least over the tops still open. Of equal savings the first
  // in the order of top, then bottom, is taken.
  // Region, move, line feeds, region reset and the move after it.
  const int overhead = 24 + k + (cols_ > kScreenCols ? 4 : 0);
  ScrollPlan plan;
  int best_saving = 0;
  int moved_before = 0;  // what the rows above the top entering cost over the rows k below
  int least_top = 0;     // the open top with the least part, 0 while none is open
  int least = 0;
  for (int bottom = 1; bottom <= vr; ++bottom) {
    const int top = bottom - k;
    const auto b = static_cast<unsigned>(bottom);
    // A row with cells never written never moves: no top above it stays open.
    if (unknown[b] != unknown[b - 1]) least_top = 0;
    if (top < 1) continue;
    const auto t = static_cast<unsigned>(top);
    // The top entering opens when no such row lies between it and bottom.
    if (unknown[b] == unknown[t - 1]) {
      const int part = stay[t - 1] - moved_before + overhead;
      if (least_top == 0 || part < least) {
        least = part;
        least_top = top;
      }
    }
    moved_before += std::max(over_below[t], 0);  // now rows 1..bottom-k
    if (least_top == 0) continue;
    const int saving = stay[b] - moved_before - fresh[b] + fresh[t] - least;
    if (saving > best_saving || (saving == best_saving && plan.lines > 0 && least_top < plan.top)) {
      best_saving = saving;
      plan = ScrollPlan{k, least_top, bottom};
    }
  }
  return plan;
}

}  // namespace qv
