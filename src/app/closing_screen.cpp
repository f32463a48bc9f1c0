// The last screen: title, the fuller sibling product, and thanks.
#include "app/screens.h"
#include "util/cursor.h"
#include "base/program_stop.h"

namespace qv {
namespace {

// Leaving the program runs through here: one window is closed, the viewport is cleared and filled
// with the title, a notice and a fixed text, and a ProgramStop with status 0 is thrown. The title
// comes from the shared context and is written twice, at the top and in the thanks.
constexpr std::string_view kClosingNotice = "  (c) 2026 The Quorvel Team";

// Names padded so the opening parentheses stand in columns 12 and 42.
constexpr std::string_view kNodeLine1 = "Ada Linde  (2:240/1120)      Tom Harker  (1:106/2044)";
constexpr std::string_view kNodeLine2 = "Rui Santos (4:801/17)        Mia Kovac   (2:386/310)";

}  // namespace

void show_closing_screen(AppContext& ctx) {
  Console& con = ctx.con;
  con.set_background(PcColour::Black);
  con.clear_viewport();
  con.set_foreground(PcColour::White);
  con.write_text(ctx.title_text.view());
  con.set_foreground(PcColour::Blue);
  con.write_line(kClosingNotice);
  con.write_line();
  con.set_foreground(PcColour::LightGrey);
  // The blank also ends the hex escape, which would otherwise take in any hex digits after it.
  const std::string_view bullet = "\xFE ";
  // A leading # stands for the two-character bullet, so continuation lines start with two blanks
  // to align with the bulleted text.
  const std::string_view lines[] = {
      "Do you like Quorvel?  Quorvel is a 'scaled down' version of Brindock.",
      "Brindock is similar, but does much more than Quorvel.  Features include:",
      "",
      "#Automatic writing of AreaFix netmail messages from within the program.",
      "#Uses ELIST*.SUM as an index for more up-front information, better speed,",
      "  and this mode of indexing allows you to netmail the moderator of any",
      "  echo from within Brindock!",
      "#User-configurable - everything doesn't have to be in the same path, and",
      "  you can configure five different hubs to AreaFix echos from.",
      "#Powerful search mode - search by echotag, description, or moderator.",
      "",
      "Interested? FREQ magic name BRINDOCK from one of the following nodes:",
      "",
      kNodeLine1,
      kNodeLine2,
      "",
  };
  for (std::string_view l : lines) {
    // The empty test comes first because l[0] needs at least one character.
    if (!l.empty() && l[0] == '#') {
      con.write_text(bullet);
      l.remove_prefix(1);
    }
    con.write_line(l);
  }
  con.write_text("Thanks for using ");
  con.write_text(ctx.title_text.view());
  con.write_line(".  This program is freeware.");
  cursor_normal(con);
}

// Does not return: callers are left by the exception, so nothing after the call runs.
void quit_program(AppContext& ctx) {
  ctx.kit.close_window();
  show_closing_screen(ctx);
  throw ProgramStop::exit(0);
}

}  // namespace qv
