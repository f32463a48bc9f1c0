#include "os/posix/terminal.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "base/program_stop.h"
#include "os/posix/terminal_io.h"
#include "os/posix/terminal_signals.h"

namespace qv {

void TerminalDevice::write_all(const std::string& bytes) {
  if (link_.write_failed) return;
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
      link_.write_failed = true;
      throw ProgramStop::error(rt::kDeviceWriteFault);
    }
  }
}

void TerminalDevice::handle_events() {
  if (sig::interrupt) {
    sig::interrupt = 0;
    policy_.press_break();
  }
  if (sig::resumed) {
    // Back from a stop: the shell may have changed modes and screen.
    sig::resumed = 0;
    tcsetattr(fd_, TCSANOW, &line_.raw);
    sig::winch = 1;
    renderer_.invalidate();
    modes_.lost(sig::handed_back != 0);
    sig::handed_back = 0;
    held_.repaint = true;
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
    held_.repaint = true;
    policy_.size_changed(renderer_.too_small());
  }
}

void TerminalDevice::catch_up() {
  handle_events();
  // Modes set again: also after a late answer to a mode question.
  if ((held_.repaint || modes_.sets_again()) && renderer_.has_screen() && !link_.write_failed) send_frame();
}

void TerminalDevice::compose_frame(std::string& out) {
  out += modes_.take_again();
  if (renderer_.has_screen()) renderer_.render(held_.cursor, out);
  if (held_.bell) out += '\a';
  policy_.frame_sent();
  held_.repaint = held_.bell = false;
}

void TerminalDevice::send_frame() {
  // The terminal shows the screen and the cursor already (a wait after a
  // frame, a key read after its look): there is nothing to make.
  if (!held_.bell && !modes_.sets_again() && !renderer_.frame_due(held_.cursor)) {
    policy_.frame_sent();
    held_.repaint = false;
    return;
  }
  out_.clear();
  compose_frame(out_);
  // The handlers' restore string follows the frame's state and cursor.
  const CursorState& cursor = held_.cursor;
  if (!out_.empty() || cursor.col != prepared_for_.col || cursor.row != prepared_for_.row) {
    prepared_for_ = cursor;
    prepare_restore();
  }
  if (!out_.empty()) write_all(out_);
}

void TerminalDevice::present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor,
                             bool force) {
  set_presents_to_skip(0);
  if (link_.restored || link_.write_failed) return;
  handle_events();
  held_.cursor = cursor;
  if (!force && !held_.bell && !held_.repaint && policy_.hold_frame(tty::coarse_now_ms())) {
    // Held back: the next few calls would be too, and the console need not
    // make them (a long loop calls once per line).
    set_presents_to_skip(DevicePolicy::kPresentsHeldBack);
    return;
  }
  if (policy_.screen_to_take(written)) renderer_.take(screen, written);
  send_frame();
}

void TerminalDevice::read_input(std::int64_t now) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
      if (static_cast<std::size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of input or an error: the terminal hung up.
    link_.input_lost = true;
    throw ProgramStop::error(rt::kDeviceReadFault);
  }
}

void TerminalDevice::take_decoded(std::int64_t now) {
  while (auto in = decoder_.next_input(now)) {
    if (in->kind != TermInput::Kind::Key) {
      take_reply(*in);
      continue;
    }
    const PcKey k = in->key;
    // Ctrl-C is the PC's Ctrl-Break, even where it is the suspend character.
    if (line_.susp_char != 0 && k.ch == line_.susp_char && k.ch != key::kCtrlC) {
      suspend();
      continue;
    }
    // Keys typed while the start-up waits for the terminal's answers are
    // kept apart, to come first at the first wait for a key; Ctrl-C acts now.
    if (replies_.probing && k.ch != key::kCtrlC) {
      if (early_keys_.size() < DevicePolicy::kKeyBufferSize) early_keys_.push_back(k);
      continue;
    }
    policy_.key_typed(k, renderer_.too_small());
  }
}

void TerminalDevice::take_reply(const TermInput& in) {
  // The probe's answers count whenever they come; the last one settles it.
  const bool probe = replies_.probing || replies_.due;
  if (in.kind == TermInput::Kind::Position) {
    if (!probe) return;
    replies_.probe.positions.push_back({in.row, in.col});
    const auto want = static_cast<std::size_t>(replies_.plan.positions());
    answers_due_ = static_cast<std::sig_atomic_t>(want - std::min(want, replies_.probe.positions.size()));
    if (replies_.due && answers_due_ == 0) {
      replies_.due = false;
      if (!link_.restored) take_late_answers();
    }
  } else if (in.kind == TermInput::Kind::Identity) {
    if (probe) {
      replies_.probe.identity = in.mode;
      replies_.probe.identity_version = in.value;
    }
  } else if (in.kind == TermInput::Kind::Version) {
    if (probe) replies_.probe.version = in.text;
  } else if (in.kind == TermInput::Kind::Mode && in.mode == 2026) {
    replies_.sync_mode = in.value;
  } else if (in.kind == TermInput::Kind::Mode) {
    modes_.answer(in.mode, in.value);
  }
}

void TerminalDevice::suspend() {
  // The handler puts the terminal back, stops, and takes it again on SIGCONT.
  kill(0, SIGTSTP);
  handle_events();
}

bool TerminalDevice::poll_key(int timeout_ms) {
  if (link_.restored || link_.input_lost) throw ProgramStop::error(rt::kDeviceReadFault);
  if (timeout_ms > 0 && !early_keys_.empty()) {
    // The first wait for a key: those typed during the start-up wait come
    // first, in order (unless nobody could see what they would do).
    std::deque<PcKey> later;
    while (policy_.has_key()) later.push_back(policy_.take_key());
    for (const PcKey k : early_keys_) policy_.key_typed(k, renderer_.too_small());
    for (const PcKey k : later) policy_.key_typed(k, renderer_.too_small());
    early_keys_.clear();
  }
  catch_up();
  if (held_.bell && !link_.write_failed) send_frame();
  if (policy_.keys_full()) {
    // A full buffer: what comes meanwhile is dropped now, instead of
    // waiting in the terminal to fill the buffer again.
    const std::int64_t t = tty::now_ms();
    read_input(t);
    take_decoded(t);
  }
  if (policy_.has_key()) return true;

  std::int64_t now = tty::now_ms();
  take_decoded(now);
  if (policy_.has_key()) return true;

  if (timeout_ms <= 0) {
    // Called once per line of long work: look at the terminal only every
    // few milliseconds.
    if (now - last_read_ms_ < 2) return false;
    last_read_ms_ = now;
    read_input(now);
    take_decoded(now);
    return policy_.has_key();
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
      catch_up();
    }
    if (ready & (tty::kReadable | tty::kHangUp)) {
      last_read_ms_ = now;
      read_input(now);
      if ((ready & tty::kHangUp) && !(ready & tty::kReadable)) {
        link_.input_lost = true;
        throw ProgramStop::error(rt::kDeviceReadFault);
      }
    }
    take_decoded(now);
    if (held_.repaint || modes_.sets_again()) catch_up();  // late answers
    if (policy_.has_key()) return true;
    if (now >= deadline) return false;
  }
}

PcKey TerminalDevice::take_key() { return policy_.take_key(); }

void TerminalDevice::flush_keys() {
  if (!link_.restored && !link_.input_lost) {
    const std::int64_t now = tty::now_ms();
    read_input(now);
    take_decoded(now);
  }
  policy_.clear_keys();
  early_keys_.clear();
}

bool TerminalDevice::break_pending() const { return policy_.break_pressed() || sig::interrupt != 0; }

void TerminalDevice::tone_on(unsigned hz) {
  (void)hz;
  held_.bell = true;
}

void TerminalDevice::sleep_ms(unsigned ms) {
  if (held_.bell && !link_.restored && !link_.write_failed) send_frame();
  tty::sleep_for_ms(ms);
}

DisplayKind TerminalDevice::display_kind() const {
  return profile_.colours == ColourCaps::Mono ? DisplayKind::Monochrome : DisplayKind::Colour;
}

void TerminalDevice::restore(std::string_view report) {
  if (link_.restored) return;
  link_.restored = true;
  // A stop now would take the terminal again on resume, after it was handed
  // back: hold SIGTSTP until the handlers are gone, then let it act as usual.
  sigset_t tstp, old_mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &old_mask);
  if (line_.taken) {
    if (!link_.write_failed) {
      try {
        std::string out;
        if (policy_.frame_held() || held_.repaint || held_.bell) compose_frame(out);
        out += renderer_.restore_string();
        out += modes_.leave();
        if (renderer_.too_small()) {
          // The screen was never seen: what it says about the end follows,
          // below the notice, where the shell's prompt comes next.
          out += "\r\n";
          if (!report.empty()) {
            out += report;
            out += "\r\n";
          }
        }
        write_all(out);
        // Answers still on their way would reach the shell as typed text.
        wait_for_answers();
        // Keys typed while the program ends are still on their way: give
        // them a moment to arrive, then drop them with the rest.
        tty::sleep_for_ms(25);
      } catch (const ProgramStop&) {
        // The terminal is gone; put back what can still be put back.
      } catch (const std::bad_alloc&) {
        // No memory for the frame: the string prepared for the handlers.
        ending_.write_to(fd_);
      }
    }
    tcflush(fd_, TCIFLUSH);
    tcsetattr(fd_, TCSANOW, &line_.saved);
  }
  sig::active.store(nullptr);
  handlers_.uninstall();
  sig::wake_fd = -1;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (wake_rd_ >= 0) close(wake_rd_);
  if (wake_wr_ >= 0) close(wake_wr_);
  wake_rd_ = wake_wr_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace qv
