// The code pages' tables from MultiByteToWideChar against the build
// machine's iconv (tests/tools/iconv_tables.sh, run when the build is
// configured), and the glyphs the console is given from them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "term/code_page.h"
#include "term/cp437.h"
#include "support/page_in_use.h"

namespace qv {
namespace {

struct IconvPage {
  int page;
  std::array<char32_t, 128> upper;
};
const IconvPage kIconv[] = {
#include "iconv_tables.inc"
};

TEST(WinCodePage, MultiByteToWideCharAgreesWithIconv) {
  ASSERT_EQ(std::size(kIconv), kCodePages.size());
  for (const IconvPage& want : kIconv) {
    SCOPED_TRACE(want.page);
    UpperHalf got{};
    ASSERT_TRUE(system_code_page(want.page, got)) << "the system has no code page " << want.page;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(static_cast<unsigned>(got[i]), static_cast<unsigned>(want.upper[i])) << "code " << 128 + i;
    // What the console device shows for each code from it.
    const test::PageInUse use(want.page);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto code = static_cast<std::uint8_t>(128 + i);
      const char32_t shown = code >= 0xB0 && code <= 0xDF ? cp437_to_unicode(code) : want.upper[i];
      EXPECT_EQ(static_cast<unsigned>(shown_unicode(code)), static_cast<unsigned>(shown)) << "code " << 128 + i;
    }
  }
}

TEST(WinCodePage, PageTheSystemLacksFallsBackTo437) {
  EXPECT_EQ(use_code_page("866", [](int, UpperHalf&) { return false; }),
            "quorvel: code page 866 is not available on this system; showing code page 437");
  EXPECT_EQ(shown_unicode(0x80), U'\u00C7');
}

}  // namespace
}  // namespace qv
