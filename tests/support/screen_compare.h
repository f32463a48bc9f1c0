// The end-to-end tests' check of a whole screen against the program's own
// picture of it (model_run.h).
#pragma once

#include <sstream>
#include <string>

#include "pty_harness.h"
#include "support/iconv_table.h"
#include "term/cp437.h"
#include "ui/screen.h"

namespace qv::e2e {

// Every cell of the terminal against the model: glyph and PC attribute. On
// a terminal of 8 colours a bright foreground is bold. The glyphs are code
// page 437's, or page's from 0x80 on.
inline std::string compare_screens(const PtySession& s, const ScreenBuffer& model, int rows = kScreenRows,
                            bool bold_is_bright = false, const test::PageChars* page = nullptr) {
  std::ostringstream diff;
  int shown = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& want = model.at(c, r);
      ScreenCell got = s.cell(r, c);
      if (bold_is_bright && got.bold && got.pc_fg >= 0 && got.pc_fg < 8) got.pc_fg += 8;
      const char32_t glyph = page != nullptr && want.ch >= 0x80 ? (*page)[want.ch] : cp437_to_unicode(want.ch);
      const bool blank_ok = (glyph == U' ' || glyph == U'\u00A0') && (got.ch == U' ' || got.ch == U'\u00A0');
      const bool attr_ok = got.pc_attr() == want.attr ||
                           // a blank shows no foreground
                           (blank_ok && (got.pc_attr() & 0xF0) == (want.attr & 0xF0));
      if ((got.ch != glyph && !blank_ok) || !attr_ok) {
        if (shown++ < 8)
          diff << "row " << r << " col " << c << ": want U+" << std::hex << static_cast<unsigned>(glyph) << " attr "
               << static_cast<int>(want.attr) << ", got U+" << static_cast<unsigned>(got.ch) << " attr "
               << got.pc_attr() << std::dec << "\n";
      }
    }
  }
  if (shown > 8) diff << "... " << shown << " cells differ\n";
  return diff.str();
}

}  // namespace qv::e2e
