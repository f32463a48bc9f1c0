#include "files/line_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_HAVE_AVX2_PATH 1
#endif

namespace qv::line_scan {

namespace {

// The bytes of v equal to the byte in every byte of pat: 0x80 in each.
inline std::uint64_t equal_bytes(std::uint64_t v, std::uint64_t pat) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = v ^ pat;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The 0x80 bits of the eight bytes of m as eight bits, byte 0 lowest.
inline std::uint64_t gather_bytes(std::uint64_t m) { return ((m >> 7) * 0x0102040810204080ULL) >> 56; }

}  // namespace

// Eight bytes at a time in a 64-bit word, where the bytes lie in it lowest
// first; byte by byte elsewhere.
std::uint64_t line_end_word_portable(const char* p) {
  std::uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (unsigned k = 0; k < kWordBytes; k += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + k, 8);
      bits |= gather_bytes(equal_bytes(v, 0x0D0D0D0D0D0D0D0DULL) | equal_bytes(v, 0x0A0A0A0A0A0A0A0AULL)) << k;
    }
  } else {
    for (unsigned k = 0; k < kWordBytes; ++k)
      bits |= static_cast<std::uint64_t>((p[k] == '\r') | (p[k] == '\n')) << k;
  }
  return bits;
}

namespace {

// The prefix the skip scans stop at: whether there is one, its first byte,
// and whether the line at s of the block (whose bytes end at end) begins with it.
struct Wanted {
  const char* block;
  std::size_t end;
  std::string_view prefix;
  bool find = !prefix.empty();
  unsigned char first = find ? static_cast<unsigned char>(prefix[0]) : 0;
  [[nodiscard]] bool at(std::size_t s) const {
    return s + prefix.size() <= end && std::memcmp(block + s, prefix.data(), prefix.size()) == 0;
  }
};

// 1 when the byte at p ends a line: a CR, or an LF that is not the second
// half of a CR LF pair.
inline unsigned ends_line(const unsigned char* p) { return (p[0] == '\r') | ((p[0] == '\n') & (p[-1] != '\r')); }
// 1 when the byte at p is first and follows a line end.
inline unsigned may_start(const unsigned char* p, unsigned char first) {
  return (p[0] == first) & ((p[-1] == '\r') | (p[-1] == '\n'));
}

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
  return line_end_word_portable(p);
#endif
}

#if defined(__SSE2__)
// The scan 16 bytes a step (every x86-64 has SSE2).
namespace sse2 {
struct Ops {
  using Vec = __m128i;
  static constexpr std::size_t kBytes = 16;
  static Vec load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Vec splat(char c) { return _mm_set1_epi8(c); }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  static Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec and_(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec andnot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
  static std::uint64_t mask(Vec v) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))); }
  static std::size_t sum(Vec counts) {
    const __m128i s = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(s)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
  }
};

using V = Ops;
#include "files/line_scan_vectors.inc"
}  // namespace sse2
#endif

#if defined(QV_HAVE_AVX2_PATH)
// The scan 32 bytes a step, built for AVX2 (everything defined in this
// region is) and run only where the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
struct Ops {
  using Vec = __m256i;
  static constexpr std::size_t kBytes = 32;
  static Vec load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Vec splat(char c) { return _mm256_set1_epi8(c); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  static Vec or_(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec and_(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec andnot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
  static std::uint64_t mask(Vec v) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v))); }
  static std::size_t sum(Vec counts) {
    const __m256i s = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si32(t)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
  }
};
using V = Ops;
#include "files/line_scan_vectors.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if defined(QV_HAVE_AVX2_PATH)
// The processor is asked once.
bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// The whole words of the line-end map with the widest vectors the
// processor has, or a word at a time without them.
void map_whole_words(const char* p, std::size_t words, std::uint64_t* map) {
#if defined(QV_HAVE_AVX2_PATH)
  if (have_avx2()) return avx2::map_whole_words(p, words, map);
#endif
#if defined(__SSE2__)
  sse2::map_whole_words(p, words, map);
#else
  for (std::size_t w = 0; w < words; ++w) map[w] = line_end_word_portable(p + w * kWordBytes);
#endif
}

}  // namespace

void map_line_ends(const char* p, std::size_t n, std::uint64_t* map) {
  const std::size_t whole = n / kWordBytes;
  map_whole_words(p, whole, map);
  if (const std::size_t rest = n % kWordBytes) {
    char tail[kWordBytes] = {};
    std::memcpy(tail, p + whole * kWordBytes, rest);
    map[whole] = line_end_word(tail) & ((std::uint64_t{1} << rest) - 1);
  }
}

std::size_t first_line_end(const char* p, std::size_t from, std::size_t n) {
  std::size_t i = from;
  for (; n - i >= kWordBytes; i += kWordBytes)
    if (const std::uint64_t w = line_end_word(p + i)) return i + static_cast<std::size_t>(std::countr_zero(w));
  for (; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n') return i;
  return n;
}

// The portable path: one pass over the bytes does both the counting and the
// search, 64 bytes at a time in a loop the compiler may turn into vector
// instructions; a line start with the prefix's first byte is then looked at
// closely.
Skipped skip_lines_without_bytewise(const char* block, std::size_t from, std::size_t to, std::size_t end,
                                    std::string_view prefix) {
  const auto* b = reinterpret_cast<const unsigned char*>(block);
  const Wanted want{block, end, prefix};
  if (from >= to || (want.find && want.at(from))) return {0, from};
  std::size_t lines = b[from] == '\r' || b[from] == '\n';
  std::size_t i = from + 1;
  constexpr std::size_t kChunk = 64;
  while (to - i >= kChunk) {
    const unsigned char* q = b + i;
    unsigned char ends = 0;
    unsigned char starts = 0;
    for (std::size_t k = 0; k < kChunk; ++k) {
      ends = static_cast<unsigned char>(ends + ends_line(q + k));
      starts = static_cast<unsigned char>(starts | may_start(q + k, want.first));
    }
    if (want.find && starts != 0) {
      // A line start with the prefix's first byte: this chunk byte by byte.
      for (std::size_t k = 0; k < kChunk; ++k) {
        if (may_start(q + k, want.first) && want.at(i + k)) return {lines, i + k};
        lines += ends_line(q + k);
      }
    } else {
      lines += ends;
    }
    i += kChunk;
  }
  for (; i < to; ++i) {
    if (want.find && may_start(b + i, want.first) && want.at(i)) return {lines, i};
    lines += ends_line(b + i);
  }
  return {lines, to};
}

// Where the processor has vector instructions, the scan runs on vectors:
// 32 bytes a step with AVX2, 16 with SSE2 (every x86-64).
Skipped skip_lines_without(const char* b, std::size_t from, std::size_t to, std::size_t end, std::string_view prefix) {
#if defined(QV_HAVE_AVX2_PATH)
  if (have_avx2()) return avx2::skip_in_vectors(b, from, to, end, prefix);
#endif
#if defined(__SSE2__)
  return sse2::skip_in_vectors(b, from, to, end, prefix);
#else
  return skip_lines_without_bytewise(b, from, to, end, prefix);
#endif
}

}  // namespace qv::line_scan
