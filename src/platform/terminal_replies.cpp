/*
 * Scans a buffer for complete CSI reports and erases each match in place, leaving all other bytes,
 * including a report cut off at the end.
 */
#include "platform/terminal_replies.h"

#include <string_view>

namespace qv {
namespace {

// Takes at most six digits, so v cannot overflow; a seventh stays at i and fails the caller's
// separator check.
bool parse_num(std::string_view s, std::size_t& i, int& v) {
  const std::size_t begin = i;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - begin < 6) v = v * 10 + (s[i++] - '0');
  return i > begin;
}

}  // namespace

void cut_reports(std::string& bytes, Reports& rep, bool want_position) {
  for (std::size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos;) {
    std::size_t i = at + 2;
    int a = 0;
    int b = 0;
    if (i < bytes.size() && bytes[i] == '?') {
      ++i;
      if (parse_num(bytes, i, a) && i < bytes.size() && bytes[i] == ';' && parse_num(bytes, ++i, b) &&
          bytes.compare(i, 2, "$y") == 0) {
        if (a == 2026) rep.sync_mode = b;
        // Since at stays put, the next find also sees a report directly behind this one.
        bytes.erase(at, i + 2 - at);
        continue;
      }
    } else if (want_position && !rep.position && parse_num(bytes, i, a) && i < bytes.size() && bytes[i] == ';' &&
               parse_num(bytes, ++i, b) && i < bytes.size() && bytes[i] == 'R') {
      // Shift+F3 can arrive as CSI 1;2R, the same shape, so later matches stay in bytes.
      rep.position = true;
      rep.row = a;
      rep.col = b;
      bytes.erase(at, i + 1 - at);
      continue;
    }
    at += 2;
  }
}

}  // namespace qv
