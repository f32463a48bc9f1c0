// A code page's table from the C library's converter (iconv), or, in a
// fully static program, the table the build machine's iconv gave.
#if !defined(QV_BUILTIN_CODE_PAGES)
#include <iconv.h>
#endif

#include <algorithm>
#include <cstddef>
#include <string>

#include "term/code_page.h"

namespace qv {

#if defined(QV_BUILTIN_CODE_PAGES)

namespace {

// A static program cannot load the converters of the system it runs on:
// they are built for that system's C library, not the one linked in.
struct BuiltInPage {
  int page;
  char32_t upper[128];
};
constexpr BuiltInPage kBuiltIn[] = {
#include "os/posix/code_pages.inc"  // made by tools/iconv_tables.sh in the build folder
};

}  // namespace

bool system_code_page(int page, UpperHalf& upper) {
  for (const BuiltInPage& p : kBuiltIn) {
    if (p.page != page) continue;
    std::copy(std::begin(p.upper), std::end(p.upper), upper.begin());
    return true;
  }
  return false;
}

#else

bool system_code_page(int page, UpperHalf& upper) {
  const std::string name = "CP" + std::to_string(page);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // One code at a time, so that a code the converter refuses leaves 0 and
  // the others stand.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char in = static_cast<char>(128 + i);
    unsigned char out[8] = {};
    char* in_p = &in;
    std::size_t in_left = 1;
    char* out_p = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    upper[i] = done != static_cast<std::size_t>(-1) && sizeof out - out_left == 4
                   ? static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24)
                   : 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  iconv_close(cd);
  return true;
}

#endif

}  // namespace qv
