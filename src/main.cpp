// Quorvel: a keyboard-driven browser for FidoNet echo lists.
#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <new>

#include "app/screens.h"
#include "base/program_stop.h"
#include "files/dos_directory.h"
#include "ui/console.h"

#if defined(_WIN32)
#include "os/win32/win_console.h"
#include "os/win32/win_host.h"
using Device = qv::WinConsoleDevice;
using NoDevice = qv::NoConsole;
using HostServices = qv::WinPcServices;
#else
#include "os/posix/posix_host.h"
#include "os/posix/terminal.h"
using Device = qv::TerminalDevice;
using NoDevice = qv::NoTerminal;
using HostServices = qv::PosixPcServices;
#endif

namespace {

// Memory kept back for the end. When an allocation fails it is given up, so
// that the exception, the run-time error report and the terminal's restore
// can still allocate; the failure itself ends the program with run-time
// error 8.
constexpr std::size_t kReserveBytes = 64 * 1024;
void* g_reserve = nullptr;

void out_of_memory() {
  if (g_reserve != nullptr) {
    std::free(g_reserve);
    g_reserve = nullptr;
    throw std::bad_alloc();
  }
  // Nothing to give back. Where even the exception could not be had, the
  // program ends here as the exception would have ended it.
  if (void* probe = std::malloc(1024)) {
    std::free(probe);
    throw std::bad_alloc();
  }
  const qv::ProgramStop stop = qv::ProgramStop::error(qv::rt::kNotEnoughMemory);
  Device::abandon(stop.report.view());
  std::_Exit(stop.status);
}

int run() {
  // The command line is not read. The host is known before the console starts.
  HostServices pc;
  qv::HostState host;
  host.kind = qv::detect_host(pc);

  std::unique_ptr<Device> terminal;
  try {
    terminal = Device::open_controlling();
  } catch (const NoDevice& e) {
    std::fprintf(stderr, "quorvel: %s\n", e.what());
    return 1;
  }

  qv::Console con(*terminal);
  pc.attach(con);
  const qv::DosDirectory dir(".");
  qv::ProgramStop end;
  const int status = qv::run_program(con, pc, host, dir, &end);
  terminal->restore(end.report.view());
  return status;
}

}  // namespace

int main() {
#if defined(__GLIBC__)
  // Files are read on a thread beside this one, which allocates next to
  // nothing: one heap is enough, where the C library would reserve 64 MiB of
  // address space for the thread's own.
  mallopt(M_ARENA_MAX, 1);
#endif
  g_reserve = std::malloc(kReserveBytes);
  std::set_new_handler(out_of_memory);
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Before the screen could say so (the terminal is restored by now).
    const qv::ProgramStop stop = qv::ProgramStop::error(qv::rt::kNotEnoughMemory);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(stop.report.size()), stop.report.view().data());
    return stop.status;
  }
}
