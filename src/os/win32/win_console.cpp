#include "os/win32/win_console.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/program_stop.h"
#include "term/code_page.h"
#include "term/console_keys.h"
#include "term/cp437.h"
#include "term/size_notice.h"

namespace qv {

namespace {

// The device the break handler and abandon() act on; one at a time.
std::atomic<WinConsoleDevice*> g_active{nullptr};
std::atomic<bool> g_break{false};
std::atomic<HANDLE> g_wake{nullptr};
// Break handlers running now: restore() closes their event only once none is.
std::atomic<int> g_in_control{0};

// The console as taken, for a put-back from any thread: whoever clears held
// first (restore(), abandon(), a crash) puts it back, once.
struct Taken {
  std::atomic<bool> held{false};
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  WinConsoleDevice::Saved saved;
};
Taken g_taken;

// Only console calls, no allocation: it runs in a crash too. True when this
// call put the console back.
bool put_back() noexcept {
  if (!g_taken.held.exchange(false)) return false;
  const WinConsoleDevice::Saved& s = g_taken.saved;
  SetConsoleCursorInfo(g_taken.out, &s.cursor);
  SetConsoleTextAttribute(g_taken.out, s.attributes);
  if (GetConsoleCP() != s.input_cp) SetConsoleCP(s.input_cp);
  if (GetConsoleOutputCP() != s.output_cp) SetConsoleOutputCP(s.output_cp);
  SetConsoleMode(g_taken.out, s.out_mode);
  FlushConsoleInputBuffer(g_taken.in);
  SetConsoleMode(g_taken.in, s.in_mode);
  return true;
}

// The handlers found at the start, put back by restore().
bool g_crash_handlers = false;
LPTOP_LEVEL_EXCEPTION_FILTER g_prev_filter = nullptr;
std::terminate_handler g_prev_terminate = nullptr;
void (*g_prev_abort)(int) = SIG_DFL;

// A fault that no code catches, on any thread. The handler found first has
// its say (the C runtime's passes C++ exceptions on to std::terminate); for
// a real fault the console is put back and the process ends at once, with
// the exception's code as its status and a line that names it.
LONG WINAPI on_crash(EXCEPTION_POINTERS* e) {
  if (g_prev_filter != nullptr) {
    const LONG r = g_prev_filter(e);
    if (r == EXCEPTION_CONTINUE_EXECUTION) return r;
  }
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  const HANDLE out = g_taken.out;
  if (put_back()) {
    wchar_t line[64];
    DWORD n = 0;
    for (const wchar_t* p = L"\r\nquorvel: stopped by exception 0x"; *p != 0; ++p) line[n++] = *p;
    for (int shift = 28; shift >= 0; shift -= 4) line[n++] = L"0123456789ABCDEF"[(code >> shift) & 0xF];
    line[n++] = L'\r';
    line[n++] = L'\n';
    DWORD done = 0;
    WriteConsoleW(out, line, n, &done, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// std::terminate (an exception thrown out of main or a thread, a noexcept
// broken): the console first, then the handler found (which says why and
// calls abort).
void on_terminate() {
  put_back();
  if (g_prev_terminate != nullptr) g_prev_terminate();
  std::abort();
}

// abort() (a failed assertion, the end of std::terminate): the C runtime
// ends the process once this returns.
void on_abort(int) { put_back(); }

std::int64_t now_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

int cell_value(const Cell& c) { return c.ch | c.attr << 8; }

// The console's cursor size (percent of the cell) for a BIOS shape on a
// colour adapter's 8-line cell; a shape that wraps round fills the cell.
int cursor_percent(CursorShape s) {
  const int first = s.first & 0x1F;
  const int last = s.last & 0x1F;
  if (last < first) return 100;
  return std::clamp((std::min(last, 7) - std::min(first, 7) + 1) * 100 / 8, 1, 100);
}

}  // namespace

std::unique_ptr<WinConsoleDevice> WinConsoleDevice::open_controlling() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode) ||
      !GetConsoleScreenBufferInfo(out, &info)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    throw NoConsole("no console to run on");
  }
  if (g_active.load() != nullptr) {
    CloseHandle(in);
    CloseHandle(out);
    throw NoConsole("the console is already in use by this program");
  }
  // The code page of file text, its warning on standard error as the
  // program's other messages before the screen is taken.
  const char* page = std::getenv("QUORVEL_CODEPAGE");
  const std::string page_warning = use_code_page(page != nullptr ? page : "");
  if (!page_warning.empty()) std::fprintf(stderr, "%s\n", page_warning.c_str());
  std::unique_ptr<WinConsoleDevice> dev(new WinConsoleDevice(in, out));
  try {
    dev->start();
  } catch (const ProgramStop&) {
    throw NoConsole("the console went away while starting");
  }
  return dev;
}

WinConsoleDevice::WinConsoleDevice(HANDLE in, HANDLE out) : in_(in), out_(out) { shown_.fill(-1); }

WinConsoleDevice::~WinConsoleDevice() { restore(); }

void WinConsoleDevice::start() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleMode(in_, &saved_.in_mode);
  GetConsoleMode(out_, &saved_.out_mode);
  GetConsoleCursorInfo(out_, &saved_.cursor);
  GetConsoleScreenBufferInfo(out_, &info);
  saved_.attributes = info.wAttributes;
  saved_.input_cp = GetConsoleCP();
  saved_.output_cp = GetConsoleOutputCP();

  // Keys as events: no line editing or echo, Ctrl-C as a key, no mouse
  // selection (quick edit would stop the program while it lasts), and
  // window size events.
  if (!SetConsoleMode(in_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS)) {
    throw NoConsole("cannot set up the console (" + std::to_string(GetLastError()) + ")");
  }
  taken_ = true;
  g_taken.in = in_;
  g_taken.out = out_;
  g_taken.saved = saved_;
  g_taken.held.store(true);
  g_prev_filter = SetUnhandledExceptionFilter(&on_crash);
  g_prev_terminate = std::set_terminate(&on_terminate);
  g_prev_abort = std::signal(SIGABRT, &on_abort);
  if (g_prev_abort == SIG_ERR) g_prev_abort = SIG_DFL;
  g_crash_handlers = true;
  // Room on the stack for the put-back after a stack overflow.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_wake.store(wake_);
  g_break.store(false);
  g_active.store(this);
  SetConsoleCtrlHandler(&WinConsoleDevice::on_control, TRUE);
  place_start();
  // A first look at the input: a console that sets its keyboard up only
  // once it is read from (wine's on a terminal) does so before the first
  // screen, and keys typed ahead are kept.
  read_events();
}

bool WinConsoleDevice::read_window() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out_, &info)) return false;
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (cols == cols_ && rows == rows_) return false;
  cols_ = cols;
  rows_ = rows;
  return true;
}

void WinConsoleDevice::place_start() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(out_, &info);
  origin_ = COORD{info.srWindow.Left, info.srWindow.Top};
  cols_ = info.srWindow.Right - info.srWindow.Left + 1;
  rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  int row = info.dwCursorPosition.Y - origin_.Y + 1;
  int col = info.dwCursorPosition.X - origin_.X + 1;
  if (col > kScreenCols) {
    row += 1;
    col = 1;
  }
  row = std::clamp(row, 1, std::max(rows_, 1));
  col = std::max(col, 1);
  // The banner and the loading line (four rows from the cursor on) must be
  // in view: the console's lines move up as a shell's would when the cursor
  // stands lower.
  const int target = std::max(1, std::min(rows_, kScreenRows) - 3);
  if (row > target) {
    const SHORT up = static_cast<SHORT>(row - target);
    const SMALL_RECT all{0, 0, static_cast<SHORT>(info.dwSize.X - 1), static_cast<SHORT>(origin_.Y + rows_ - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = saved_.attributes;
    ScrollConsoleScreenBufferW(out_, &all, &all, COORD{0, static_cast<SHORT>(-up)}, &fill);
    row = target;
  }
  start_row_ = row;
  start_col_ = col;
  SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(origin_.X + col - 1), static_cast<SHORT>(origin_.Y + row - 1)});
}

BOOL WINAPI WinConsoleDevice::on_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // Counted before the event is looked at: restore() either sees this
  // handler running and waits, or has cleared the event first.
  g_in_control.fetch_add(1);
  g_break.store(true);
  if (const HANDLE w = g_wake.load()) SetEvent(w);
  g_in_control.fetch_sub(1);
  return TRUE;
}

void WinConsoleDevice::check_window() {
  const std::int64_t now = now_ms();
  if (now - last_window_check_ < 50 && !repaint_) return;
  last_window_check_ = now;
  if (!read_window()) return;
  // Everything is drawn again: the window may have been smaller in between.
  repaint_ = true;
  notice_shown_ = false;
  shown_.fill(-1);
  cursor_size_ = -1;
  policy_.size_changed(too_small());
}

void WinConsoleDevice::catch_up_window() {
  check_window();
  if (repaint_ && has_screen_ && !write_failed_) draw(screen_, written_, cursor_);
}

void WinConsoleDevice::present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor,
                               bool force) {
  set_presents_to_skip(0);
  if (restored_ || write_failed_) return;
  check_window();
  if (!force && !repaint_ && policy_.hold_frame(now_ms())) {
    // Held back a moment; the next calls would be too.
    set_presents_to_skip(DevicePolicy::kPresentsHeldBack);
    return;
  }
  if (policy_.screen_to_take(written)) {
    screen_ = screen;
    written_ = written;
    has_screen_ = true;
  }
  cursor_ = cursor;
  draw(screen_, written_, cursor_);
}

void WinConsoleDevice::draw(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor) {
  policy_.frame_sent();
  if (repaint_ && !too_small()) clear_window();
  repaint_ = false;
  if (too_small()) {
    if (!notice_shown_) show_notice();
    return;
  }
  if (written.scrolls() != shown_scrolls_) {
    // The program scrolled the whole screen while lines it never wrote are
    // still in view: they move up with it, as in a shell.
    if (!written.all_written()) scroll_shown(written.scrolls() - shown_scrolls_);
    shown_scrolls_ = written.scrolls();
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    int from = 0;
    for (int col = 1; col <= kScreenCols + 1; ++col) {
      const bool changed = col <= kScreenCols && written.written(col, row) &&
                           shown_[static_cast<std::size_t>((row - 1) * kScreenCols + col - 1)] !=
                               cell_value(screen.at(col, row));
      if (changed && from == 0) from = col;
      if (!changed && from != 0) {
        write_cells(screen, row, from, col - 1);
        from = 0;
      }
    }
  }
  show_cursor(cursor);
}

void WinConsoleDevice::write_cells(const ScreenBuffer& screen, int row, int from, int to) {
  CHAR_INFO cells[kScreenCols];
  const int n = to - from + 1;
  for (int i = 0; i < n; ++i) {
    const Cell& c = screen.at(from + i, row);
    cells[i].Char.UnicodeChar = static_cast<WCHAR>(shown_unicode(c.ch));
    cells[i].Attributes = c.attr;  // the PC's attribute byte is the console's
    shown_[static_cast<std::size_t>((row - 1) * kScreenCols + from - 1 + i)] = cell_value(c);
  }
  const SHORT y = static_cast<SHORT>(origin_.Y + row - 1);
  SMALL_RECT rect{static_cast<SHORT>(origin_.X + from - 1), y, static_cast<SHORT>(origin_.X + to - 1), y};
  if (!WriteConsoleOutputW(out_, cells, COORD{static_cast<SHORT>(n), 1}, COORD{0, 0}, &rect)) {
    write_failed_ = true;
    throw ProgramStop::error(rt::kDeviceWriteFault);
  }
}

void WinConsoleDevice::scroll_shown(unsigned lines) {
  const int up = static_cast<int>(std::min<unsigned>(lines, kScreenRows));
  const SMALL_RECT area{origin_.X, origin_.Y, static_cast<SHORT>(origin_.X + kScreenCols - 1),
                        static_cast<SHORT>(origin_.Y + kScreenRows - 1)};
  CHAR_INFO fill{};
  fill.Char.UnicodeChar = L' ';
  fill.Attributes = saved_.attributes;
  ScrollConsoleScreenBufferW(out_, &area, &area, COORD{origin_.X, static_cast<SHORT>(origin_.Y - up)}, &fill);
  const auto keep = static_cast<std::size_t>((kScreenRows - up) * kScreenCols);
  std::copy(shown_.begin() + static_cast<std::ptrdiff_t>(shown_.size() - keep), shown_.end(), shown_.begin());
  std::fill(shown_.begin() + static_cast<std::ptrdiff_t>(keep), shown_.end(), -1);
}

void WinConsoleDevice::clear_window() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  const DWORD width = static_cast<DWORD>(info.dwSize.X);
  for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(out_, L' ', width, COORD{0, y}, &done);
    FillConsoleOutputAttribute(out_, saved_.attributes, width, COORD{0, y}, &done);
  }
}

void WinConsoleDevice::show_notice() {
  clear_window();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  const std::vector<std::string> lines = size_notice(cols_, rows_, kMinCols, kMinRows, "window");
  const int top = std::max(0, (rows_ - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = top + static_cast<int>(i);
    if (row >= rows_) break;
    const std::wstring text(lines[i].begin(), lines[i].end());  // ASCII
    const int col = std::max(0, (cols_ - static_cast<int>(text.size())) / 2);
    DWORD done = 0;
    WriteConsoleOutputCharacterW(out_, text.c_str(), static_cast<DWORD>(text.size()),
                                 COORD{static_cast<SHORT>(info.srWindow.Left + col),
                                       static_cast<SHORT>(info.srWindow.Top + row)},
                                 &done);
  }
  CONSOLE_CURSOR_INFO hidden = saved_.cursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(out_, &hidden);
  cursor_size_ = 0;
  notice_shown_ = true;
}

void WinConsoleDevice::show_cursor(const CursorState& cursor) {
  const bool in_view = cursor.col >= 1 && cursor.col <= kScreenCols && cursor.row >= 1 && cursor.row <= kScreenRows;
  const int size = cursor.shape.hidden() || !in_view ? 0 : cursor_percent(cursor.shape);
  if (size != 0) {
    const COORD at{static_cast<SHORT>(origin_.X + cursor.col - 1), static_cast<SHORT>(origin_.Y + cursor.row - 1)};
    if (at.X != cursor_at_.X || at.Y != cursor_at_.Y) {
      SetConsoleCursorPosition(out_, at);
      cursor_at_ = at;
    }
  }
  if (size == cursor_size_) return;
  CONSOLE_CURSOR_INFO ci{};
  ci.dwSize = static_cast<DWORD>(size == 0 ? std::max<DWORD>(saved_.cursor.dwSize, 1) : static_cast<DWORD>(size));
  ci.bVisible = size != 0;
  SetConsoleCursorInfo(out_, &ci);
  cursor_size_ = size;
}

void WinConsoleDevice::take_key_event(const KEY_EVENT_RECORD& k) {
  ConsoleKeyEvent e;
  e.down = k.bKeyDown != 0;
  e.vk = k.wVirtualKeyCode;
  e.scan = k.wVirtualScanCode;
  e.ch = static_cast<char16_t>(k.uChar.UnicodeChar);
  e.state = k.dwControlKeyState;
  const std::optional<PcKey> key = pc_key_from_console(e);
  if (!key) return;
  for (WORD i = 0; i < std::max<WORD>(k.wRepeatCount, 1); ++i) policy_.key_typed(*key, too_small());
}

void WinConsoleDevice::read_events() {
  for (;;) {
    DWORD ready = 0;
    if (!GetNumberOfConsoleInputEvents(in_, &ready)) {
      input_lost_ = true;
      throw ProgramStop::error(rt::kDeviceReadFault);
    }
    if (ready == 0) return;
    INPUT_RECORD recs[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, recs, std::min<DWORD>(ready, 64), &got)) {
      input_lost_ = true;
      throw ProgramStop::error(rt::kDeviceReadFault);
    }
    for (DWORD i = 0; i < got; ++i) {
      if (recs[i].EventType == KEY_EVENT) take_key_event(recs[i].Event.KeyEvent);
      else if (recs[i].EventType == WINDOW_BUFFER_SIZE_EVENT) last_window_check_ = 0;
    }
  }
}

bool WinConsoleDevice::poll_key(int timeout_ms) {
  if (restored_ || input_lost_) throw ProgramStop::error(rt::kDeviceReadFault);
  if (timeout_ms <= 0 && !policy_.has_key()) {
    // A look without a wait asks the console at most once per kLookGapMs:
    // long work looks per line it reads, and each question is a call into
    // the console (a round trip to another process under wine).
    const std::int64_t now = now_ms();
    if (now - last_look_ < kLookGapMs && now >= last_look_) return false;
    last_look_ = now;
  }
  catch_up_window();
  read_events();
  if (policy_.has_key()) return true;
  if (timeout_ms <= 0) return false;

  const std::int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    if (break_pending()) return false;
    const std::int64_t now = now_ms();
    if (now >= deadline) return false;
    // Woken by input, by the break handler, or now and then to look at the
    // window's size (not every console reports a change of the window).
    const HANDLE waits[2] = {in_, wake_};
    const DWORD slice = static_cast<DWORD>(std::min<std::int64_t>(deadline - now, 100));
    const DWORD r = WaitForMultipleObjects(wake_ ? 2 : 1, waits, FALSE, slice);
    if (r == WAIT_FAILED) {
      input_lost_ = true;
      throw ProgramStop::error(rt::kDeviceReadFault);
    }
    read_events();
    catch_up_window();
    if (policy_.has_key()) return true;
  }
}

PcKey WinConsoleDevice::take_key() { return policy_.take_key(); }

void WinConsoleDevice::flush_keys() {
  if (!restored_ && !input_lost_) read_events();
  policy_.clear_keys();
}

bool WinConsoleDevice::break_pending() const { return policy_.break_pressed() || g_break.load(); }

void WinConsoleDevice::tone_on(unsigned hz) {
  tone_hz_ = hz;
  tone_sounded_ = false;
}

void WinConsoleDevice::tone_off() {
  // A tone switched off before any wait still sounds, briefly.
  if (tone_hz_ != 0 && !tone_sounded_) Beep(tone_hz_, kShortToneMs);
  tone_hz_ = 0;
}

void WinConsoleDevice::sleep_ms(unsigned ms) {
  if (tone_hz_ != 0 && !restored_) {
    // The tone sounds for the wait (Beep returns when it is over).
    Beep(tone_hz_, ms);
    tone_sounded_ = true;
    return;
  }
  Sleep(ms);
}

void WinConsoleDevice::restore_modes() noexcept {
  if (!taken_) return;
  taken_ = false;
  put_back();
}

void WinConsoleDevice::restore(std::string_view report) {
  if (restored_) return;
  restored_ = true;
  if (taken_ && !write_failed_) {
    try {
      if (repaint_ && has_screen_) draw(screen_, written_, cursor_);
    } catch (const ProgramStop&) {
      // The console is gone; put back what can still be put back.
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(out_, &info)) {
      if (too_small()) {
        // The screen was never seen: what it says about the end follows,
        // below the notice, where the shell's prompt comes next.
        SetConsoleCursorPosition(out_, COORD{info.srWindow.Left, info.srWindow.Bottom});
        std::wstring line = L"\r\n";
        for (const char c : report) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
        if (!report.empty()) line += L"\r\n";
        DWORD done = 0;
        WriteConsoleW(out_, line.c_str(), static_cast<DWORD>(line.size()), &done, nullptr);
      } else if (has_screen_ && cursor_.row > kScreenRows) {
        SetConsoleCursorPosition(out_, COORD{origin_.X, static_cast<SHORT>(origin_.Y + kScreenRows - 1)});
        DWORD done = 0;
        WriteConsoleW(out_, L"\r\n", 2, &done, nullptr);
      } else if (has_screen_) {
        const int col = std::clamp(cursor_.col, 1, kScreenCols);
        SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(origin_.X + col - 1),
                                             static_cast<SHORT>(origin_.Y + std::max(cursor_.row, 1) - 1)});
      }
    }
    // Keys typed while the program ends are still on their way: give them
    // a moment to arrive, then drop them with the rest.
    Sleep(25);
  }
  restore_modes();
  if (g_crash_handlers) {
    g_crash_handlers = false;
    SetUnhandledExceptionFilter(g_prev_filter);
    std::set_terminate(g_prev_terminate);
    std::signal(SIGABRT, g_prev_abort);
  }
  SetConsoleCtrlHandler(&WinConsoleDevice::on_control, FALSE);
  g_active.store(nullptr);
  g_wake.store(nullptr);
  // A break handler that began before it was taken off may still hold the
  // event: it is closed once none runs.
  while (g_in_control.load() != 0) Sleep(1);
  if (wake_) CloseHandle(wake_);
  wake_ = nullptr;
  CloseHandle(in_);
  CloseHandle(out_);
  in_ = out_ = INVALID_HANDLE_VALUE;
}

void WinConsoleDevice::abandon(std::string_view line) noexcept {
  wchar_t text[128];
  DWORD n = 0;
  text[n++] = L'\r';
  text[n++] = L'\n';
  for (const char c : line) {
    if (n >= 124) break;
    text[n++] = static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  text[n++] = L'\r';
  text[n++] = L'\n';
  DWORD done = 0;
  if (WinConsoleDevice* dev = g_active.load()) {
    dev->restore_modes();
    WriteConsoleW(dev->out_, text, n, &done, nullptr);
    return;
  }
  char bytes[128];
  for (DWORD i = 2; i < n; ++i) bytes[i - 2] = static_cast<char>(text[i]);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, n - 2, &done, nullptr);
}

}  // namespace qv
