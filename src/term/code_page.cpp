#include "term/code_page.h"


#include "term/glyphs.h"

namespace qv {

int parse_code_page(std::string_view value) {
  if (value.empty()) return 437;
  for (const int page : kCodePages) {
    if (value == std::to_string(page)) return page;
  }
  return 0;
}

UpperHalf checked_upper(const UpperHalf& converted) {
  const UpperHalf pc = cp437_upper();
  UpperHalf out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned code = 128 + static_cast<unsigned>(i);
    const char32_t u = converted[i];
    const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
    const bool not_a_character = (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF || u == 0xFFFD;
    if (code >= 0xB0 && code <= 0xDF) {
      out[i] = pc[i];
    } else if (control || not_a_character) {
      out[i] = U'?';
    } else {
      out[i] = u;
    }
  }
  return out;
}

std::string use_code_page(std::string_view value, CodePageLoader load) {
  int page = parse_code_page(value);
  std::string warning;
  if (page == 0) {
    warning = "quorvel: QUORVEL_CODEPAGE must be " + std::string(kCodePageValues) + "; showing code page 437";
    page = 437;
  }
  UpperHalf upper = cp437_upper();
  if (page != 437) {
    UpperHalf converted{};
    if (load(page, converted)) {
      upper = checked_upper(converted);
    } else {
      warning = "quorvel: code page " + std::to_string(page) +
                " is not available on this system; showing code page 437";
    }
  }
  set_code_page_glyphs(upper);
  return warning;
}

}  // namespace qv
