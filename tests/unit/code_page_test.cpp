// The code pages of file text (QUORVEL_CODEPAGE): the tables the system's
// converter gives against the iconv command's, the frames kept, the
// look-alikes of the ASCII encoding, and the wrong or missing page.
#include "term/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "term/cp437.h"
#include "term/glyphs.h"
#include "support/iconv_table.h"
#include "support/page_in_use.h"

namespace qv {
namespace {

using test::PageInUse;

std::string utf8(char32_t u) {
  std::string s;
  append_utf8(s, u);
  return s;
}

// Every page's 256 codes as the program shows them, against iconv over all
// 256 bytes: its letters and signs from 0x80 on, 437's glyphs below 0x20 and
// at 0x7F, and 437's frames, shades and blocks, which the converter agrees on.
TEST(CodePage, EveryPageShowsWhatIconvSays) {
  for (const int page : kCodePages) {
    SCOPED_TRACE(page);
    const std::optional<test::PageChars> want = test::iconv_table(page);
    if (!want) GTEST_SKIP() << "the iconv command does not convert CP" << page;
    UpperHalf converted{};
    ASSERT_TRUE(system_code_page(page, converted));
    const PageInUse use(page);
    for (int b = 0; b < 256; ++b) {
      const auto code = static_cast<std::uint8_t>(b);
      if (b >= 0x80) {
        EXPECT_EQ(converted[b - 0x80U], (*want)[code]) << b;
      }
      if (b >= 0xB0 && b <= 0xDF) {
        EXPECT_EQ((*want)[code], cp437_to_unicode(code)) << "a frame moved at " << b;
      }
      const char32_t shown = shown_unicode(code);
      EXPECT_EQ(shown, b < 0x80 ? cp437_to_unicode(code) : (*want)[code]) << b;
      if (b != 0 && b != 255) {
        EXPECT_EQ(glyph_for(code, Encoding::Utf8).text(), utf8(shown)) << b;
      }
    }
  }
}

// One letter of each page in the three encodings, and its frames as 437's.
TEST(CodePage, EachPageShowsItsLettersAndKeepsTheFrames) {
  struct Case {
    int page;
    std::uint8_t code;
    std::string_view glyph;  // UTF-8
    std::string_view plain;  // the ASCII encoding, and the raw encoding's C1 stand-in
  } cases[] = {
      {437, 0x80, "Ç", "C"}, {737, 0x80, "Α", "A"},  {737, 0x87, "Θ", "O"}, {737, 0xE0, "ω", "o"},
      {860, 0x84, "ã", "a"}, {860, 0x8E, "Ã", "A"},  {861, 0x8B, "Ð", "D"}, {861, 0x95, "þ", "p"},
      {862, 0x80, "א", "a"}, {862, 0x9A, "ת", "t"},  {863, 0x84, "Â", "A"}, {863, 0x8D, "‗", "_"},
      {865, 0x9B, "ø", "o"}, {865, 0xAF, "¤", "o"},  {866, 0x8A, "К", "K"}, {866, 0x9F, "Я", "A"},
      {866, 0xEC, "ь", "'"}, {866, 0xF0, "Ё", "E"},  {866, 0xFC, "№", "N"},
  };
  // The frames, shades and blocks, and the closing screen's bullet (0xFE),
  // the program's own glyphs from 0x80 on.
  const auto frames = [] {
    std::string s;
    for (int b = 0xB0; b <= 0xFE; b = b == 0xDF ? 0xFE : b + 1)
      for (Encoding e : {Encoding::Utf8, Encoding::Cp437, Encoding::Ascii})
        s += glyph_for(static_cast<std::uint8_t>(b), e).text();
    return s;
  };
  const std::string frames_437 = frames();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " code " + std::to_string(c.code));
    const PageInUse use(c.page);
    EXPECT_EQ(glyph_for(c.code, Encoding::Utf8).text(), c.glyph);
    EXPECT_EQ(glyph_for(c.code, Encoding::Ascii, false, false).text(), c.plain);
    const std::string raw(1, static_cast<char>(c.code));
    const bool c1 = c.code < 0xA0;
    EXPECT_EQ(glyph_for(c.code, Encoding::Cp437, true).text(), raw);
    EXPECT_EQ(glyph_for(c.code, Encoding::Cp437, false).text(), c1 ? std::string(c.plain) : raw);
    EXPECT_EQ(frames(), frames_437);
  }
}

// A sign that 437 shows elsewhere keeps its line-drawing character; a
// letter in the place of one of 437's signs does not take it.
TEST(CodePage, LineDrawingCharactersFollowTheCharacter) {
  const PageInUse use(866);
  EXPECT_EQ(glyph_for(0xF8, Encoding::Ascii).text(), "f");  // °, as in 437
  EXPECT_EQ(glyph_for(0xF8, Encoding::Ascii).set, GlyphSet::Acs);
  EXPECT_EQ(glyph_for(0xF1, Encoding::Ascii).text(), "e");  // ё where 437 has ± (ACS g)
  EXPECT_EQ(glyph_for(0xF1, Encoding::Ascii).set, GlyphSet::Ascii);
  EXPECT_EQ(glyph_for(0xE3, Encoding::Ascii).text(), "u");  // у where 437 has π (ACS {)
}

TEST(CodePage, LookalikesByUnicodeCharacter) {
  struct Case {
    char32_t u;
    char want;
  } cases[] = {
      {U'Ж', 'Z'}, {U'щ', 's'}, {U'ы', 'y'}, {U'Ъ', '\''}, {U'ї', 'i'}, {U'Ў', 'U'}, {U'Ω', 'O'},
      {U'ς', 's'}, {U'ώ', 'o'}, {U'Ϊ', 'I'}, {U'ש', 's'}, {U'Õ', 'O'}, {U'ý', 'y'}, {U'¸', ','},
      {U'№', 'N'}, {U'\u4E00', 0},  {U'A', 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_lookalike(c.u), c.want) << static_cast<unsigned>(c.u);
  // Every page's every code is plain printable ASCII in the ASCII encoding.
  for (const int page : kCodePages) {
    const PageInUse use(page);
    for (int b = 0; b < 256; ++b)
      for (const bool line_drawing : {false, true}) {
        const Glyph& g = glyph_for(static_cast<std::uint8_t>(b), Encoding::Ascii, false, line_drawing);
        ASSERT_EQ(g.len, 1);
        EXPECT_TRUE(g.bytes[0] >= 0x20 && g.bytes[0] < 0x7F) << page << " " << b;
      }
  }
}

// Without the variable, or with 437, nothing changes and nothing is said.
// A value that is not a page on offer, or a page the system lacks, is said
// in one line and 437 is used.
TEST(CodePage, WrongOrMissingPageFallsBackTo437) {
  const std::string today = glyph_for(0x80, Encoding::Utf8).text().data();
  for (const char* value : {"", "437"}) EXPECT_EQ(use_code_page(value), "");
  for (const char* value : {"850", "852", "cp866", " 866", "0866", "x"}) {
    SCOPED_TRACE(value);
    const std::string said = use_code_page(value);
    EXPECT_NE(said.find("QUORVEL_CODEPAGE"), std::string::npos) << said;
    EXPECT_NE(said.find(kCodePageValues), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos);
    EXPECT_EQ(shown_unicode(0x80), U'Ç');
  }
  const auto missing = [](int, UpperHalf&) { return false; };
  const std::string said = use_code_page("866", missing);
  EXPECT_EQ(said, "quorvel: code page 866 is not available on this system; showing code page 437");
  EXPECT_EQ(shown_unicode(0x80), U'Ç');
  EXPECT_EQ(glyph_for(0x80, Encoding::Utf8).text(), "Ç");
}

// What the converter says is shown only where it is safe: 437's frames
// whatever it gives there, '?' for a code it could not convert or turned
// into a control character.
TEST(CodePage, ConverterResultIsChecked) {
  const auto odd = [](int, UpperHalf& u) {
    u.fill(U'ж');
    u[0xC4 - 0x80] = U'x';    // a frame piece changed
    u[0x81 - 0x80] = 0;       // not converted
    u[0x82 - 0x80] = 0x9B;    // C1 CSI
    u[0x83 - 0x80] = 0x1B;    // ESC
    u[0x84 - 0x80] = 0xD800;  // half a surrogate pair
    return true;
  };
  EXPECT_EQ(use_code_page("866", odd), "");
  EXPECT_EQ(shown_unicode(0x80), U'ж');
  EXPECT_EQ(shown_unicode(0xC4), U'─');
  EXPECT_EQ(shown_unicode(0xB0), U'░');
  for (const int code : {0x81, 0x82, 0x83, 0x84}) EXPECT_EQ(shown_unicode(static_cast<std::uint8_t>(code)), U'?') << code;
  EXPECT_EQ(glyph_for(0x82, Encoding::Utf8).text(), "?");
  use_code_page("");
  EXPECT_EQ(shown_unicode(0x80), U'Ç');
}

}  // namespace
}  // namespace qv
