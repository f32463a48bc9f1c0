// Reading the in-memory screen back: a row's characters and attributes, and
// where two screens differ, for exact checks and readable failures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/console.h"

namespace qv::test {

// The text of one screen row, columns from..to, as CP437 bytes.
inline std::string text_of(const ScreenBuffer& s, int row, int from = 1, int to = kScreenCols) {
  std::string t;
  for (int c = from; c <= to; ++c) t.push_back(static_cast<char>(s.at(c, row).ch));
  return t;
}
inline std::string row_text(const Console& con, int row, int from = 1, int to = kScreenCols) {
  return text_of(con.screen(), row, from, to);
}

// The attribute of every cell of a row range, as one byte per cell.
inline std::vector<std::uint8_t> row_attrs(const Console& con, int row, int from = 1, int to = kScreenCols) {
  std::vector<std::uint8_t> v;
  for (int c = from; c <= to; ++c) v.push_back(con.screen().at(c, row).attr);
  return v;
}

// The attribute shared by every cell of the range, or -1 when they differ.
inline int attr_of(const ScreenBuffer& s, int row, int from, int to) {
  const int a = s.at(from, row).attr;
  for (int c = from; c <= to; ++c)
    if (s.at(c, row).attr != a) return -1;
  return a;
}

// Positions where two screens differ, "col,row" each, for readable failures.
inline std::string screen_diff(const ScreenBuffer& a, const ScreenBuffer& b, int limit = 10) {
  std::string out;
  int n = 0;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& x = a.at(c, r);
      const Cell& y = b.at(c, r);
      if (x.ch == y.ch && x.attr == y.attr) continue;
      if (n++ < limit) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " (%d,%d):%u/%02X vs %u/%02X", c, r, x.ch, x.attr, y.ch, y.attr);
        out += buf;
      }
    }
  return out;
}

}  // namespace qv::test
