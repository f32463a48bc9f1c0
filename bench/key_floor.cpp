// The floor for a key's processor time: a program that does only what any
// program must to answer a key on a terminal. It takes the terminal into raw
// mode, writes the first frame, and then for every Down key it reads writes
// the next frame, waiting in poll for the next key as Quorvel does. The
// frames are Quorvel's own bytes, recorded by qv_bench, so both programs
// write the same bytes for the same keys.
//
//   qv_key_floor FRAMES
//
// FRAMES holds the frames one after another, each as a 4-byte length (host
// order) and its bytes. Keys after the last frame are read and passed over;
// the program ends at the end of input or on q.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "floor_terminal.h"

namespace {

std::vector<std::string> read_frames(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at + 4 <= all.size()) {
    std::uint32_t len = 0;
    std::memcpy(&len, all.data() + at, 4);
    at += 4;
    if (len > all.size() - at) break;
    frames.emplace_back(all, at, len);
    at += len;
  }
  return frames;
}

bool write_all(std::string_view s) { return qvb::write_all(s.data(), s.size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_key_floor FRAMES\n");
    return 2;
  }
  const std::vector<std::string> frames = read_frames(argv[1]);
  if (frames.empty()) {
    std::fprintf(stderr, "qv_key_floor: no frames in %s\n", argv[1]);
    return 2;
  }
  const qvb::RawTerminal raw;

  std::size_t next = 0;
  bool ok = write_all(frames[next++]);
  // Down is CSI B or SS3 B; the terminal's answers to Quorvel's start-up
  // queries, which the first frame carries, are read and passed over.
  std::string pending;
  char buf[4096];
  while (ok) {
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    if (pending.find('q') != std::string::npos) break;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t esc = pending.find('\x1b', pos);
      if (esc == std::string::npos || esc + 3 > pending.size()) break;
      if ((pending[esc + 1] == '[' || pending[esc + 1] == 'O') && pending[esc + 2] == 'B' && next < frames.size())
        ok = ok && write_all(frames[next++]);
      pos = esc + 1;
    }
    // Keep a sequence cut short by the read for the next one.
    const std::size_t keep = pending.rfind('\x1b');
    pending = keep != std::string::npos && keep + 3 > pending.size() ? pending.substr(keep) : std::string();
  }
  raw.leave();
  return ok ? 0 : 1;
}
