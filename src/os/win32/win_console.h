// The real console on Windows: the console's screen buffer shows the PC
// screen as cells, and its input events become PC keys.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "ui/console_device.h"
#include "ui/device_policy.h"

namespace qv {

// There is no console to run on (none attached, or it cannot be set up).
// The message is one line for standard error.
class NoConsole : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WinConsoleDevice final : public ConsoleDevice {
 public:
  // Opens the console (CONIN$ and CONOUT$, whatever standard input and
  // output are) and takes it over. Throws NoConsole when there is none.
  static std::unique_ptr<WinConsoleDevice> open_controlling();

  WinConsoleDevice(const WinConsoleDevice&) = delete;
  WinConsoleDevice& operator=(const WinConsoleDevice&) = delete;
  // Restores the console as restore() does.
  ~WinConsoleDevice() override;

  // The PC screen is the top-left 80x25 of the console window as it stood
  // at the start. Only the cells that changed are written, a run at a time
  // (WriteConsoleOutputW); a frame with force false is held back as
  // DevicePolicy says. A failed write ends the program with run-time error
  // 160.
  void present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor, bool force) override;
  // Keys from ReadConsoleInputW; a console that fails ends the program with
  // run-time error 161. Ctrl-C and Ctrl-Break become break_pending(). Keys
  // are kept as DevicePolicy says: 15 at most, none while the window is too
  // small for the screen.
  bool poll_key(int timeout_ms) override;
  PcKey take_key() override;
  void flush_keys() override;
  [[nodiscard]] bool break_pending() const override;

  // The tone sounds (Beep) for the wait that follows tone_on; without one,
  // for kShortToneMs when it is switched off.
  void tone_on(unsigned hz) override;
  void tone_off() override;
  void sleep_ms(unsigned ms) override;

  [[nodiscard]] DisplayKind display_kind() const override { return DisplayKind::Colour; }
  [[nodiscard]] int start_col() const override { return start_col_; }
  [[nodiscard]] int start_row() const override { return start_row_; }

  // Puts the console back as it was (input and output modes, the cursor's
  // size and visibility, the text colour, the code pages) and drops keys
  // typed meanwhile; the screen keeps what the program left, the cursor
  // where the program left it. Idempotent. When the window is too small to
  // show the screen, report follows the notice on a line of its own.
  // Until then a fault that nothing catches (on any thread), std::terminate
  // and abort() put the modes, cursor, colour and code pages back before
  // the process ends.
  void restore(std::string_view report = {});

  // For a program that must end at once (no memory left): puts back the
  // console of the device in use and writes line below what it shows, or
  // writes line on standard error when no device is in use. Allocates
  // nothing; the caller then ends the process.
  static void abandon(std::string_view line) noexcept;

  // poll_key(0) asks the console at most this often; between two looks it
  // answers from the keys already read (the tick is 16 ms on most systems).
  static constexpr int kLookGapMs = 10;
  static constexpr DWORD kShortToneMs = 50;
  // The window the screen needs.
  static constexpr int kMinCols = kScreenCols;
  static constexpr int kMinRows = kScreenRows;

  // The console as found, put back at the end.
  struct Saved {
    DWORD in_mode = 0;
    DWORD out_mode = 0;
    CONSOLE_CURSOR_INFO cursor{};
    WORD attributes = 7;
    UINT input_cp = 0;
    UINT output_cp = 0;
  };

 private:
  WinConsoleDevice(HANDLE in, HANDLE out);
  void start();
  void place_start();
  // Reads the window's size; true when it changed.
  bool read_window();
  [[nodiscard]] bool too_small() const { return cols_ < kMinCols || rows_ < kMinRows; }

  void check_window();
  // The window looked at, and the screen drawn again where it has to be.
  void catch_up_window();
  void draw(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor);
  void write_cells(const ScreenBuffer& screen, int row, int from, int to);
  void scroll_shown(unsigned lines);
  void clear_window();
  void show_notice();
  void show_cursor(const CursorState& cursor);
  void read_events();
  void take_key_event(const KEY_EVENT_RECORD& k);
  void restore_modes() noexcept;

  static BOOL WINAPI on_control(DWORD type);

  HANDLE in_;
  HANDLE out_;
  HANDLE wake_ = nullptr;  // set by the Ctrl-C handler
  Saved saved_;
  bool taken_ = false;
  bool restored_ = false;
  bool write_failed_ = false;
  bool input_lost_ = false;

  COORD origin_{0, 0};  // the buffer cell of screen column 1, row 1
  int cols_ = kScreenCols;  // the window's size
  int rows_ = kScreenRows;
  int start_col_ = 1;
  int start_row_ = 1;

  // What the console shows of each screen cell: the character and
  // attribute as drawn, or -1 where it shows something else.
  std::array<int, kScreenCols * kScreenRows> shown_{};
  unsigned shown_scrolls_ = 0;
  bool notice_shown_ = false;
  // The last screen drawn, for a repaint after the window changed.
  ScreenBuffer screen_;
  WriteLog written_;
  CursorState cursor_{};
  bool has_screen_ = false;
  // How the console's cursor was last set: -1 unknown, 0 hidden, else its size.
  int cursor_size_ = -1;
  COORD cursor_at_{-1, -1};

  bool repaint_ = false;  // the window changed: everything is drawn again
  unsigned tone_hz_ = 0;  // a tone is on
  bool tone_sounded_ = false;
  std::int64_t last_window_check_ = 0;

  DevicePolicy policy_;
  std::int64_t last_look_ = -kLookGapMs;  // the last poll_key(0) that asked the console
};

}  // namespace qv
