// What the emulated terminal shows, cell by cell, to compare two screens:
// every cell's character and PC attribute, and the cursor's visibility. A
// blank counts by its background alone: an erased run takes only the
// background, so a blank's foreground depends on how the screen came to be
// drawn (in how many frames, with which erases), not on what it shows.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace qv::e2e {

struct Snapshot {
  int cols = 0;
  std::vector<std::string> text;  // row by row
  std::vector<int> attr;
  bool cursor_visible = true;
};

inline Snapshot snapshot(const PtySession& s) {
  Snapshot out;
  out.cols = s.cols();
  for (int r = 1; r <= s.rows(); ++r)
    for (int c = 1; c <= s.cols(); ++c) {
      const ScreenCell cell = s.cell(r, c);
      const bool blank = cell.text == " " || cell.text == "\u00a0";
      out.text.push_back(blank ? " " : cell.text);
      out.attr.push_back(blank ? cell.pc_attr() & 0xF0 : cell.pc_attr());
    }
  out.cursor_visible = s.cursor_visible();
  return out;
}

// The first differences between two snapshots, one a line; empty when they
// agree. The cell at skip is left out.
inline std::string differences(const Snapshot& got, const Snapshot& want, Position skip = {0, 0}) {
  std::ostringstream out;
  if (got.cols != want.cols || got.text.size() != want.text.size()) return "the screens differ in size\n";
  int n = 0;
  for (std::size_t i = 0; i < want.text.size(); ++i) {
    const int at = static_cast<int>(i);
    const Position p{at / want.cols + 1, at % want.cols + 1};
    if (p == skip) continue;
    if (got.text[i] == want.text[i] && got.attr[i] == want.attr[i]) continue;
    if (n++ < 6)
      out << "(" << p.row << "," << p.col << ") want '" << want.text[i] << "' attr " << want.attr[i] << ", got '"
          << got.text[i] << "' attr " << got.attr[i] << "\n";
  }
  if (n > 6) out << "... " << n << " cells differ\n";
  if (got.cursor_visible != want.cursor_visible) out << "cursor visibility differs\n";
  return out.str();
}

// What the terminal shows now against a snapshot.
inline std::string differences(const PtySession& s, const Snapshot& want, Position skip = {0, 0}) {
  return differences(snapshot(s), want, skip);
}

}  // namespace qv::e2e
