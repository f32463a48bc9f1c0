// The main sequence: title, banner, loading, the menu, the closing screen.
#include <new>

#include "app/screens.h"
#include "base/program_stop.h"

namespace qv {
namespace {

// The run-time error report, on a line of its own at the cursor. As DOS
// writes it, it ignores the window open at the time: in a one-row window its
// line end would scroll it out of sight. The terminal may already be gone, in
// which case only the status tells.
void report_runtime_error(Console& con, int code) {
  try {
    const Viewport vp = con.viewport();
    const int col = vp.left + con.cursor_column() - 1;
    const int row = vp.top + con.cursor_row() - 1;
    con.set_viewport(1, 1, kScreenCols, kScreenRows);
    con.move_cursor(col, row);
    if (con.cursor_column() != 1) con.write_line();
    con.write_line(ProgramStop::error(code).report.view());
    con.flush(true);
  } catch (...) {
  }
}

// Title, banner, loading, the menu until ESC, the closing screen.
void run_main_sequence(AppContext& ctx) {
  ctx.title_text = kTitle;
  show_banner(ctx.con, ctx.pc, ctx.title_text.view(), ctx.host);
  load_echo_list(ctx);
  do {
    run_echo_menu(ctx);
  } while (ctx.last_key != key::kEsc);
  show_closing_screen(ctx);
}

}  // namespace

int run_program(Console& con, PcServices& pc, HostState host, const DosDirectory& dir, ProgramStop* end) {
  ProgramStop stop = ProgramStop::exit(0);
  try {
    host.desqview_version = query_desqview(pc);
    WindowKit kit(con);
    AppContext ctx(con, kit, pc, dir, host);
    run_main_sequence(ctx);
    con.flush(true);
  } catch (const ProgramStop& e) {
    stop = e;
    if (e.runtime_error) {
      report_runtime_error(con, e.status);
    } else {
      try {
        con.flush(true);
      } catch (...) {
      }
    }
  } catch (const std::bad_alloc&) {
    stop = ProgramStop::error(rt::kNotEnoughMemory);
    report_runtime_error(con, stop.status);
  }
  if (end != nullptr) *end = stop;
  return stop.status;
}

}  // namespace qv
