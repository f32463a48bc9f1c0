// Reading FIDONET.NA into the echo table: only the tags stay in memory.
#include "app/screens.h"
#include "base/program_stop.h"
#include "util/text_helpers.h"

namespace qv {

String24 tag_of_line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  return String24(line.substr(0, blank + 1));
}

void load_echo_list(AppContext& ctx) {
  Console& con = ctx.con;
  con.set_foreground(7);
  con.set_background(0);
  con.write_line();
  con.write_text("Reading FIDONET.NA into memory...  Please wait...  ");
  if (!file_exists(ctx.dir, kEchoListName)) fail_not_found(con, kEchoListName);

  TextFile file;
  file.open(ctx.dir, kEchoListName);
  give_console_turns(file, con);
  EchoTable& table = ctx.echoes;
  std::uint16_t n = 0;
  while (!file.eof()) {
    if (n == EchoTable::kMaxEntries) {
      table.truncated = true;
      break;
    }
    // The line is looked at where it lies: only its tag is copied.
    const std::string_view line = file.read_line_view(String255::capacity());
    spin_step(con, n);
    if (n == table.tags.size()) table.tags.emplace_back();
    table.tags[n] = tag_of_line(line);
    ++n;
  }
  file.close();
  table.last_index = static_cast<std::uint16_t>(n - 1);

  if (n == 0) {
    con.write_line();
    constexpr const char* kNothing = "FIDONET.NA holds no echo tags: there is nothing to browse.";
    con.write_line(kNothing);
    throw ProgramStop::exit(kExitEmptyList, kNothing);
  }
  if (table.truncated) {
    // Tell the user before the menu covers the screen.
    con.write_line();
    con.write_line("FIDONET.NA has more than 65535 lines; only the first 65535 were loaded.");
    con.write_text("Press any key to continue...");
    while (!con.key_waiting()) ctx.idle();
    con.flush(true);
  }
}

}  // namespace qv
