// The scrollable window that shows a captured EList entry.
#include <string>

#include "app/screens.h"
#include "util/cursor.h"

namespace qv {

void view_elist_entry(AppContext& ctx, std::string_view tag, std::uint16_t count) {
  Console& con = ctx.con;
  WindowKit& kit = ctx.kit;
  const auto n = static_cast<std::uint8_t>(count);
  const std::string frame_line(16, static_cast<char>(205));

  const int row = n > 16 ? 3 : (22 - n) / 2;
  const int height = n > 16 ? 19 : n + 2;
  kit.open_window({.row = row, .col = 1, .height = height, .width = 78, .attr = attr_of(PcColour::Cyan),
                   .frame_attr = attr_of(PcColour::LightBlue), .frame = FrameStyle::DoubleHorizontal,
                   .shadow_attr = attr_of(PcColour::DarkGrey), .shadow = Shadow::RightTint, .explode = true});
  kit.window_title(TitlePosition::TopRight, attr_of(PcColour::Yellow), "EList Information");
  kit.window_title(TitlePosition::TopLeft, attr_of(PcColour::LightCyan), tag);
  kit.window_title(TitlePosition::BottomRight, attr_of(PcColour::Blue), "ENTER, ESC - Exit");

  std::uint8_t top = 1;
  std::uint8_t value = 0;
  do {
    con.clear_viewport();
    kit.window_title(TitlePosition::BottomLeft, attr_of(PcColour::LightBlue), frame_line);
    const std::uint8_t bottom = top + 16 <= n ? static_cast<std::uint8_t>(top + 16) : n;
    if (bottom == n && top != 1) kit.window_title(TitlePosition::BottomLeft, attr_of(PcColour::White), "End of Info");
    if (top == 1 && bottom != n) kit.window_title(TitlePosition::BottomLeft, attr_of(PcColour::White), "Top of Info");
    // Each line in its own row: a full 76-character line must not wrap and
    // push the rest of the page down.
    for (int i = top; i <= bottom; ++i) {
      con.move_cursor(1, i - top + 1);
      con.write_clipped(ctx.entry.line[static_cast<unsigned>(i)].view());
    }

    while (!con.key_waiting()) ctx.idle();
    value = con.read_key();
    // The scan code of a key without a character is read as a character
    // too: Up and the letter H scroll up, Down and the letter P down.
    static_assert(scan::kUp == 'H' && scan::kDown == 'P');
    if (value == 0) value = con.read_key();

    if (value == scan::kUp) {
      if (top == 1) beep(con);
      else --top;
    } else if (value == scan::kDown) {
      if (static_cast<int>(top) < static_cast<int>(n) - 16) ++top;
      else beep(con);
    } else if (value == key::kEsc) {
      value = key::kEnter;
    }
  } while (value != key::kEnter);

  kit.close_window();
  con.restore_normal_attr();
}

}  // namespace qv
