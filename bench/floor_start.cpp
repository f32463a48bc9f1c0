// The start-up floor: what any program must do to show the menu, done the
// cheapest way. It reads FIDONET.NA in 64 KiB blocks, finds each line end
// with memchr, keeps each line's tag (up to its first blank, at most 24
// characters) and writes a frame of about 1.3 KB to the terminal. Only the
// C library is used, so that it starts as fast as a program can.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kBlock = 64 * 1024;
constexpr int kTags = 65535;
char g_tags[kTags][25];

}  // namespace

int main() {
  const int fd = open("FIDONET.NA", O_RDONLY);
  if (fd < 0) return 2;
  static char buf[kBlock + 256];
  int n = 0;
  int kept = 0;       // bytes of the line begun in the last block
  char line[256];
  for (;;) {
    const ssize_t got = read(fd, buf, kBlock);
    if (got <= 0) break;
    const char* p = buf;
    const char* end = buf + got;
    while (p < end && n < kTags) {
      const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = e ? e : end;
      const int take = static_cast<int>(stop - p) < 255 - kept ? static_cast<int>(stop - p) : 255 - kept;
      std::memcpy(line + kept, p, static_cast<std::size_t>(take));
      kept += take;
      if (!e) break;
      const char* blank = static_cast<const char*>(std::memchr(line, ' ', static_cast<std::size_t>(kept)));
      int len = blank ? static_cast<int>(blank - line) + 1 : 0;
      if (len > 24) len = 24;
      std::memcpy(g_tags[n], line, static_cast<std::size_t>(len));
      g_tags[n][len] = 0;
      ++n;
      kept = 0;
      p = e + 1;
    }
  }
  close(fd);
  // A frame of 17 tags in a box, with colours and cursor moves: about 1.3 KB.
  char frame[4096];
  int len = std::snprintf(frame, sizeof frame, "\033[?1049h\033[H\033[2J\033[0;37;44m Quorvel 1.0fw%66s\r\n", "");
  for (int i = 0; i < 17 && i < n; ++i)
    len += std::snprintf(frame + len, sizeof frame - static_cast<std::size_t>(len),
                         "\033[%d;5H\033[1;33;44m\xe2\x95\x91\033[0;37;40m%-20s\033[1;33;44m\xe2\x95\x91\033[0m%40s", i + 4,
                         g_tags[i], "");
  len += std::snprintf(frame + len, sizeof frame - static_cast<std::size_t>(len), "\033[24;70HESC - EXIT!\033[25;1H");
  ssize_t w = write(1, frame, static_cast<std::size_t>(len));
  (void)w;
  return 0;
}
