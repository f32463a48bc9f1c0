#include "term/glyphs.h"

#include <array>
#include <string_view>

#include "term/cp437.h"

namespace qv {
namespace {

// A plain ASCII character that resembles each code's glyph. Used for the
// control-range glyphs where raw bytes go out, and for everything the
// line-drawing set cannot show where only ASCII is available.
constexpr std::array<char, 256> make_plain() {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = ' ';
  for (int i = 32; i < 127; ++i) t[i] = static_cast<char>(i);
  constexpr const char* low = " oo*****#o#*****><|!PS-|^v><L-^v";  // 0..31
  for (int i = 1; i < 32; ++i) t[i] = low[i];
  t[127] = '^';
  // 128..175: accented letters to their base letter, symbols to a look-alike.
  constexpr const char* high = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>";
  for (int i = 0; i < 48; ++i) t[128 + i] = high[i];
  // 176..223: shades, frames and blocks.
  t[176] = '.';
  t[177] = ':';
  t[178] = '#';
  for (int i = 179; i <= 218; ++i) t[i] = '+';
  for (int i : {179, 186}) t[i] = '|';
  for (int i : {196, 205}) t[i] = '-';
  for (int i = 219; i <= 223; ++i) t[i] = '#';
  // 224..254: Greek letters and mathematical signs.
  constexpr const char* greek = "aBGnSsutOOOd8oen=+><||/~o..vn2#";
  for (int i = 0; i < 31; ++i) t[224 + i] = greek[i];
  t[255] = ' ';
  return t;
}

constexpr std::array<char, 256> kPlain = make_plain();

// ASCII look-alikes of the letters and signs of the other code pages, by
// Unicode character: each string gives the characters from `first` on.
// Cyrillic and Hebrew letters get the Latin letter of their sound (the soft
// and hard signs an apostrophe), Greek letters theirs; '?' fills the gaps.
struct LookalikeRun {
  char32_t first;
  std::string_view chars;
};
constexpr LookalikeRun kLookalikes[] = {
    {0x00A0, " !cLoY|S\"ca<--r-o+23'uP.,1o>///?"},          // Latin-1 signs
    {0x00C0, "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPs"},             // Latin-1 capitals
    {0x00E0, "aaaaaaaceeeeiiiidnooooo/ouuuuypy"},             // Latin-1 small letters
    {0x0386, "A.EHI?O?YOiABGDEZHOIKLMNXOPR?STYFXYOIYaehiyabgdezhoiklmnxoprsstyfxyoiyoyo"},  // Greek
    {0x0400, "EEDGESIIJLNCKIUDABVGDEZZIJKLMNOPRSTUFHCCSS'Y'EUA"},  // Cyrillic capitals
    {0x0430, "abvgdezzijklmnoprstufhccss'y'euaeedgesiijlnckiud"},  // Cyrillic small letters
    {0x05D0, "abgdhvzhtykklmmnnsefpccqrst"},                  // Hebrew
    {0x2017, "_"},                                            // double low line
    {0x2116, "N"},                                            // numero sign
};

// The tables of the code page in use: each code's Unicode character, its
// plain look-alike and its line-drawing character (0 when none).
struct PageTables {
  std::array<char32_t, 256> unicode{};
  std::array<char, 256> plain{};
  std::array<char, 256> acs{};
};

// The VT100 line-drawing character for a code, or 0 when that set has none.
// Double and mixed frames take the single-line piece of the same shape.
constexpr std::array<char, 256> make_acs() {
  std::array<char, 256> t{};
  auto put = [&t](std::initializer_list<int> codes, char c) {
    for (int code : codes) t[static_cast<std::size_t>(code)] = c;
  };
  put({179, 186}, 'x');                     // vertical
  put({196, 205}, 'q');                     // horizontal
  put({218, 201, 213, 214}, 'l');           // top left
  put({191, 187, 184, 183}, 'k');           // top right
  put({192, 200, 212, 211}, 'm');           // bottom left
  put({217, 188, 190, 189}, 'j');           // bottom right
  put({195, 204, 198, 199}, 't');           // tee pointing right
  put({180, 185, 181, 182}, 'u');           // tee pointing left
  put({193, 202, 207, 208}, 'v');           // tee pointing up
  put({194, 203, 209, 210}, 'w');           // tee pointing down
  put({197, 206, 215, 216}, 'n');           // cross
  put({176, 177, 178, 220, 221, 222, 223}, 'a');  // shades and half blocks
  put({4}, '`');                            // diamond
  put({7, 249, 250}, '~');                  // bullet, centred dots
  put({156}, '}');                          // pound sign
  put({227}, '{');                          // pi
  put({241}, 'g');                          // plus-minus
  put({242}, 'z');                          // greater or equal
  put({243}, 'y');                          // less or equal
  put({248}, 'f');                          // degree
  return t;
}

constexpr std::array<char, 256> kAcs = make_acs();

// A code keeps 437's look-alikes where the page has 437's character; a
// character 437 has elsewhere takes that code's; the rest the look-alike
// by Unicode, or '?'.
PageTables make_page() {
  PageTables p;
  for (unsigned i = 0; i < 256; ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    const char32_t u = shown_unicode(code);
    p.unicode[i] = u;
    if (u == cp437_to_unicode(code)) {
      p.plain[i] = kPlain[i];
      p.acs[i] = kAcs[i];
      continue;
    }
    const int same = unicode_to_cp437(u);
    const char near = ascii_lookalike(u);
    p.plain[i] = near != 0 ? near : same >= 0 ? kPlain[static_cast<std::size_t>(same)] : '?';
    p.acs[i] = same >= 0 ? kAcs[static_cast<std::size_t>(same)] : 0;
  }
  return p;
}

Glyph single(char c, GlyphSet set) {
  Glyph g;
  g.bytes[0] = c;
  g.len = 1;
  g.set = set;
  return g;
}

// Nothing is sent inside the line-drawing set but its own glyphs. The VT100
// leaves 0x20-0x5E as they are there, but terminals draw them otherwise: the
// Linux console turns + , - . 0 into arrows and a block, mlterm (with
// ambiguous-width characters wide) draws letters and even blanks as boxes.
GlyphSet set_for_ascii(char) { return GlyphSet::Ascii; }

std::array<Glyph, 256> make_utf8(const PageTables& page) {
  std::array<Glyph, 256> t{};
  for (int i = 0; i < 256; ++i) {
    Glyph& g = t[static_cast<std::size_t>(i)];
    if (i == 0 || i == 255) {
      g = single(' ', GlyphSet::Any);
      continue;
    }
    append_utf8(page.unicode[static_cast<std::size_t>(i)], g.bytes, g.len);
  }
  return t;
}

std::array<Glyph, 256> make_cp437(const PageTables& page, bool c1_glyphs) {
  std::array<Glyph, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const bool raw = (i >= 32 && i < 127) || (i >= (c1_glyphs ? 128 : 160) && i < 255);
    char c = raw ? static_cast<char>(i) : page.plain[static_cast<std::size_t>(i)];
    if (i == 7) c = static_cast<char>(249);  // the bullet as the code page's small dot
    t[static_cast<std::size_t>(i)] = single(c, GlyphSet::Any);
  }
  return t;
}

std::array<Glyph, 256> make_ascii(const PageTables& page, bool line_drawing) {
  std::array<Glyph, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const auto idx = static_cast<std::size_t>(i);
    if (i == 219) {
      t[idx] = single(' ', GlyphSet::Ascii);
      t[idx].invert = true;
    } else if (page.acs[idx] != 0 && line_drawing) {
      t[idx] = single(page.acs[idx], GlyphSet::Acs);
    } else {
      t[idx] = single(page.plain[idx], set_for_ascii(page.plain[idx]));
    }
  }
  return t;
}

struct GlyphTables {
  std::array<Glyph, 256> utf8, cp437, cp437_c1, ascii, plain;
};

GlyphTables make_tables() {
  const PageTables page = make_page();
  return {make_utf8(page), make_cp437(page, false), make_cp437(page, true), make_ascii(page, true),
          make_ascii(page, false)};
}

GlyphTables& tables() {
  static GlyphTables t = make_tables();
  return t;
}

}  // namespace

char ascii_lookalike(char32_t u) {
  for (const LookalikeRun& run : kLookalikes) {
    if (u >= run.first && u - run.first < run.chars.size()) return run.chars[u - run.first];
  }
  return 0;
}

void set_code_page_glyphs(const UpperHalf& upper) {
  UpperHalf now{};
  for (std::size_t i = 0; i < now.size(); ++i) now[i] = shown_unicode(static_cast<std::uint8_t>(128 + i));
  if (now == upper) return;  // the page in use already: nothing to make at start-up
  set_shown_upper(upper);
  tables() = make_tables();
}

void append_utf8(char32_t u, char* out, std::uint8_t& len) {
  std::uint8_t n = 0;
  if (u < 0x80) {
    out[n++] = static_cast<char>(u);
  } else if (u < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (u >> 6));
    out[n++] = static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (u >> 12));
    out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (u >> 18));
    out[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (u & 0x3F));
  }
  len = n;
}

void append_utf8(std::string& out, char32_t u) {
  char bytes[4];
  std::uint8_t n = 0;
  append_utf8(u, bytes, n);
  out.append(bytes, n);
}

const Glyph& glyph_for(std::uint8_t code, Encoding enc, bool c1_glyphs, bool line_drawing) {
  const GlyphTables& t = tables();
  switch (enc) {
    case Encoding::Utf8:
      return t.utf8[code];
    case Encoding::Cp437:
      return c1_glyphs ? t.cp437_c1[code] : t.cp437[code];
    case Encoding::Ascii:
      break;
  }
  return line_drawing ? t.ascii[code] : t.plain[code];
}

}  // namespace qv
