// Quorvel: a keyboard-driven browser for FidoNet echo lists.
#include <cstdio>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/screens.h"
#include "platform/dos_files.h"
#include "platform/posix_host.h"
#include "platform/terminal.h"
#include "ui/console.h"
#include "ui/window_kit.h"
#include "util/program_exit.h"

namespace {

// Shows the run-time error report at the cursor; the terminal may already be
// gone, in which case only the status tells. As DOS writes it, the report
// ignores the window open at the time: in a one-row window its line end
// would scroll it out of sight.
void report_runtime_error(qv::Console& con, int code) {
  try {
    const qv::Viewport vp = con.viewport();
    const int col = vp.left + con.cursor_column() - 1;
    const int row = vp.top + con.cursor_row() - 1;
    con.set_viewport(1, 1, qv::kScreenCols, qv::kScreenRows);
    con.move_cursor(col, row);
    if (con.cursor_column() != 1) con.write_line();
    con.write_line("Runtime error " + std::to_string(code));
    con.flush(true);
  } catch (...) {
  }
}

}  // namespace

int main() {
  // The command line is not read.
  qv::PosixPcServices pc;
  qv::HostState host;
  host.kind = qv::detect_host(pc);

  std::unique_ptr<qv::TerminalDevice> terminal;
  try {
    terminal = qv::TerminalDevice::open_controlling();
  } catch (const qv::NoTerminal& e) {
    std::fprintf(stderr, "quorvel: %s\n", e.what());
    return 1;
  }

  int status = 0;
  qv::Console con(*terminal);
  try {
    pc.attach(con);
    host.desqview_version = qv::query_desqview(pc);
    qv::WindowKit kit(con);
    qv::DosDirectory dir(".");
    qv::AppContext ctx{con, kit, pc, dir, host};
    qv::run_main_sequence(ctx);
    con.flush(true);
  } catch (const qv::ProgramExit& e) {
    status = e.status;
    try {
      con.flush(true);
    } catch (...) {
    }
  } catch (const qv::RuntimeError& e) {
    status = e.code;
    report_runtime_error(con, e.code);
  } catch (const std::bad_alloc&) {
    status = qv::rt::kNotEnoughMemory;
    report_runtime_error(con, status);
  }
  terminal->restore();
  return status;
}
