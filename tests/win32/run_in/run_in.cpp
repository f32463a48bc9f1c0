// Runs a program in a directory the terminal's side cannot name (a share's
// UNC path: wine takes a program's first directory from the Unix one), on
// the same console, and ends with its exit status:
//   qv_run_in DIR PROGRAM
// Ctrl-C and Ctrl-Break are the program's: this launcher only waits for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
BOOL WINAPI keep_running(DWORD) { return TRUE; }  // handled: only the child acts on it
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qv_run_in DIR PROGRAM\n", stderr);
    return 120;
  }
  SetConsoleCtrlHandler(keep_running, TRUE);
  // Made this process's own first, and inherited: wine starts no program in
  // a UNC directory named to CreateProcessW.
  if (!SetCurrentDirectoryW(argv[1])) {
    std::fprintf(stderr, "qv_run_in: no such directory (error %lu)\n", GetLastError());
    return 121;
  }
  std::wstring line = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "qv_run_in: cannot start the program (error %lu)\n", GetLastError());
    return 121;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 121;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
