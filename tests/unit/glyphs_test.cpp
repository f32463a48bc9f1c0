#include "term/glyphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/code_page.h"
#include "term/cp437.h"
#include "support/page_in_use.h"

namespace qv {
namespace {

// Turns one UTF-8 sequence back into its code point, taking the length from the lead byte. The
// text must hold at least that many bytes, since nothing here checks for an empty, short or
// malformed sequence. Example: E2 98 BA gives n = 3 and starts with 2; adding 0x18 makes 0x98, and
// adding 0x3A makes 0x263A.
char32_t decode_utf8(std::string_view s) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return c0;
  const int n = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
  char32_t u = c0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (int i = 1; i < n; ++i) u = (u << 6) | (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) & 0x3F);
  return u;
}

TEST(Glyphs, Utf8IsThePcGlyphForEveryCode) {
  for (int code = 0; code < 256; ++code) {
    const Glyph& g = glyph_for(static_cast<std::uint8_t>(code), Encoding::Utf8);
    // Codes 0 and 255 are both shown as a plain space, so they are kept out of the code page
    // lookup.
    const char32_t want = (code == 0 || code == 255) ? U' ' : cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(decode_utf8(g.text()), want) << code;
    // Four bytes is the longest UTF-8 sequence. The bytes are compared as well as the code point
    // because decode_utf8 would also accept an overlong form.
    std::string again(4, '\0');
    std::uint8_t len = 0;
    append_utf8(want, again.data(), len);
    EXPECT_EQ(g.text(), again.substr(0, len)) << code;
    EXPECT_EQ(g.set, GlyphSet::Any);
    EXPECT_FALSE(g.invert);
  }
  EXPECT_EQ(glyph_for(1, Encoding::Utf8).text(), "\u263A");
  EXPECT_EQ(glyph_for(127, Encoding::Utf8).text(), "\u2302");
  EXPECT_EQ(glyph_for(201, Encoding::Utf8).text(), "\u2554");
}

// Without the line-drawing set (a terminal whose entry has no acsc), frames
// and shades are ASCII too, and nothing asks for the other set.
TEST(Glyphs, AsciiWithoutLineDrawing) {
  const std::vector<std::pair<int, const char*>> frames = {{201, "+"}, {205, "-"}, {186, "|"}, {196, "-"},
                                                           {179, "|"}, {177, ":"}, {176, "."}};
  for (const auto& [code, want] : frames) {
    // The last argument says whether the line-drawing set is available. The next check leaves it
    // out and expects Acs for the same codes, so the default is that the set is there.
    EXPECT_EQ(glyph_for(static_cast<std::uint8_t>(code), Encoding::Ascii, false, false).text(), want) << code;
    EXPECT_EQ(glyph_for(static_cast<std::uint8_t>(code), Encoding::Ascii).set, GlyphSet::Acs) << code;
  }
  for (int code = 0; code < 256; ++code)
    EXPECT_NE(glyph_for(static_cast<std::uint8_t>(code), Encoding::Ascii, false, false).set, GlyphSet::Acs) << code;
}

// Whatever a file holds, no encoding lets a control character through, in
// any code page.
TEST(Glyphs, NoControlCharacterInAnyEncoding) {
  for (const int page : kCodePages) {
    SCOPED_TRACE(page);
    const test::PageInUse use(page);
    for (Encoding e : {Encoding::Utf8, Encoding::Cp437, Encoding::Ascii}) {
      for (int code = 0; code < 256; ++code) {
        const Glyph& g = glyph_for(static_cast<std::uint8_t>(code), e);
        ASSERT_GE(g.len, 1);
        for (char ch : g.text()) {
          const auto b = static_cast<unsigned char>(ch);
          EXPECT_FALSE(b < 0x20 || b == 0x7F) << "encoding " << int(e) << " code " << code;
          if (e == Encoding::Ascii) {
            EXPECT_FALSE(b >= 0x80 && b < 0xA0) << code;
          }
        }
        if (e == Encoding::Utf8) {
          const char32_t u = decode_utf8(g.text());
          EXPECT_FALSE(u >= 0x80 && u < 0xA0) << code;
        }
      }
    }
  }
}

// 0x80-0x9F go raw only to a terminal that shows them as letters; elsewhere
// they would be C1 controls (0x9B is CSI), so they get look-alikes. Every
// code page's bytes go out the same way: the terminal's font decides.
TEST(Glyphs, Cp437SendsTheCodePageItself) {
  for (const int page : kCodePages) {
    SCOPED_TRACE(page);
    const test::PageInUse use(page);
    for (bool c1_glyphs : {false, true}) {
      for (int code = 0; code < 256; ++code) {
        const Glyph& g = glyph_for(static_cast<std::uint8_t>(code), Encoding::Cp437, c1_glyphs);
        ASSERT_EQ(g.len, 1);
        const auto b = static_cast<unsigned char>(g.bytes[0]);
        const bool c1 = code >= 0x80 && code < 0xA0;
        if ((code >= 32 && code <= 126) || (code >= 128 && code <= 254 && (c1_glyphs || !c1))) {
          EXPECT_EQ(b, code);
        } else if (code == 0 || code == 255) {
          EXPECT_EQ(b, ' ');
        } else {
          EXPECT_NE(b, code) << "control-range code " << code << " sent raw";
          EXPECT_NE(b, ' ') << "control-range glyph " << code << " has a stand-in";
          EXPECT_FALSE(b >= 0x80 && b < 0xA0) << code;
        }
      }
    }
  }
  EXPECT_EQ(glyph_for(128, Encoding::Cp437).text(), "C");  // Ç
  EXPECT_EQ(glyph_for(0x9B, Encoding::Cp437).text(), "c");  // ¢, not CSI
}

TEST(Glyphs, AsciiUsesTheLineDrawingSetForFramesAndShades) {
  struct Case {
    std::uint8_t code;
    char acs;
  };
  // Every frame style of the window kit, single and double alike.
  const std::vector<Case> cases = {
      {218, 'l'}, {191, 'k'}, {192, 'm'}, {217, 'j'}, {179, 'x'}, {196, 'q'},  // single
      {201, 'l'}, {187, 'k'}, {200, 'm'}, {188, 'j'}, {186, 'x'}, {205, 'q'},  // double
      {213, 'l'}, {184, 'k'}, {212, 'm'}, {190, 'j'},                          // double horizontal
      {214, 'l'}, {183, 'k'}, {211, 'm'}, {189, 'j'},                          // double vertical
      {195, 't'}, {204, 't'}, {180, 'u'}, {185, 'u'}, {193, 'v'}, {202, 'v'},
      {194, 'w'}, {203, 'w'}, {197, 'n'}, {206, 'n'}, {216, 'n'}, {215, 'n'},
      {176, 'a'}, {177, 'a'}, {178, 'a'}, {248, 'f'}, {241, 'g'},
  };
  // The letters name pieces of the terminal's alternate character set, which has single lines
  // only. Single and double frames therefore share them: 218 and 201 both become 'l', the upper
  // left corner.
  for (const auto& c : cases) {
    const Glyph& g = glyph_for(c.code, Encoding::Ascii);
    EXPECT_EQ(g.text(), std::string(1, c.acs)) << int(c.code);
    EXPECT_EQ(g.set, GlyphSet::Acs) << int(c.code);
  }
  // The full block is a space in reverse video. Its text equals that of an ordinary space, so only
  // invert tells the two apart.
  const Glyph& block = glyph_for(219, Encoding::Ascii);
  EXPECT_TRUE(block.invert);
  EXPECT_EQ(block.text(), " ");
  EXPECT_FALSE(block.blank()) << "a reverse blank shows its foreground";
}

TEST(Glyphs, AsciiStandInsForTheRest) {
  struct Case {
    std::uint8_t code;
    char want;
    GlyphSet set;
  };
  const std::vector<Case> cases = {
      // Nothing but its own glyphs is sent inside the line-drawing set, not even a blank.
      {'A', 'A', GlyphSet::Ascii},  {'z', 'z', GlyphSet::Ascii},  {'_', '_', GlyphSet::Ascii},
      {'+', '+', GlyphSet::Ascii},  {'0', '0', GlyphSet::Ascii},  {' ', ' ', GlyphSet::Ascii},
      {130, 'e', GlyphSet::Ascii},  {142, 'A', GlyphSet::Ascii},  {154, 'U', GlyphSet::Ascii},
      {164, 'n', GlyphSet::Ascii},  {128, 'C', GlyphSet::Ascii},  {254, '#', GlyphSet::Ascii},
      {0, ' ', GlyphSet::Ascii},    {255, ' ', GlyphSet::Ascii},  {16, '>', GlyphSet::Ascii},
      {24, '^', GlyphSet::Ascii},   {25, 'v', GlyphSet::Ascii},   {127, '^', GlyphSet::Ascii},
  };
  for (const auto& c : cases) {
    const Glyph& g = glyph_for(c.code, Encoding::Ascii);
    EXPECT_EQ(g.text(), std::string(1, c.want)) << int(c.code);
    EXPECT_EQ(g.set, c.set) << int(c.code);
  }
}

}  // namespace
}  // namespace qv
