// The echo information window: the echo's line from FIDONET.NA and the
// question whether to look it up in the EList.
#include "app/screens.h"
#include "base/ascii.h"
#include "util/cursor.h"
#include "util/text_helpers.h"

namespace qv {

void show_echo_info(AppContext& ctx, std::uint16_t index) {
  Console& con = ctx.con;
  WindowKit& kit = ctx.kit;

  TextFile file;
  // The console has its turns while the file is opened, too (a file
  // system that keeps the open waiting).
  give_console_turns(file, con);
  file.open(ctx.dir, kEchoListName);
  for (unsigned i = 0; i <= index; ++i) file.read_line(ctx.line_buffer);

  kit.open_window({.row = 9, .col = 12, .height = 5, .width = 65, .attr = attr_of(PcColour::Blue, PcColour::LightGrey),
                   .frame_attr = attr_of(PcColour::LightGrey), .frame = FrameStyle::Solid,
                   .shadow_attr = attr_of(PcColour::DarkGrey), .shadow = Shadow::RightDark, .explode = true});
  kit.window_title(TitlePosition::TopRight, attr_of(PcColour::Magenta, PcColour::LightGrey), "FIDONET.NA Information");

  const String24& tag = ctx.echoes.tag(index);
  con.set_foreground(PcColour::Black);
  con.write_text("Echo: ");
  con.set_foreground(PcColour::White);
  // The tag is file text: its bytes show as glyphs, none moves the cursor or rings.
  con.write_clipped(tag.view());
  con.write_line();

  const std::string_view line = ctx.line_buffer.view();
  const std::size_t blank = line.find(' ');
  const String255 description = trim_leading_blanks(blank == std::string_view::npos ? line : line.substr(blank));
  con.set_foreground(PcColour::Blue);
  // A long description is cut to the row so the tag above stays in view.
  con.write_clipped(description.view());
  con.write_line();

  con.set_foreground(PcColour::Red);
  cursor_normal(con);
  con.write_text("Would you like to view EList info for this echo? (y/N)");

  std::uint8_t answer = 0;
  do {
    ctx.idle();
    answer = static_cast<std::uint8_t>(ascii_upper(static_cast<char>(con.read_key())));
  } while (answer != key::kEnter && answer != 'N' && answer != 'Y');

  cursor_hidden(con);
  if (answer == 'Y') lookup_elist(ctx, tag.view());
  con.restore_normal_attr();
  kit.close_window();
  file.close();
}

}  // namespace qv
