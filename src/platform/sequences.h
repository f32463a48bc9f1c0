// The few escape sequences the renderer builds in more than one place.
#pragma once

#include <string>

namespace qv {

inline void append_num(std::string& s, int n) {
  char digits[12];
  char* p = digits + sizeof digits;
  unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) *--p = '-';
  s.append(p, digits + sizeof digits);
}

// The bytes of a number, and of csi_n and cup below.
constexpr int num_size(int n) {
  int size = n < 0 ? 2 : 1;
  for (unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n); u >= 10; u /= 10) ++size;
  return size;
}
constexpr int csi_n_size(int n) { return 3 + (n != 1 ? num_size(n) : 0); }
constexpr int cup_size(int col, int row) {
  return 3 + (row != 1 ? num_size(row) : 0) + (col != 1 ? 1 + num_size(col) : 0);
}

// CSI n final, with n left out when it is the default 1.
inline std::string csi_n(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) append_num(s, n);
  s += final;
  return s;
}

// CUP with the parameters that are 1 left out.
inline std::string cup(int col, int row) {
  std::string s = "\x1b[";
  if (row != 1) append_num(s, row);
  if (col != 1) {
    s += ';';
    append_num(s, col);
  }
  s += 'H';
  return s;
}

}  // namespace qv
