// The real console: the controlling terminal in raw mode, showing the PC
// screen through the renderer and turning its key sequences into PC keys.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "term/key_decoder.h"
#include "term/render/renderer.h"
#include "term/terminal_modes.h"
#include "term/terminal_profile.h"
#include "os/posix/terminal_signals.h"
#include "ui/console_device.h"
#include "ui/device_policy.h"

namespace qv {

// There is no terminal to run on (no controlling terminal, or it cannot be
// put into raw mode). The message is one line for standard error.
class NoTerminal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalDevice final : public ConsoleDevice {
 public:
  // Opens /dev/tty, whatever standard input and output are, and takes it
  // over. Throws NoTerminal when there is none.
  static std::unique_ptr<TerminalDevice> open_controlling();

  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;
  // Restores the terminal as restore() does.
  ~TerminalDevice() override;

  // A frame with force false is held back as DevicePolicy says. A failed
  // write ends the program with run-time error 160.
  void present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor, bool force) override;
  // Reads and decodes keys; a lost terminal ends the program with run-time
  // error 161. Ctrl-C and SIGINT become break_pending(), Ctrl-Z suspends.
  // Keys are kept as DevicePolicy says: 15 at most, none while the terminal
  // is too small for the screen.
  bool poll_key(int timeout_ms) override;
  PcKey take_key() override;
  void flush_keys() override;
  [[nodiscard]] bool break_pending() const override;

  void tone_on(unsigned hz) override;  // rings the bell
  void tone_off() override {}
  void sleep_ms(unsigned ms) override;

  [[nodiscard]] DisplayKind display_kind() const override;
  [[nodiscard]] int start_col() const override { return start_col_; }
  [[nodiscard]] int start_row() const override { return start_row_; }

  // Sends the frame still held back, puts the terminal back as it was and
  // drops keys typed meanwhile. Idempotent; later calls of the device write
  // nothing. When the terminal is too small to show the screen, the cursor
  // goes below the notice, and report (what the screen says about the end,
  // such as "Runtime error 8") follows on a line of its own.
  void restore(std::string_view report = {});

  // For a program that must end at once, without unwinding (no memory is
  // left even for that): puts the terminal of the device in use back with
  // the bytes prepared for the signal handlers and writes line below, or
  // writes line on standard error when no device is in use. Allocates
  // nothing; the caller then ends the process.
  static void abandon(std::string_view line) noexcept;

  [[nodiscard]] int cols() const { return renderer_.cols(); }
  [[nodiscard]] int rows() const { return renderer_.rows(); }

 private:
  // The terminal's line modes: as found, to be put back, and the raw ones
  // the program works in.
  struct LineModes {
    struct termios saved{};
    struct termios raw{};
    bool taken = false;          // raw mode was set: saved is to be put back
    std::uint8_t susp_char = 0;  // the byte that suspends (0 when suspending is off)
  };
  // What still works of the link to the terminal.
  struct Link {
    bool write_failed = false;
    bool input_lost = false;
    bool restored = false;
  };
  // The next frame: the cursor last given to present and what the frame
  // must carry besides changes (the policy knows whether changes wait). The
  // renderer keeps the screen of the last frame sent.
  struct HeldFrame {
    CursorState cursor{};
    bool repaint = false;  // everything is to be painted again (resize, resume)
    bool bell = false;
  };

  TerminalDevice(int fd, TerminalEnv env, const TerminalProfile& profile);
  void start();
  void take_line_modes();
  void query_start_position();
  // The profile once the start-up probe has been answered (or not yet).
  void take_probe_answers();
  // The last answer came after the start-up wait: the profile it gives, and
  // the whole screen painted again if that changes how it is drawn.
  void take_late_answers();
  [[nodiscard]] RendererOptions renderer_options() const;
  // Before the terminal is given back: reads the answers still due, up to
  // the time they may take, so that none reaches the shell. The second also
  // in a signal handler: it only counts position reports, and allocates
  // nothing.
  void wait_for_answers();
  void drain_answers() const;
  void read_size(int& cols, int& rows) const;

  void handle_events();
  // Events, and the repaint they may ask for.
  void catch_up();
  // Appends the frame of the screen held (if any) and the bell to out.
  void compose_frame(std::string& out);
  // Sends it and prepares the handlers' restore string for its state.
  void send_frame();
  void write_all(const std::string& bytes);
  void read_input(std::int64_t now);
  void take_decoded(std::int64_t now);
  void take_reply(const TermInput& in);
  void suspend();
  void prepare_restore();

  static void on_signal(int sig);
  // wait_answers: the program ends, the answers still due are drained first.
  void emergency_restore(const PreparedBytes& bytes, bool wait_answers = false) const;

  int fd_;
  int wake_rd_ = -1;
  int wake_wr_ = -1;
  TerminalEnv env_;
  TerminalProfile profile_;
  Renderer renderer_;
  KeyDecoder decoder_;
  LineModes line_;
  PrivateModes modes_;
  Link link_;
  HeldFrame held_;
  SignalHandlers handlers_;
  // What the signal handlers write, prepared after every frame: the restore
  // string for an end, and for a stop.
  PreparedBytes ending_;
  PreparedBytes stopping_;
  CursorState prepared_for_{0, 0, {}};  // the cursor the prepared string places
  // What they were made from; leave starts as a string leave() never gives,
  // so that the first call makes them.
  struct Prepared {
    Renderer::RestoreInputs renderer;
    std::string leave = "-";
    friend bool operator==(const Prepared&, const Prepared&) = default;
  };
  Prepared prepared_;

  int start_col_ = 1;
  int start_row_ = 1;

  // The terminal's answers to the start-up queries.
  struct Replies {
    bool position = false;
    int row = 0;
    int col = 0;
    int sync_mode = -1;  // the value reported for mode 2026
    bool probing = false;  // the start-up probe's answers are being taken
    bool due = false;      // the wait ended before the last of them came
    ProbePlan plan;
    TerminalProfile first;  // the profile before the answers
    ProbeReplies probe;
  };
  Replies replies_;
  // How many position reports are still due, and until when the end waits
  // for them; read by the signal handlers too.
  volatile std::sig_atomic_t answers_due_ = 0;
  volatile std::int64_t answers_until_ms_ = 0;
  // Keys typed during the start-up wait: they reach the program once it
  // first waits for a key, as if still in the terminal, so that a screen
  // that drops keys typed ahead while it is drawn keeps them.
  std::deque<PcKey> early_keys_;

  std::string out_;
  DevicePolicy policy_;
  std::int64_t last_read_ms_ = -1000;
};

}  // namespace qv
