// Every escape sequence the terminal layer sends, named once; the ones with
// parameters are built by the functions below.
#pragma once

#include <string>
#include <string_view>

namespace qv {
namespace seq {

inline constexpr std::string_view kCsi = "\x1b[";
inline constexpr std::string_view kDecPrivate = "\x1b[?";

// Queries.
inline constexpr std::string_view kPositionQuery = "\x1b[6n";    // CPR: answered CSI row ; col R
inline constexpr std::string_view kSecondaryDa = "\x1b[>c";      // answered CSI > id ; version ; x c
inline constexpr std::string_view kVersionQuery = "\x1b[>q";     // XTVERSION: answered DCS > | text ST
inline constexpr std::string_view kRepeatLast = "\x1b[b";        // REP once
// What ends a device control string in an answer (ST).
inline constexpr std::string_view kStringTerminator = "\x1b\\";

// The cursor.
inline constexpr std::string_view kSaveCursor = "\x1b" "7";     // DECSC
inline constexpr std::string_view kRestoreCursor = "\x1b" "8";  // DECRC
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kCursorStyleDefault = "\x1b[0 q";  // DECSCUSR 0

// Erasing.
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kEraseToLineEnd = "\x1b[K";

// Attributes, character sets, the scroll region.
inline constexpr std::string_view kSgrReset = "\x1b[0m";
inline constexpr std::string_view kG0Ascii = "\x1b(B";
inline constexpr std::string_view kG0LineDrawing = "\x1b(0";
inline constexpr std::string_view kScrollRegionReset = "\x1b[r";

// DEC private modes.
inline constexpr int kAutowrapMode = 7;
inline constexpr int kCursorVisibleMode = 25;
inline constexpr int kMetaEscapeMode = 1036;
inline constexpr int kSynchronizedMode = 2026;

// DECSET, DECRST of one mode.
inline void append_dec_mode(std::string& s, int mode, bool set) {
  s += kDecPrivate;
  s += std::to_string(mode);
  s += set ? 'h' : 'l';
}
inline std::string dec_set(int mode) {
  std::string s;
  append_dec_mode(s, mode, true);
  return s;
}
inline std::string dec_reset(int mode) {
  std::string s;
  append_dec_mode(s, mode, false);
  return s;
}
// DECRQM: answered CSI ? mode ; value $ y.
inline std::string mode_query(int mode) { return std::string(kDecPrivate) + std::to_string(mode) + "$p"; }
// XTSAVE and XTRESTORE of a list of modes ("7;25").
inline std::string modes_save(std::string_view list) { return std::string(kDecPrivate) + std::string(list) + 's'; }
inline std::string modes_restore(std::string_view list) { return std::string(kDecPrivate) + std::string(list) + 'r'; }

}  // namespace seq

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
inline void append_csi(std::string& s) {
  s += '\x1b';
  s += '[';
}
inline void append_csi_n(std::string& s, int n, char final) {
  append_csi(s);
  if (n != 1) append_num(s, n);
  s += final;
}
inline std::string csi_n(int n, char final) {
  std::string s;
  append_csi_n(s, n, final);
  return s;
}

// CUP with the parameters that are 1 left out.
inline void append_cup(std::string& s, int col, int row) {
  append_csi(s);
  if (row != 1) append_num(s, row);
  if (col != 1) {
    s += ';';
    append_num(s, col);
  }
  s += 'H';
}
inline std::string cup(int col, int row) {
  std::string s;
  append_cup(s, col, row);
  return s;
}

}  // namespace qv
