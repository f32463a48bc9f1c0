// A code page's table from the system's converter (MultiByteToWideChar).
#include <windows.h>

#include <cstddef>

#include "term/code_page.h"

namespace qv {

bool system_code_page(int page, UpperHalf& upper) {
  const auto cp = static_cast<UINT>(page);
  if (!IsValidCodePage(cp)) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const char in = static_cast<char>(128 + i);
    WCHAR out[2] = {};
    // One code at a time; a code the page does not define gives 0.
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
    upper[i] = n == 1 ? static_cast<char32_t>(out[0]) : 0;
  }
  return true;
}

}  // namespace qv
