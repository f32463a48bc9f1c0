// A slow link between a terminal and a program: runs the command on a pty
// of its own and passes bytes each way after a set delay, as a distant host
// over a slow network would see them. The terminal's size goes to the
// command's pty at the start and whenever it changes.
//
//   qv_slow_link DELAY_MS COMMAND [ARG...]
// Exit status: the command's (128 + signal if a signal ended it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes in flight one way: each chunk with the time it arrives.
struct Lane {
  std::deque<std::pair<std::int64_t, std::string>> chunks;
  [[nodiscard]] std::int64_t next_due() const { return chunks.empty() ? -1 : chunks.front().first; }
};

volatile sig_atomic_t g_resized = 0;
void on_winch(int) { g_resized = 1; }

bool write_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes every chunk whose time has come.
bool deliver(Lane& lane, int fd) {
  while (!lane.chunks.empty() && lane.chunks.front().first <= now_ms()) {
    if (!write_all(fd, lane.chunks.front().second)) return false;
    lane.chunks.pop_front();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv_slow_link DELAY_MS COMMAND [ARG...]\n");
    return 2;
  }
  const int delay = std::atoi(argv[1]);
  termios saved{};
  const bool tty = ::tcgetattr(0, &saved) == 0;
  winsize ws{};
  ::ioctl(0, TIOCGWINSZ, &ws);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("qv_slow_link: pty");
    return 1;
  }
  const std::string slave_name = ::ptsname(master);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    // The far end's pty starts as the terminal's own was.
    if (tty) ::tcsetattr(slave, TCSANOW, &saved);
    ::ioctl(slave, TIOCSWINSZ, &ws);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  ::signal(SIGWINCH, on_winch);
  ::signal(SIGPIPE, SIG_IGN);
  if (tty) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }

  Lane to_program, to_terminal;
  bool input_open = true, output_open = true;
  char buf[65536];
  while (output_open || !to_terminal.chunks.empty()) {
    if (g_resized) {
      g_resized = 0;
      if (::ioctl(0, TIOCGWINSZ, &ws) == 0) ::ioctl(master, TIOCSWINSZ, &ws);
    }
    std::int64_t due = -1;
    for (const Lane* l : {&to_program, &to_terminal})
      if (l->next_due() >= 0 && (due < 0 || l->next_due() < due)) due = l->next_due();
    const int timeout = due < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, due - now_ms()));
    pollfd p[2] = {{input_open ? 0 : -1, POLLIN, 0}, {output_open ? master : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(0, buf, sizeof buf);
      if (got > 0) to_program.chunks.emplace_back(now_ms() + delay, std::string(buf, static_cast<std::size_t>(got)));
      else if (got == 0 || errno != EINTR) input_open = false;
    }
    if (n > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(master, buf, sizeof buf);
      if (got > 0) to_terminal.chunks.emplace_back(now_ms() + delay, std::string(buf, static_cast<std::size_t>(got)));
      else if (got == 0 || errno != EINTR) output_open = false;  // EIO: the far end has closed its pty
    }
    if (output_open && !deliver(to_program, master)) output_open = false;
    if (!output_open) to_program.chunks.clear();
    if (!deliver(to_terminal, 1)) break;
  }
  if (tty) ::tcsetattr(0, TCSANOW, &saved);
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
