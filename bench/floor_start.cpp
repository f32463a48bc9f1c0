// The start-up floor: what any program must do to show the menu, done the
// cheapest way. It takes the terminal into raw mode, reads FIDONET.NA in
// 64 KiB blocks, finds each line end with memchr, keeps each line's tag (its
// text up to and including its first blank, at most 24 characters), writes a
// menu frame of about 1.2 KB built from the first tags, and waits in poll for
// a key, as Quorvel does. Any key puts the terminal back and ends it. Only
// the C library is used.
//
// The tags go one after another into one region (a length byte, then the
// bytes), with the offset of each in a second one: the least a menu needs to
// show any tag. Each region's first 256 KiB come populated (one call instead
// of a fault per page): the tags of some 20,000 lines, the offsets of 65,536.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "floor_terminal.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kTagMax = 24;

// A region of pages: the first step mapped populated, each later one twice
// the size before it (mremap; its new pages come as they are touched).
struct Region {
  char* base = nullptr;
  std::size_t size = 0;

  bool reserve(std::size_t want) {
    if (want <= size) return true;
    std::size_t next = size == 0 ? 256 * 1024 : size * 2;
    while (next < want) next *= 2;
    void* p = size == 0 ? mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                        : mremap(base, size, next, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    size = next;
    return true;
  }
};

struct Tags {
  Region bytes;
  Region starts;  // std::uint32_t offsets into bytes
  std::size_t used = 0;
  std::uint32_t count = 0;

  bool add(const char* tag, std::size_t len) {
    if (!bytes.reserve(used + 1 + kTagMax) || !starts.reserve((count + 1) * sizeof(std::uint32_t))) return false;
    const auto at = static_cast<std::uint32_t>(used);
    std::memcpy(starts.base + count * sizeof at, &at, sizeof at);
    bytes.base[used] = static_cast<char>(len);
    std::memcpy(bytes.base + used + 1, tag, kTagMax);  // a fixed width copies fastest; the rest is overwritten
    used += 1 + len;
    ++count;
    return true;
  }
  // The tag's bytes and length.
  const char* get(std::uint32_t i, std::size_t& len) const {
    std::uint32_t at = 0;
    std::memcpy(&at, starts.base + i * sizeof at, sizeof at);
    len = static_cast<unsigned char>(bytes.base[at]);
    return bytes.base + at + 1;
  }
};

// The tag of a line: up to and including the first blank, at most 24 bytes.
// 32 bytes from line must be readable.
std::size_t tag_length(const char* line, std::size_t len) {
  const std::size_t n = len < kTagMax ? len : kTagMax;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const auto lo = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)), blank)));
  const auto hi = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16)), blank)));
  const unsigned mask = (lo | hi << 16) & ((1U << n) - 1);
  return mask != 0 ? static_cast<std::size_t>(__builtin_ctz(mask)) + 1 : n;
#else
  for (std::size_t i = 0; i < n; ++i)
    if (line[i] == ' ') return i + 1;
  return n;
#endif
}

bool load(Tags& tags) {
  const int fd = open("FIDONET.NA", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Both have room for the 32 bytes tag_length reads.
  static char buf[kBlock + 32];
  char carry[32] = {};  // the start of a line begun in the block before
  std::size_t carried = 0;
  bool in_line = false;
  for (;;) {
    const ssize_t got = read(fd, buf, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = buf;
    const char* const end = buf + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl != nullptr ? nl : end;
      if (in_line) {
        // Only the first 24 bytes of a line can hold its tag.
        const std::size_t more = static_cast<std::size_t>(stop - p);
        const std::size_t take = more < kTagMax - carried ? more : kTagMax - carried;
        std::memcpy(carry + carried, p, take);
        carried += take;
      }
      if (nl == nullptr) {
        if (!in_line) {
          const std::size_t more = static_cast<std::size_t>(end - p);
          carried = more < kTagMax ? more : kTagMax;
          std::memcpy(carry, p, carried);
          in_line = true;
        }
        break;
      }
      const char* line = in_line ? carry : p;
      std::size_t len = in_line ? carried : static_cast<std::size_t>(nl - p);
      if (len > 0 && line[len - 1] == '\r' && len <= kTagMax) --len;
      if (!tags.add(line, tag_length(line, len))) return false;
      in_line = false;
      carried = 0;
      p = nl + 1;
    }
  }
  if (in_line) {
    std::size_t len = carried;
    if (len > 0 && carry[len - 1] == '\r') --len;
    if (!tags.add(carry, tag_length(carry, len))) return false;
  }
  close(fd);
  return true;
}


// Appends to a fixed buffer; the frame is far smaller than it.
struct Out {
  char b[4096];
  std::size_t n = 0;
  void put(const char* s, std::size_t len) {
    if (len > sizeof b - n) len = sizeof b - n;
    std::memcpy(b + n, s, len);
    n += len;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void putf(const char* f, int v) {
    char t[32];
    const int len = std::snprintf(t, sizeof t, f, v);
    if (len > 0) put(t, static_cast<std::size_t>(len));
  }
};

// The menu as Quorvel paints it first: the title row, a shaded backdrop, a
// double box of 17 tags with the middle one selected and the hint beside it,
// and the footer. Runs of one character go out as REP, as a terminal with
// that capability gets them.
void frame(const Tags& tags, Out& o) {
  const char* shade = "\xe2\x96\x92";
  const char* vbar = "\xe2\x95\x91";
  // Right of the box: its shadow, two dark shades, then the backdrop to the row's end.
  auto box_shadow = [&] {
    o.put("\033[90m");
    o.put(shade);
    o.put(shade);
    o.put("\033[37m");
    o.put(shade);
    o.put("\033[51b\r\n");
  };
  o.put("\033[?7l\033(B\033[0;94;40m\033[H\033[2J\033[93;44mQuorvel 1.0fw\033[K\r\n\033[37;40m");
  o.put(shade);
  o.put("\033[79b\r\n");
  o.put(shade);
  o.put("\033[3b\xe2\x95\x94\xe2\x95\x90\033[94mAvailable Echos\033[37m\xe2\x95\x90\033[3b\xe2\x95\x97");
  o.put(shade);
  o.put("\033[53b\r\n");
  constexpr std::uint32_t kRows = 17;
  constexpr std::uint32_t kSelected = 8;
  for (std::uint32_t i = 0; i < kRows; ++i) {
    std::size_t len = 0;
    const char* tag = i < tags.count ? tags.get(i, len) : "";
    if (len > 20) len = 20;
    if (i == kSelected) {
      o.put("\033[44m    \033[40m");
      o.put(vbar);
      o.put("\033[97;44m");
      o.put(tag, len);
      o.putf("\033[%dC\033[37;40m", static_cast<int>(20 - len));
      o.put(vbar);
      o.put("  \033[44m  \033[92m<- Choose an echo tag from the menu to the left   \r\n\033[37;40m");
      continue;
    }
    o.put(shade);
    o.put("\033[3b");
    o.put(vbar);
    o.put(tag, len);
    o.putf("\033[%dC", static_cast<int>(20 - len));
    o.put(vbar);
    box_shadow();
  }
  o.put(shade);
  o.put("\033[3b\xe2\x95\x9a\xe2\x95\x90\033[19b\xe2\x95\x9d");
  box_shadow();
  o.put(shade);
  o.put("\033[5b\033[90m");
  o.put(shade);
  o.put("\033[21b\033[37m");
  o.put(shade);
  o.put("\033[51b\r\n");
  o.put(shade);
  o.put("\033[79b\r\n\033[44m\033[69X\033[69C\033[94mESC - EXIT!\033[?25l");
}

// Both at namespace scope, zero-initialized: a static inside a function
// would need a guard, and the guard the C++ runtime.
Tags g_tags;
Out g_frame;

}  // namespace

int main() {
  const qvb::RawTerminal raw;
  int status = 2;
  if (load(g_tags)) {
    frame(g_tags, g_frame);
    status = qvb::write_all(g_frame.b, g_frame.n) ? 0 : 1;
    // The key wait: poll, as Quorvel waits, then the key is read.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    while (status == 0 && poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    char key[64];
    if (status == 0) (void)!read(STDIN_FILENO, key, sizeof key);
    const char* bye = "\033[0m\033[?25h\033[?7h\r\n";
    (void)qvb::write_all(bye, std::strlen(bye));
  }
  raw.leave();
  return status;
}
