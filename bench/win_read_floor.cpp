// The floor for the Windows figure: the plainest Windows console program
// that reads a file, with 64 KiB ReadFile calls, counting its line ends.
//   qv_win_read_floor.exe FILE        reads it at once, then ends
//   qv_win_read_floor.exe FILE keys   reads it once per key typed (q ends)
// Each read ends with the line "Lines: N (run K)". Built with mingw-w64 and
// run under wine beside quorvel.exe, on the same pseudo-terminal.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HANDLE g_out;

void say(const char* s) {
  DWORD done = 0;
  WriteConsoleA(g_out, s, static_cast<DWORD>(std::strlen(s)), &done, nullptr);
}

// The next key typed (its character), from the console's input events.
char next_key(HANDLE in) {
  for (;;) {
    INPUT_RECORD r;
    DWORD got = 0;
    if (!ReadConsoleInputA(in, &r, 1, &got)) return 'q';
    if (got == 1 && r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown) return r.Event.KeyEvent.uChar.AsciiChar;
  }
}

long long count_lines(const char* path) {
  const HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return -1;
  static char buf[64 * 1024];
  long long lines = 0;
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) {
    const char* p = buf;
    const char* end = buf + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  CloseHandle(f);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  const HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  const bool keys = argc > 2 && std::strcmp(argv[2], "keys") == 0;
  if (keys) {
    SetConsoleMode(in, 0);
    // A first look at the input: wine's console on a terminal takes the
    // keyboard when it is first read from, and the prompt comes after.
    DWORD ready = 0;
    GetNumberOfConsoleInputEvents(in, &ready);
  }
  for (int run = 1;; ++run) {
    if (keys) {
      say("Press a key\r\n");
      if (next_key(in) == 'q') return 0;
    }
    char line[80];
    std::snprintf(line, sizeof line, "Lines: %lld (run %02d)\r\n", count_lines(argv[1]), run);
    say(line);
    if (!keys) return 0;
  }
}
