// Taking the terminal over: opening /dev/tty, raw mode, and asking the
// terminal where its cursor stands and what it supports.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/program_stop.h"
#include "term/code_page.h"
#include "os/posix/terminal.h"
#include "term/sequences.h"
#include "os/posix/terminal_io.h"
#include "os/posix/terminal_signals.h"

namespace qv {
namespace {

// How long the start waits for the probe's answers before it draws with
// what is known; answers that come later still count.
constexpr int kProbeWaitMs = 300;
// How long after the questions the end still waits for answers due.
constexpr int kAnswersAtEndMs = 3000;

}  // namespace

std::unique_ptr<TerminalDevice> TerminalDevice::open_controlling() {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    throw NoTerminal(std::string("no terminal to run on (/dev/tty: ") + std::strerror(errno) + ")");
  }
  if (!isatty(fd)) {
    close(fd);
    throw NoTerminal("no terminal to run on (/dev/tty is not a terminal)");
  }
  if (sig::active.load() != nullptr) {
    close(fd);
    throw NoTerminal("the terminal is already in use by this program");
  }
  TerminalEnv env = TerminalEnv::from_process();
  const TerminalProfile profile = choose_profile(env);
  if (!profile.cursor_addressing) {
    close(fd);
    throw NoTerminal("the terminal (TERM=" + env.term + ") cannot move its cursor, and a full screen needs that");
  }
  if (profile.bad_charset) {
    std::fprintf(stderr, "quorvel: QUORVEL_CHARSET must be %s; choosing by TERM and the locale\n", kCharsetValues);
  }
  if (profile.bad_palette) {
    std::fprintf(stderr, "quorvel: QUORVEL_PALETTE must be %s; using the PC's colours\n", kPaletteValues);
  }
  // The glyph tables for file text, before the renderer takes them.
  const std::string page_warning = use_code_page(env.codepage);
  if (!page_warning.empty()) std::fprintf(stderr, "%s\n", page_warning.c_str());
  std::unique_ptr<TerminalDevice> dev(new TerminalDevice(fd, std::move(env), profile));
  try {
    dev->start();
  } catch (const ProgramStop&) {
    throw NoTerminal("the terminal went away while starting");
  }
  return dev;
}

TerminalDevice::TerminalDevice(int fd, TerminalEnv env, const TerminalProfile& profile)
    : fd_(fd),
      env_(std::move(env)),
      profile_(profile),
      renderer_(profile.renderer_options()),
      modes_(profile.mode_save      ? PrivateModes::Keeping::Save
             : profile.mode_queries ? PrivateModes::Keeping::Ask
                                    : PrivateModes::Keeping::None,
             profile.meta_escape) {}

TerminalDevice::~TerminalDevice() { restore(); }

void TerminalDevice::read_size(int& cols, int& rows) const {
  struct winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = kScreenCols;
    rows = kScreenRows - 1;
  }
}

void TerminalDevice::take_line_modes() {
  if (tcgetattr(fd_, &line_.saved) != 0) {
    throw NoTerminal(std::string("no terminal to run on (") + std::strerror(errno) + ")");
  }
  struct termios& raw = line_.raw;
  raw = line_.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Reads never block (the descriptor is non-blocking); one byte is enough
  // to make input available, so a read of 0 bytes means the terminal is gone.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (!tty::set_flags(fd_, FD_CLOEXEC, O_NONBLOCK) || tcsetattr(fd_, TCSANOW, &raw) != 0) {
    throw NoTerminal(std::string("cannot set up the terminal (") + std::strerror(errno) + ")");
  }
  line_.taken = true;
}

void TerminalDevice::start() {
  take_line_modes();

  int pipe_fds[2];
  if (pipe(pipe_fds) == 0) {
    wake_rd_ = pipe_fds[0];
    wake_wr_ = pipe_fds[1];
    tty::set_flags(wake_rd_, FD_CLOEXEC, O_NONBLOCK);
    tty::set_flags(wake_wr_, FD_CLOEXEC, O_NONBLOCK);
  }

  KeyDecoder::Options kopt = profile_.key_options();
  kopt.verase = line_.saved.c_cc[VERASE] != _POSIX_VDISABLE ? line_.saved.c_cc[VERASE] : 127;
  decoder_ = KeyDecoder(kopt);

  sig::wake_fd = wake_wr_;
  sig::active.store(this);
  sig::winch = 0;
  sig::resumed = 0;
  sig::handed_back = 0;
  sig::interrupt = 0;
  handlers_.install(&TerminalDevice::on_signal);
  if (handlers_.handles(SIGTSTP)) {
    // Suspending on Ctrl-Z is ours to do, as the terminal no longer does it.
    const cc_t susp = line_.saved.c_cc[VSUSP];
    line_.susp_char = susp != _POSIX_VDISABLE ? static_cast<std::uint8_t>(susp) : 0;
  }
  prepare_restore();
  query_start_position();
  prepare_restore();
}

void TerminalDevice::query_start_position() {
  std::string asked = modes_.query();
  if (profile_.mode_queries) asked += seq::mode_query(seq::kSynchronizedMode);
  const ProbePlan plan = plan_probe(profile_, env_);
  replies_.plan = plan;
  replies_.first = profile_;
  if (profile_.position_query) asked = probe_bytes(plan, asked, plan.glyphs || plan.repeat ? modes_.autowrap_off() : "");
  if (profile_.position_query) {
    answers_until_ms_ = tty::now_ms() + kAnswersAtEndMs;
    answers_due_ = plan.positions();
  }
  if (!asked.empty()) write_all(asked);
  // What puts the terminal back now includes what the probe changed.
  prepare_restore();

  // Wait briefly for the answers; the position reports come last, so the
  // last of them ends the wait. Keys typed meanwhile are kept.
  if (profile_.position_query) {
    const auto want = static_cast<std::size_t>(plan.positions());
    replies_.probing = true;
    decoder_.expect_positions(plan.positions());
    const std::int64_t deadline = tty::now_ms() + kProbeWaitMs;
    for (;;) {
      const std::int64_t now = tty::now_ms();
      if (replies_.probe.positions.size() >= want || now >= deadline) break;
      const int ready = tty::wait_input(fd_, -1, static_cast<int>(deadline - now));
      if (ready & (tty::kReadable | tty::kHangUp)) {
        read_input(tty::now_ms());
        take_decoded(tty::now_ms());
      }
    }
    replies_.probing = false;
    // The rest still counts when it comes: the decoder goes on expecting it.
    replies_.due = replies_.probe.positions.size() < want;
    if (!replies_.probe.positions.empty()) {
      replies_.position = true;
      replies_.row = replies_.probe.positions.front().row;
      replies_.col = replies_.probe.positions.front().col;
    }
  }
  take_probe_answers();
  // Not xterm after all: nothing is saved with XTSAVE (the modes were not
  // asked either, so they end as a terminal's defaults).
  if (replies_.first.mode_save && !profile_.mode_save) modes_ = PrivateModes(PrivateModes::Keeping::None, false);

  int cols = 0;
  int rows = 0;
  read_size(cols, rows);
  renderer_ = Renderer(renderer_options(), cols, rows);

  // The PC screen is the terminal's top-left 80x25. The banner and the
  // loading line (four rows from the cursor on) must be in view: scroll the
  // terminal up like a shell when the cursor stands lower.
  std::string moves = modes_.enter();
  int row = replies_.row;
  int col = replies_.col;
  if (!replies_.position) {
    moves += "\r\n";
    row = rows;
    col = 1;
  } else if (col > kScreenCols) {
    moves += "\r\n";
    row = std::min(row + 1, rows);
    col = 1;
  }
  row = std::clamp(row, 1, std::max(rows, 1));
  col = std::max(col, 1);
  const int target = std::max(1, std::min(rows, kScreenRows) - 3);
  if (row > target) {
    moves += cup(1, rows);
    moves.append(static_cast<std::size_t>(row - target), '\n');
    row = target;
  }
  moves += cup(col, row);
  write_all(moves);
  start_row_ = row;
  start_col_ = col;
}

void TerminalDevice::take_probe_answers() {
  profile_ = settle_profile(env_, replies_.first, replies_.plan, replies_.probe);
  decoder_.set_keys(profile_.key_options());
}

void TerminalDevice::take_late_answers() {
  take_probe_answers();
  const RendererOptions opt = renderer_options();
  if (opt == renderer_.options()) return;
  renderer_.set_options(opt);
  held_.repaint = true;
}

RendererOptions TerminalDevice::renderer_options() const {
  RendererOptions opt = profile_.renderer_options();
  opt.synchronized = replies_.sync_mode == 1 || replies_.sync_mode == 2;
  return opt;
}

void TerminalDevice::wait_for_answers() {
  while (replies_.due && !link_.input_lost) {
    const std::int64_t now = tty::now_ms();
    while (auto in = decoder_.next_input(now))
      if (in->kind != TermInput::Kind::Key) take_reply(*in);
    if (!replies_.due || now >= answers_until_ms_) return;
    const int ready = tty::wait_input(fd_, -1, static_cast<int>(answers_until_ms_ - now));
    if (ready & (tty::kReadable | tty::kHangUp)) read_input(tty::now_ms());
  }
}

}  // namespace qv
