// The line scans against plain byte-by-byte references: a table of the
// cases that decide a line's end and start, then random blocks of the bytes
// that matter, at every alignment.
#include "files/line_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv::line_scan {
namespace {

std::vector<std::uint64_t> reference_map(const std::string& b) {
  std::vector<std::uint64_t> map(map_words(b.size()), 0);
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] == '\r' || b[i] == '\n') map[i / kWordBytes] |= std::uint64_t{1} << (i % kWordBytes);
  return map;
}

Skipped reference_skip(const std::string& b, std::size_t from, std::size_t to, std::size_t end,
                       std::string_view prefix) {
  std::size_t lines = 0;
  for (std::size_t i = from; i < to; ++i) {
    const bool starts = i == from || b[i - 1] == '\r' || b[i - 1] == '\n';
    if (!prefix.empty() && starts && i + prefix.size() <= end && b.compare(i, prefix.size(), prefix) == 0)
      return {lines, i};
    lines += b[i] == '\r' || (b[i] == '\n' && (i == from || b[i - 1] != '\r'));
  }
  return {lines, to};
}

// The block sits at an offset in a larger buffer, as a block does in the
// reader's memory, so that every alignment is met.
// Both paths, the vector one and the portable one, must give the same.
Skipped skip_at(const std::string& b, std::size_t offset, std::size_t from, std::size_t to, std::size_t end,
                std::string_view prefix) {
  std::string buf(offset, '#');
  buf += b;
  const Skipped s = skip_lines_without(buf.data() + offset, from, to, end, prefix);
  const Skipped p = skip_lines_without_bytewise(buf.data() + offset, from, to, end, prefix);
  EXPECT_EQ(s.lines, p.lines) << "the portable path differs";
  EXPECT_EQ(s.stop, p.stop) << "the portable path differs";
  return s;
}

TEST(LineScan, SkipCases) {
  const std::string filler(200, 'x');  // long enough for the 64-byte steps
  const struct {
    const char* name;
    std::string bytes;
    std::string prefix;
    std::size_t lines;
    std::size_t stop;  // npos: the end of the bytes
  } cases[] = {
      {"crlf is one end", "a\r\nb\r\nc", "", 2, std::string::npos},
      {"lone cr and lone lf", "a\rb\nc", "", 2, std::string::npos},
      {"lf then cr is two", "a\n\rb", "", 2, std::string::npos},
      {"prefix at the first line", "AB x\r\n", "AB", 0, 0},
      {"prefix inside a line is no start", filler + "AB\r\nAB", "AB", 1, filler.size() + 4},
      {"after a long run", filler + "\r\n" + filler + "\nAB", "AB", 2, 2 * filler.size() + 3},
      {"first byte only", filler + "\nA\nAB", "AB", 2, filler.size() + 3},
      {"empty prefix counts every end", filler + "\r\n" + filler + "\r" + filler, "", 2, std::string::npos},
  };
  for (const auto& c : cases) {
    for (std::size_t offset = 0; offset < 64; offset += 7) {
      SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(offset));
      const std::size_t stop = c.stop == std::string::npos ? c.bytes.size() : c.stop;
      const Skipped s = skip_at(c.bytes, offset, 0, c.bytes.size(), c.bytes.size(), c.prefix);
      EXPECT_EQ(s.lines, c.lines);
      EXPECT_EQ(s.stop, stop);
    }
  }
  // A prefix that runs past `to` (the block's last line) matches up to
  // `end`, and one that runs past `end` does not.
  const std::string tail = filler + "\nABCD";
  const std::size_t at = filler.size() + 1;
  EXPECT_EQ(skip_at(tail, 0, 0, at + 1, tail.size(), "ABCD").stop, at);
  EXPECT_EQ(skip_at(tail, 0, 0, at + 1, tail.size(), "ABCDE").stop, at + 1);
}

TEST(LineScan, RandomBlocksAgreeWithTheReferences) {
  std::mt19937 rng(20261225);
  const char alphabet[] = {'A', 'B', '\r', '\n', ' ', 'x', '\x1a', '\0', '\xe9'};
  const std::string prefixes[] = {"", "A", "AB", "ABA", "B ", "A\xe9"};
  for (int round = 0; round < 3000; ++round) {
    // Some blocks longer than the 255 vector steps whose counts the scan
    // keeps in byte lanes before it sums them.
    const std::size_t n = 1 + rng() % (round < 2000 ? 300 : round < 2900 ? 5000 : 40000);
    std::string b(n, 'x');
    // Runs of one byte now and then, so that whole 64-byte steps hold no end.
    for (std::size_t i = 0; i < n; ++i)
      b[i] = rng() % 8 == 0 ? alphabet[rng() % sizeof alphabet] : (rng() % 3 == 0 ? 'A' : 'x');
    const std::size_t offset = rng() % 64;

    std::string buf(offset, '#');
    buf += b;
    std::vector<std::uint64_t> map(map_words(n), ~std::uint64_t{0});
    map_line_ends(buf.data() + offset, n, map.data());
    ASSERT_EQ(map, reference_map(b)) << "round " << round;
    for (std::size_t w = 0; w < n / kWordBytes; ++w)
      ASSERT_EQ(line_end_word_portable(buf.data() + offset + w * kWordBytes), map[w]) << "round " << round;
    for (std::size_t from = rng() % n, k = 0; k < 4; ++k, from = rng() % n) {
      std::size_t want = from;
      while (want < n && b[want] != '\r' && b[want] != '\n') ++want;
      ASSERT_EQ(next_line_end(map.data(), n, from), want) << "round " << round << " from " << from;
      ASSERT_EQ(first_line_end(buf.data() + offset, from, n), want) << "round " << round << " from " << from;
    }

    const std::size_t from = rng() % n;
    const std::size_t to = from + rng() % (n - from + 1);
    const std::string& prefix = prefixes[rng() % std::size(prefixes)];
    const Skipped got = skip_at(b, offset, from, to, n, prefix);
    const Skipped want = reference_skip(b, from, to, n, prefix);
    ASSERT_EQ(got.lines, want.lines) << "round " << round;
    ASSERT_EQ(got.stop, want.stop) << "round " << round;
  }
}

}  // namespace
}  // namespace qv::line_scan
