// The scans that find line ends and line starts in a block of text, many
// bytes at a time: the one place where the reader's speed is made. Portable
// C++ here; the vector instructions, where the processor has them, are
// chosen inside line_scan.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::line_scan {

inline constexpr std::size_t kWordBytes = 64;  // bytes per word of the line-end map

// Words of the line-end map for n bytes.
constexpr std::size_t map_words(std::size_t n) { return (n + kWordBytes - 1) / kWordBytes; }

// The line-end map of p[0, n): bit k of word i is set when byte 64 i + k is
// a CR or an LF. Bits past n are clear. `map` holds map_words(n) words.
void map_line_ends(const char* p, std::size_t n, std::uint64_t* map);

// One word of the map for the 64 bytes at p, without vector instructions:
// the path for other processors, and the one the vector path is tested
// against.
std::uint64_t line_end_word_portable(const char* p);

// The first line end at or after `from` (< n) in the map of n bytes, or n.
inline std::size_t next_line_end(const std::uint64_t* map, std::size_t n, std::size_t from) {
  std::size_t w = from / kWordBytes;
  std::uint64_t bits = map[w] & (~std::uint64_t{0} << (from % kWordBytes));
  const std::size_t words = map_words(n);
  while (bits == 0) {
    if (++w == words) return n;
    bits = map[w];
  }
  return w * kWordBytes + static_cast<std::size_t>(std::countr_zero(bits));
}

// The first CR or LF in p[from, n), or n: a search a map word at a time,
// for a line read on its own (a whole block's map costs a pass over the
// block, which a scan that only reads the odd line does not need).
std::size_t first_line_end(const char* p, std::size_t from, std::size_t n);

// Where the text of a block of n bytes ends: at its first Ctrl-Z (26), which
// ends the file's text, or n.
inline std::size_t text_end(const char* p, std::size_t n) {
  const void* z = n == 0 ? nullptr : std::memchr(p, 26, n);
  return z == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(z) - p);
}

struct Skipped {
  std::size_t lines;  // line ends passed over
  std::size_t stop;   // where the scan stopped: a line start
};

// Goes through b[from, to), from a line start to the start of the block's
// last line, counting line ends (CR LF as one; a lone CR or LF as one), and
// stops at the first line that begins with prefix, whose bytes may run on
// to end; an empty prefix begins no line. b[from - 1] is not looked at: the
// line at `from` is taken to start there.
Skipped skip_lines_without(const char* b, std::size_t from, std::size_t to, std::size_t end,
                           std::string_view prefix);
// The same without vector instructions: the path for other processors, and
// the one the vector path is tested against.
Skipped skip_lines_without_bytewise(const char* b, std::size_t from, std::size_t to, std::size_t end,
                                    std::string_view prefix);

}  // namespace qv::line_scan
