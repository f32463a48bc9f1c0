// The console put back after a crash. Run as
//   qv_console_crash KIND       (KIND: fault, thread-fault, stack, throw, abort)
// it notes the console's state, runs itself on the same console as the
// child, which takes the console with the program's device, draws a screen
// in colour with the cursor hidden and then crashes as KIND says, and
// compares the console's state after the child ended with the one before.
// The console stays the parent's, so what the child left is still there to
// be seen. It prints the child's exit status and "console as found" or what
// differs, and ends with 0 only when the console is as found and the child
// failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "os/win32/win_console.h"
#include "ui/console.h"

namespace {

// The console's state, as the device saves it to put it back.
using State = qv::WinConsoleDevice::Saved;

State read_state() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  State s;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleMode(in, &s.in_mode);
  GetConsoleMode(out, &s.out_mode);
  GetConsoleCursorInfo(out, &s.cursor);
  if (GetConsoleScreenBufferInfo(out, &info)) s.attributes = info.wAttributes;
  s.input_cp = GetConsoleCP();
  s.output_cp = GetConsoleOutputCP();
  CloseHandle(in);
  CloseHandle(out);
  return s;
}

std::string differences(const State& a, const State& b) {
  std::string out;
  auto field = [&](const char* what, unsigned long x, unsigned long y) {
    if (x == y) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s: 0x%lx, was 0x%lx\n", what, y, x);
    out += line;
  };
  field("input mode", a.in_mode, b.in_mode);
  field("output mode", a.out_mode, b.out_mode);
  field("cursor size", a.cursor.dwSize, b.cursor.dwSize);
  field("cursor visible", static_cast<unsigned long>(a.cursor.bVisible), static_cast<unsigned long>(b.cursor.bVisible));
  field("text attribute", a.attributes, b.attributes);
  field("input code page", a.input_cp, b.input_cp);
  field("output code page", a.output_cp, b.output_cp);
  return out;
}

[[gnu::noinline]] void fault() {
  volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Deeper and deeper until the stack runs out, long before the limit.
volatile int g_depth_limit = 1 << 30;
[[gnu::noinline]] int overflow(int depth) {
  if (depth == g_depth_limit) return 0;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

// The child: the console taken and drawn on, then the crash.
int child(const std::string& kind) {
  const std::unique_ptr<qv::WinConsoleDevice> dev = qv::WinConsoleDevice::open_controlling();
  qv::Console con(*dev);
  con.set_attr(0x1E);  // yellow on blue
  con.write_line("The console is taken; now it crashes.");
  con.set_cursor_shape(qv::CursorShape{0x20, 0});
  con.flush(true);
  if (kind == "fault") fault();
  if (kind == "thread-fault") std::thread(fault).join();
  if (kind == "throw") throw std::runtime_error("thrown out of main");
  if (kind == "abort") std::abort();
  if (kind == "stack") return overflow(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_console_crash fault|thread-fault|stack|throw|abort\n");
    return 2;
  }
  const State before = read_state();
  std::wstring command = L"\"";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  command += self;
  command += L"\" --child ";
  for (const char* p = argv[1]; *p != 0; ++p) command += static_cast<wchar_t>(*p);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "qv_console_crash: cannot start the child (%lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const std::string diff = differences(before, read_state());
  std::printf("\nchild exit status 0x%lX\n%s\n", status, diff.empty() ? "console as found" : diff.c_str());
  std::fflush(stdout);
  return diff.empty() && status != 0 ? 0 : 1;
}
