#include "platform/terminal.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "base/program_stop.h"
#include "platform/terminal_io.h"
#include "platform/terminal_replies.h"
#include "platform/terminal_signals.h"

namespace qv {
namespace {

// Keys typed ahead that are kept, as many as the PC's keyboard buffer holds.
constexpr std::size_t kKeyBufferSize = 15;

}  // namespace

void TerminalDevice::write_all(const std::string& bytes) {
  if (write_failed_) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      tty::wait_writable(fd_, -1);
    } else {
      // The terminal went away: nothing more is written to it.
      write_failed_ = true;
      throw ProgramStop::error(rt::kDeviceWriteFault);
    }
  }
}

void TerminalDevice::handle_events() {
  if (sig::interrupt) {
    sig::interrupt = 0;
    break_ = true;
  }
  if (sig::resumed) {
    // Back from a stop: the shell may have changed modes and screen.
    sig::resumed = 0;
    tcsetattr(fd_, TCSANOW, &raw_);
    sig::winch = 1;
    renderer_.invalidate();
    if (profile_.meta_escape) resume_prefix_ = true;
    repaint_pending_ = true;
  }
  if (sig::winch) {
    sig::winch = 0;
    int cols = 0;
    int rows = 0;
    read_size(cols, rows);
    // Everything is painted again even at the size last known: the terminal
    // may have been smaller in between and lost what it showed.
    renderer_.set_size(cols, rows);
    renderer_.invalidate();
    repaint_pending_ = true;
  }
}

void TerminalDevice::send_frame(ScreenBuffer& screen, const CursorState& cursor) {
  out_.clear();
  if (resume_prefix_) {
    out_ += "\x1b[?1036h";
    resume_prefix_ = false;
  }
  renderer_.render(screen, cursor, out_);
  if (bell_pending_) out_ += '\a';
  bell_pending_ = false;
  frame_pending_ = false;
  repaint_pending_ = false;
  // The handlers' restore string follows the frame's state and cursor.
  if (!out_.empty() || cursor.col != prepared_col_ || cursor.row != prepared_row_) {
    prepared_col_ = cursor.col;
    prepared_row_ = cursor.row;
    prepare_restore();
  }
  if (!out_.empty()) write_all(out_);
}

void TerminalDevice::send_bell() {
  if (last_screen_ != nullptr) {
    send_frame(*last_screen_, last_cursor_);
  } else {
    bell_pending_ = false;
    write_all("\a");
  }
}

void TerminalDevice::present(ScreenBuffer& screen, const CursorState& cursor, bool force) {
  if (restored_ || write_failed_) return;
  handle_events();
  last_screen_ = &screen;
  last_cursor_ = cursor;
  if (!force && !bell_pending_ && !repaint_pending_) {
    // Changes wait a moment for the ones that follow them, so that a screen
    // drawn in steps goes out whole, and long work sends at most one frame
    // per gap.
    const std::int64_t now = tty::now_ms();
    if (!frame_pending_) {
      frame_pending_ = true;
      pending_since_ms_ = now;
      return;
    }
    if (now - pending_since_ms_ < kFrameGapMs) return;
  }
  send_frame(screen, cursor);
}

void TerminalDevice::read_input(std::int64_t now) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (now < late_report_until_) {
        // The position report that did not come in time at start-up.
        std::string chunk(buf, static_cast<std::size_t>(n));
        Reports rep;
        cut_reports(chunk, rep, true);
        if (rep.position) late_report_until_ = 0;
        decoder_.feed(chunk, now);
      } else {
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
      }
      if (static_cast<std::size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of input or an error: the terminal hung up.
    input_lost_ = true;
    throw ProgramStop::error(rt::kDeviceReadFault);
  }
}

void TerminalDevice::take_decoded(std::int64_t now) {
  while (auto k = decoder_.next(now)) {
    if (k->ch == 3) {  // Ctrl-C is the PC's Ctrl-Break
      break_ = true;
      continue;
    }
    if (susp_char_ != 0 && k->ch == susp_char_) {
      suspend();
      continue;
    }
    // The PC's keyboard buffer holds 15 keys and loses those typed into a
    // full one: a paste or a held key cannot queue up minutes of work.
    if (keys_.size() < kKeyBufferSize) keys_.push_back(*k);
  }
}

void TerminalDevice::suspend() {
  // The handler puts the terminal back, stops, and takes it again on SIGCONT.
  kill(0, SIGTSTP);
  handle_events();
}

bool TerminalDevice::poll_key(int timeout_ms) {
  if (restored_ || input_lost_) throw ProgramStop::error(rt::kDeviceReadFault);
  handle_events();
  if (repaint_pending_ && last_screen_ != nullptr && !write_failed_) send_frame(*last_screen_, last_cursor_);
  if (bell_pending_ && !write_failed_) send_bell();
  if (keys_.size() >= kKeyBufferSize) {
    // A full buffer: what comes meanwhile is dropped now, instead of
    // waiting in the terminal to fill the buffer again.
    const std::int64_t t = tty::now_ms();
    read_input(t);
    take_decoded(t);
  }
  if (!keys_.empty()) return true;

  std::int64_t now = tty::now_ms();
  take_decoded(now);
  if (!keys_.empty()) return true;

  if (timeout_ms <= 0) {
    // Called once per line of long work: look at the terminal only every
    // few milliseconds.
    if (now - last_read_ms_ < 2) return false;
    last_read_ms_ = now;
    read_input(now);
    take_decoded(now);
    return !keys_.empty();
  }

  const std::int64_t deadline = now + timeout_ms;
  for (;;) {
    if (break_pending()) return false;
    int wait = static_cast<int>(deadline - now);
    const int esc = decoder_.ms_until_timeout(now);
    if (esc >= 0) wait = std::min(wait, std::max(esc, 1));
    const int ready = tty::wait_input(fd_, wake_rd_, std::max(wait, 0));
    now = tty::now_ms();
    if (ready & tty::kWoken) {
      char drain[64];
      while (read(wake_rd_, drain, sizeof drain) > 0) {
      }
      handle_events();
      if (repaint_pending_ && last_screen_ != nullptr && !write_failed_) send_frame(*last_screen_, last_cursor_);
    }
    if (ready & (tty::kReadable | tty::kHangUp)) {
      last_read_ms_ = now;
      read_input(now);
      if ((ready & tty::kHangUp) && !(ready & tty::kReadable)) {
        input_lost_ = true;
        throw ProgramStop::error(rt::kDeviceReadFault);
      }
    }
    take_decoded(now);
    if (!keys_.empty()) return true;
    if (now >= deadline) return false;
  }
}

PcKey TerminalDevice::take_key() {
  if (keys_.empty()) return PcKey{};
  const PcKey k = keys_.front();
  keys_.pop_front();
  return k;
}

void TerminalDevice::flush_keys() {
  if (!restored_ && !input_lost_) {
    const std::int64_t now = tty::now_ms();
    read_input(now);
    take_decoded(now);
  }
  keys_.clear();
}

bool TerminalDevice::break_pending() const { return break_ || sig::interrupt != 0; }

void TerminalDevice::tone_on(unsigned hz) {
  (void)hz;
  bell_pending_ = true;
}

void TerminalDevice::sleep_ms(unsigned ms) {
  if (bell_pending_ && !restored_ && !write_failed_) send_bell();
  tty::sleep_for_ms(ms);
}

DisplayKind TerminalDevice::display_kind() const {
  return profile_.colours == ColourCaps::Mono ? DisplayKind::Monochrome : DisplayKind::Colour;
}

void TerminalDevice::restore() {
  if (restored_) return;
  restored_ = true;
  // A stop now would take the terminal again on resume, after it was handed
  // back: hold SIGTSTP until the handlers are gone, then let it act as usual.
  sigset_t tstp, old_mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &old_mask);
  if (modes_saved_) {
    if (!write_failed_) {
      try {
        std::string out;
        if (resume_prefix_) out += "\x1b[?1036h";
        if (last_screen_ != nullptr && (frame_pending_ || repaint_pending_ || bell_pending_))
          renderer_.render(*last_screen_, last_cursor_, out);
        if (bell_pending_) out += '\a';
        out += renderer_.restore_string();
        if (profile_.meta_escape) out += "\x1b[?1036l";
        write_all(out);
        // Keys typed while the program ends are still on their way: give
        // them a moment to arrive, then drop them with the rest.
        tty::sleep_for_ms(25);
      } catch (const ProgramStop&) {
        // The terminal is gone; put back what can still be put back.
      }
    }
    tcflush(fd_, TCIFLUSH);
    tcsetattr(fd_, TCSANOW, &saved_);
  }
  uninstall_signals();
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  last_screen_ = nullptr;
  if (wake_rd_ >= 0) close(wake_rd_);
  if (wake_wr_ >= 0) close(wake_wr_);
  wake_rd_ = wake_wr_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace qv