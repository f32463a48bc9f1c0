// Quorvel: a keyboard-driven browser for FidoNet echo lists.
#include <cstdio>
#include <memory>

#include "app/screens.h"
#include "platform/dos_files.h"
#include "platform/posix_host.h"
#include "platform/terminal.h"
#include "ui/console.h"

int main() {
  // The command line is not read. The host is known before the console starts.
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

  qv::Console con(*terminal);
  pc.attach(con);
  const qv::DosDirectory dir(".");
  const int status = qv::run_program(con, pc, host, dir);
  terminal->restore();
  return status;
}
