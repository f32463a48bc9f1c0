#include "platform/line_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::line_scan {

namespace {

// One word of the map for the 64 bytes at p.
inline std::uint64_t line_end_word(const char* p) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  auto piece = [&](int k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))));
  };
  return piece(0) | piece(1) << 16 | piece(2) << 32 | piece(3) << 48;
#else
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < kWordBytes; ++k)
    bits |= static_cast<std::uint64_t>((p[k] == '\r') | (p[k] == '\n')) << k;
  return bits;
#endif
}

// 1 when the byte at p ends a line: a CR, or an LF that is not the second
// half of a CR LF pair.
inline unsigned ends_line(const unsigned char* p) { return (p[0] == '\r') | ((p[0] == '\n') & (p[-1] != '\r')); }
// 1 when the byte at p is first and follows a line end.
inline unsigned may_start(const unsigned char* p, unsigned char first) {
  return (p[0] == first) & ((p[-1] == '\r') | (p[-1] == '\n'));
}

// The compiler makes a copy of a function for processors with AVX2 and picks
// one at start-up.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif

}  // namespace

void map_line_ends(const char* p, std::size_t n, std::uint64_t* map) {
  const std::size_t whole = n / kWordBytes;
  for (std::size_t w = 0; w < whole; ++w) map[w] = line_end_word(p + w * kWordBytes);
  if (const std::size_t rest = n % kWordBytes) {
    char tail[kWordBytes] = {};
    std::memcpy(tail, p + whole * kWordBytes, rest);
    map[whole] = line_end_word(tail) & ((std::uint64_t{1} << rest) - 1);
  }
}

// One pass over the bytes does both the counting and the search: the loop
// over 64 bytes at a time is one the compiler turns into vector
// instructions; a line start with the prefix's first byte is then looked at
// closely.
QV_VECTOR_CLONES Skipped skip_lines_without(const char* block, std::size_t from, std::size_t to, std::size_t end,
                                            std::string_view prefix) {
  const auto* b = reinterpret_cast<const unsigned char*>(block);
  const bool find = !prefix.empty();
  const unsigned char first = find ? static_cast<unsigned char>(prefix[0]) : 0;
  auto begins = [&](std::size_t s) {
    return s + prefix.size() <= end && std::memcmp(block + s, prefix.data(), prefix.size()) == 0;
  };
  if (from >= to || (find && begins(from))) return {0, from};
  std::size_t lines = b[from] == '\r' || b[from] == '\n';
  std::size_t i = from + 1;
  constexpr std::size_t kChunk = 64;
  while (to - i >= kChunk) {
    const unsigned char* q = b + i;
    unsigned char ends = 0;
    unsigned char starts = 0;
    for (std::size_t k = 0; k < kChunk; ++k) {
      ends = static_cast<unsigned char>(ends + ends_line(q + k));
      starts = static_cast<unsigned char>(starts | may_start(q + k, first));
    }
    if (find && starts != 0) {
      // A line start with the prefix's first byte: this chunk byte by byte.
      for (std::size_t k = 0; k < kChunk; ++k) {
        if (may_start(q + k, first) && begins(i + k)) return {lines, i + k};
        lines += ends_line(q + k);
      }
    } else {
      lines += ends;
    }
    i += kChunk;
  }
  for (; i < to; ++i) {
    if (find && may_start(b + i, first) && begins(i)) return {lines, i};
    lines += ends_line(b + i);
  }
  return {lines, to};
}

}  // namespace qv::line_scan
