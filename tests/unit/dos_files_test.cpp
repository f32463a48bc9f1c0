#include "files/dos_directory.h"
#include "files/dos_error.h"
#include "files/text_file.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "base/program_stop.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Texts are sized from this constant so that a chosen byte lands on a block boundary whatever the
// block size is.
constexpr std::size_t kBlock = TextFile::kBlockSize;

using test::TempDir;

// The run-time error code a failed operation reports, or -1 when none is thrown.
int exit_status(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramStop& e) {
    // A stop that is not a run-time error fails the test here, even if its status happens to equal
    // the expected code.
    EXPECT_TRUE(e.runtime_error);
    return e.status;
  }
  return -1;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Every line up to the end, asking fetch_next_line() before each read as the program does.
template <std::size_t N>
std::vector<std::string> read_all(TextFile& f) {
  // The file must already be open; reading starts at its current position, so a second call needs
  // a new open().
  std::vector<std::string> lines;
  BoundedString<N> line;
  while (f.fetch_next_line()) {
    f.read_line(line);
    lines.push_back(line.str());
  }
  return lines;
}

// Derives the expected lines for a smaller capacity from the 255 list. This works because the rest
// of a long line is dropped and does not turn into a further line: "abcdefg" at capacity 5 gives
// the one line "abcde".
std::vector<std::string> cut(const std::vector<std::string>& lines, std::size_t cap) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(0, cap));
  return out;
}

// ------------------------------------------------------------------ line rules

struct LineCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // as read with capacity 255
};

// Gives the 256 byte values without LF, CR and Ctrl-Z, which end a line or the text. The 253 bytes
// left fit a line of capacity 255 uncut.
std::string all_text_bytes() {
  std::string s;
  // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    if (b != 10 && b != 13 && b != 26) s += static_cast<char>(b);
  return s;
}

std::vector<LineCase> line_cases() {
  const std::string x300 = repeat('x', 300);
  // Literals are split after \x1a because a hex escape swallows each hex digit behind it, as in
  // "ab" or "cd". Block cases count bytes: in line_straddles_blocks, kBlock - 6 letters and CR LF
  // leave room for "0123", and "456789" opens the next block. In short_line_straddles_blocks the
  // "ab" fills the block exactly and its LF is the next block's first byte. The expected 255-byte
  // lines need a block comfortably longer than 255.
  return {
      {"crlf", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"cr_only", "ab\rcd\r", {"ab", "cd"}},
      {"lf_only", "ab\ncd\n", {"ab", "cd"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"lf_then_cr_is_two_ends", "a\n\rb", {"a", "", "b"}},
      {"empty_lines", "\r\r\n\n", {"", "", ""}},
      {"lone_line_end", "\r\n", {""}},
      {"last_line_without_end", "ab\r\ncd", {"ab", "cd"}},
      {"empty_file", "", {}},
      {"ctrl_z_at_start", "\x1a" "ab\r\n", {}},
      {"ctrl_z_mid_line", "ab\x1a" "cd\r\nef\r\n", {"ab"}},
      {"ctrl_z_at_end", "ab\r\n\x1a", {"ab"}},
      {"ctrl_z_after_line_end", "ab\r\n\x1a" "cd\r\n", {"ab"}},
      {"ctrl_z_between_cr_and_lf", "ab\r\x1a\ncd", {"ab"}},
      {"long_line_rest_skipped", x300 + "\r\nnext\r\n", {repeat('x', 255), "next"}},
      {"long_last_line", x300, {repeat('x', 255)}},
      {"all_bytes_pass", all_text_bytes() + "\r\n" + std::string(1, '\0'), {all_text_bytes(), std::string(1, '\0')}},
      // Block boundaries: a CR as the block's last byte and its LF in the next.
      {"crlf_split_by_block", repeat('a', kBlock - 1) + "\r\nb", {repeat('a', 255), "b"}},
      {"cr_at_block_end_then_text", repeat('a', kBlock - 1) + "\rb", {repeat('a', 255), "b"}},
      {"cr_at_block_end_then_eof", repeat('a', kBlock - 1) + "\r", {repeat('a', 255)}},
      // The same for a line that is not the block's first.
      {"crlf_split_by_block_after_a_line", "x\r\n" + repeat('a', kBlock - 4) + "\r\nb", {"x", repeat('a', 255), "b"}},
      {"cr_at_block_end_after_a_line", "x\n" + repeat('a', kBlock - 3) + "\rb", {"x", repeat('a', 255), "b"}},
      {"line_straddles_blocks",
       repeat('p', kBlock - 6) + "\r\n0123456789\r\nz",
       {repeat('p', 255), "0123456789", "z"}},
      {"short_line_straddles_blocks", repeat('p', kBlock - 3) + "\nab\ncd", {repeat('p', 255), "ab", "cd"}},
      {"ctrl_z_starts_next_block", repeat('a', kBlock) + "\x1a" "b", {repeat('a', 255)}},
      {"line_ends_at_block_end", repeat('a', kBlock - 1) + "\n" + "b", {repeat('a', 255), "b"}},
      {"line_spans_three_blocks", repeat('m', 2 * kBlock + 7) + "\r\nq", {repeat('m', 255), "q"}},
  };
}

class TextFileLines : public ::testing::TestWithParam<LineCase> {};

// Reads the same bytes in five passes, reopening one TextFile for each. A new way of reading
// belongs here as another pass, since the case table then covers it at once.
TEST_P(TextFileLines, ReadsLinesWithCapacity255AndCapacity5) {
  const LineCase& c = GetParam();
  TempDir dir;
  dir.write("T.TXT", c.bytes);
  const DosDirectory d(dir.path());

  TextFile f;
  f.open(d, "T.TXT");
  EXPECT_EQ(read_all<255>(f), c.lines);
  // Reads at the end give empty lines, without error, and the end stays.
  BoundedString<255> line("stale");
  // Repeated, because the first read past the end must not change what later ones give. The line
  // starts as "stale" to show that the read clears it.
  for (int i = 0; i < 3; ++i) {
    f.read_line(line);
    EXPECT_TRUE(line.empty());
    EXPECT_FALSE(f.fetch_next_line());
  }
  f.close();

  f.open(d, "T.TXT");
  // Capacity changes how much of a line is kept, not where lines end, so the count of lines is the
  // same as at 255.
  EXPECT_EQ(read_all<5>(f), cut(c.lines, 5));
  f.close();

  // The view reader follows the same rules.
  f.open(d, "T.TXT");
  std::vector<std::string> viewed;
  while (f.fetch_next_line()) viewed.emplace_back(f.read_line_view(255));
  EXPECT_EQ(viewed, c.lines);
  EXPECT_TRUE(f.read_line_view(255).empty());
  f.close();

  // And so does a run of lines, whole or stopped after every line.
  f.open(d, "T.TXT");
  std::vector<std::string> run;
  // The callback appends the line and, through the comma operator, returns true to go on. The run
  // itself returns true when it got to the end of the text, which for the empty file happens
  // without a single call.
  EXPECT_TRUE(f.read_lines(255, [&](std::string_view l) { return run.emplace_back(l), true; }));
  EXPECT_EQ(run, c.lines);
  EXPECT_FALSE(f.fetch_next_line());
  f.close();
  f.open(d, "T.TXT");
  // Here the callback returns false after each line, so each run delivers one line and reports
  // that it was stopped. That holds for the last line too; the end is found by the next
  // fetch_next_line().
  std::vector<std::string> stopped;
  while (f.fetch_next_line()) EXPECT_FALSE(f.read_lines(5, [&](std::string_view l) { return stopped.emplace_back(l), false; }));
  EXPECT_EQ(stopped, cut(c.lines, 5));
  f.close();
}

// The generator names each test after its case, so a failure shows "crlf_split_by_block" and not
// an index.
INSTANTIATE_TEST_SUITE_P(TextFileCases, TextFileLines, ::testing::ValuesIn(line_cases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(TextFile, ManyLinesWithMixedEndsAcrossBlocks) {
  // 70,000 lines whose ends rotate through CR LF, LF and CR, so that line
  // ends of every kind fall on block boundaries.
  const char* ends[] = {"\r\n", "\n", "\r"};
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += "line " + std::to_string(i) + ends[i % 3];
  TempDir dir;
  dir.write("BIG.TXT", bytes);
  TextFile f;
  // The DosDirectory is a temporary that is gone after this statement, so reading must not depend
  // on it once the file is open.
  f.open(DosDirectory(dir.path()), "BIG.TXT");
  int n = 0;
  while (f.fetch_next_line()) {
    const std::string_view line = f.read_line_view(255);
    // Stops at the first difference, since one lost or doubled line would make all the later
    // numbers fail as well.
    ASSERT_EQ(line, "line " + std::to_string(n)) << "at line " << n;
    ++n;
  }
  EXPECT_EQ(n, 70000);
  f.close();
}

// Runs of lines, single reads and passes over lines, mixed at random points
// of random text, give the lines one by one reading gives: what each way of
// reading leaves behind (the block, the position, a CR whose LF is in the
// next block, the line ends already found) is what the next one expects.
TEST(TextFile, ReadingWaysMixedAgreeWithOneByOne) {
  std::uint32_t seed = 2026;
  // Advances the seed modulo 2^32 and returns bits 16 to 30, a number from 0 to 32767. From 2026
  // the first call makes the seed 2338904795 and returns 2920. The fixed start makes each run, and
  // so each failure, repeatable.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string bytes;
  while (bytes.size() < 4 * kBlock) {
    // About a quarter of the lines draw a length up to 299, so some exceed the capacity of 255 and
    // are cut; the others stay below 70.
    const unsigned len = rnd() % 4 == 0 ? rnd() % 300 : rnd() % 70;
    for (unsigned i = 0; i < len; ++i) bytes.push_back(static_cast<char>(rnd() % 8 == 0 ? ' ' : 'a' + rnd() % 26));
    const char* ends[] = {"\r\n", "\n", "\r", "\r\n\r\n"};
    bytes += ends[rnd() % 4];
  }
  TempDir dir;
  dir.write("R.TXT", bytes);
  const DosDirectory d(dir.path());
  // Taken by reading and not noted while the text is built, because pieces can merge: a line ended
  // by CR, followed by an empty one ended by LF, makes a single CR LF.
  std::vector<std::string> want;
  {
    TextFile f;
    f.open(d, "R.TXT");
    while (f.fetch_next_line()) want.emplace_back(f.read_line_view(255));
  }
  // The generator runs on from round to round, so each round mixes the ways of reading differently
  // over the same file.
  for (int round = 0; round < 20; ++round) {
    TextFile f;
    f.open(d, "R.TXT");
    std::vector<std::string> got;
    while (f.fetch_next_line()) {
      switch (rnd() % 3) {
        case 0: {
          unsigned left = rnd() % 200;
          // Delivers left + 1 lines unless the text ends first: with left at 2 the callback
          // returns true, true and false, three lines in all. The wrap of left below zero does no
          // harm, as the run has stopped by then.
          f.read_lines(255, [&](std::string_view l) { return got.emplace_back(l), left-- != 0; });
          break;
        }
        case 1:
          got.emplace_back(f.read_line_view(255));
          break;
        default:
          // Lines passed over are entered as "?", which cannot be a real line because the text
          // holds only small letters and blanks. Before a line that begins with "zz" the count is
          // 0 and nothing advances; a later draw of another case moves on.
          for (std::size_t n = f.skip_lines_without("zz"); n > 0; --n) got.push_back("?");
      }
    }
    // Must hold before the loop below, which indexes both lists by the same number.
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (got[i] == "?") continue;  // passed over, not read
      ASSERT_EQ(got[i], want[i]) << "round " << round << ", line " << i;
    }
  }
}

// Passing over lines a block at a time must count exactly the lines that
// reading them one by one gives, and stop before every line that begins with
// the prefix: a scan built on it finds the same lines at the same numbers.
TEST(TextFile, SkippingLinesAgreesWithReadingThem) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first four cases place one byte exactly. In "prefix cut by the block end", kBlock - 2
  // letters and the LF leave one byte, so the A ends this block and the B begins the next. In the
  // case after it, "A" fills the block and its LF comes next, so the line is known to be too short
  // only once the next block is there.
  std::vector<Case> cases = {
      {"CR LF split by the block end", std::string(kBlock - 1, 'x') + "\r\nAB line\r\nzz\r\n"},
      {"CR at the block end, then the prefix", std::string(kBlock - 1, 'x') + "\rAB after\r\n"},
      {"prefix cut by the block end", std::string(kBlock - 2, 'x') + "\nAB tail\nq\n"},
      {"line shorter than the prefix at the block end", std::string(kBlock - 2, 'x') + "\nA\nAB!\n"},
      {"empty lines and lone ends", "\r\n\r\n\n\r\rAB\r\n\nA\rABABAB\n"},
      {"no line end at the end", "one\r\ntwo\r\nAB three"},
      {"Ctrl-Z ends the text", "AB 1\r\nno\r\n\x1a" "AB hidden\r\n"},
      {"lines longer than a block",
       "AB" + std::string(kBlock + 100, 'x') + "\r\n" + std::string(2 * kBlock, 'y') + "\nAB short\r" +
           std::string(kBlock - 1, 'A') + "\r\nAB end"},
  };
  // Many short and long lines with mixed ends across several blocks.
  std::uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string mixed;
  while (mixed.size() < 5 * kBlock) {
    const unsigned len = rnd() % 3 == 0 ? rnd() % 400 : rnd() % 12;
    mixed += rnd() % 5 == 0 ? "AB" : "";
    // Only A, B and C are drawn, so that lines beginning with a tested prefix, or with just part
    // of one, also turn up by chance.
    for (unsigned i = 0; i < len; ++i) mixed.push_back(static_cast<char>('A' + rnd() % 3));
    const char* ends[] = {"\r\n", "\n", "\r"};
    mixed += ends[rnd() % 3];
  }
  cases.push_back({"random lines", mixed});

  for (const Case& c : cases) {
    // With the empty prefix neither side records a line, so that round compares the counts alone.
    for (const std::string prefix : {"AB", "", "ABABAB", "A"}) {
      for (const bool by_steps : {false, true}) {
        TempDir dir;
        dir.write("E.TXT", c.bytes);
        DosDirectory d(dir.path());
        // Line by line.
        std::vector<std::pair<std::size_t, std::string>> want;
        std::size_t want_count = 0;
        {
          TextFile f;
          f.open(d, "E.TXT");
          while (f.fetch_next_line()) {
            const std::string line(f.read_line_view(255));
            ++want_count;
            // The count was raised before this, so the recorded numbers start at 1; the second
            // loop keeps the same order.
            if (!prefix.empty() && line.starts_with(prefix)) want.emplace_back(want_count, line);
          }
        }
        // Passing over what cannot match.
        std::vector<std::pair<std::size_t, std::string>> got;
        std::size_t count = 0;
        TextFile f;
        f.open(d, "E.TXT");
        while (f.fetch_next_line()) {
          const std::size_t passed = f.skip_lines_without(prefix);
          // Passing over may have used up the block or the text, so the loop goes back to
          // fetch_next_line() before it reads. Reading straight on would take a line that has not
          // been checked against the prefix, or one past the end.
          if (passed > 0) {
            count += passed;
            continue;
          }
          std::string line;
          if (by_steps) {
            std::optional<std::string_view> step;
            while (!(step = f.read_line_step(255))) EXPECT_TRUE(f.fetch_next_line());
            line = *step;
          } else {
            line = f.read_line_view(255);
          }
          ++count;
          if (!prefix.empty() && line.starts_with(prefix)) got.emplace_back(count, line);
        }
        EXPECT_EQ(count, want_count) << c.name << " [" << prefix << "] " << by_steps;
        EXPECT_EQ(got, want) << c.name << " [" << prefix << "] " << by_steps;
      }
    }
  }
}

// However long a line, a step reads at most one block, and the file's hook
// runs before each block: a reading loop gets a turn between any two blocks.
TEST(TextFile, LongLineIsReadAStepPerBlock) {
  TempDir dir;
  // The long line starts at byte 3 and is three and a half blocks long, so it ends in the fourth
  // block. The whole file is 3.5 blocks and 16 bytes.
  const std::string bytes = "x\r\n" + repeat('n', 3 * kBlock + kBlock / 2) + "\r\nHEAD line\r\n";
  dir.write("LONG.TXT", bytes);
  TextFile f;
  f.open(DosDirectory(dir.path()), "LONG.TXT");
  int blocks = 0;
  // The hook holds a reference to the counter, which therefore has to exist for as long as the
  // file is read.
  f.set_block_hook([&] { ++blocks; });
  EXPECT_TRUE(f.fetch_next_line());
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(f.read_line_view(255), "x");
  int steps = 0;
  std::optional<std::string_view> line;
  for (;;) {
    const int before = blocks;
    line = f.read_line_step(255);
    ++steps;
    EXPECT_LE(blocks - before, 1) << "step " << steps;
    if (line) break;
    EXPECT_TRUE(f.fetch_next_line()) << "inside a line";
    // The first step already fills the 255 bytes of capacity; later steps skip bytes and leave the
    // kept part unchanged.
    EXPECT_EQ(f.line_so_far(), repeat('n', 255));
  }
  // One step for the rest of the first block, one each for the second and third, and one that
  // finds the line end in the fourth.
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(*line, repeat('n', 255));
  EXPECT_TRUE(f.line_so_far().empty());
  EXPECT_EQ(f.read_line_view(255), "HEAD line");
  EXPECT_FALSE(f.fetch_next_line());
  // 3.5 blocks and 16 bytes divide to 3, and adding 2 gives 5: four blocks with text, the last one
  // partly filled, and the read that finds nothing more.
  EXPECT_EQ(static_cast<std::size_t>(blocks), bytes.size() / kBlock + 2) << "every block, and the read at the end";
  f.close();
}

TEST(TextFile, HugeLineIsSkippedToTheNextLine) {
  TempDir dir;
  // Ten mebibytes in one line, of which only the first 24 bytes are kept; the rest has to be
  // passed over to reach "tail".
  dir.write("HUGE.TXT", "head\r\n" + repeat('h', 10 * 1024 * 1024) + "\r\ntail\r\n");
  TextFile f;
  f.open(DosDirectory(dir.path()), "HUGE.TXT");
  EXPECT_EQ(read_all<24>(f), (std::vector<std::string>{"head", repeat('h', 24), "tail"}));
  f.close();
}

TEST(TextFile, CapacityZeroSkipsWholeLines) {
  TempDir dir;
  dir.write("T.TXT", "abc\r\ndef\r\n");
  TextFile f;
  f.open(DosDirectory(dir.path()), "T.TXT");
  // A capacity of 0 keeps nothing but still uses up the line, so the next read gives "def" and not
  // "abc". No fetch_next_line() is needed first: the read gets its block itself.
  EXPECT_TRUE(f.read_line_view(0).empty());
  EXPECT_EQ(f.read_line_view(255), "def");
  EXPECT_FALSE(f.fetch_next_line());
}

TEST(TextFile, ReopenStartsAfresh) {
  // The first file ends in a CR; an LF opening the second file is a line
  // end of its own, not the rest of the first file's.
  TempDir dir;
  dir.write("A.TXT", "a\r");
  dir.write("B.TXT", "\nb");
  const DosDirectory d(dir.path());
  TextFile f;
  f.open(d, "A.TXT");
  EXPECT_EQ(f.read_line_view(255), "a");
  // Opened without a close() between, which replaces the file that was open together with its
  // pending CR.
  f.open(d, "B.TXT");
  EXPECT_EQ(read_all<255>(f), (std::vector<std::string>{"", "b"}));
  f.close();
  EXPECT_FALSE(f.is_open());
}

TEST(TextFile, OpensTheNameWithoutRegardToCase) {
  TempDir dir;
  dir.write("fidonet.na", "TAG desc\r\n");
  TextFile f;
  f.open(DosDirectory(dir.path()), "FIDONET.NA");
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.read_line_view(255), "TAG desc");
  f.close();
}

// ---------------------------------------------------------------- failures

TEST(TextFileErrors, OpenFailuresGiveDosCodes) {
  TempDir dir;
  dir.mkdir("SUBDIR");
  dir.fifo("PIPE");
  dir.write("FILE.TXT", "x");
  const DosDirectory d(dir.path());
  TextFile f;
  EXPECT_EQ(exit_status([&] { f.open(d, "MISSING.TXT"); }), 2);
  EXPECT_EQ(exit_status([&] { f.open(d, ""); }), 2);
  EXPECT_EQ(exit_status([&] { f.open(d, "SUBDIR"); }), 5);
  EXPECT_EQ(exit_status([&] { f.open(d, "PIPE"); }), 5);  // and does not wait for a writer
  EXPECT_EQ(exit_status([&] { f.open(d, "FILE.TXT/X"); }), 3);
  EXPECT_EQ(exit_status([&] { f.open(DosDirectory(dir.at("NODIR")), "FILE.TXT"); }), 3);
  EXPECT_FALSE(f.is_open());
  // Root may read a file whatever its mode bits say, so the open would succeed and the check would
  // fail.
  if (::geteuid() != 0) {
    dir.write("LOCKED.TXT", "x");
    ::chmod(dir.at("LOCKED.TXT").c_str(), 0);
    EXPECT_EQ(exit_status([&] { f.open(d, "LOCKED.TXT"); }), 5);
  }
}

// 103 is the code for a file that is not open. It applies before the first open() and again after
// close(), so closing twice is an error too.
TEST(TextFileErrors, OperationsOnAClosedFileGive103) {
  TempDir dir;
  dir.write("FILE.TXT", "x");
  TextFile f;
  EXPECT_EQ(exit_status([&] { (void)f.fetch_next_line(); }), 103);
  EXPECT_EQ(exit_status([&] { f.read_line_view(255); }), 103);
  EXPECT_EQ(exit_status([&] { f.close(); }), 103);
  f.open(DosDirectory(dir.path()), "FILE.TXT");
  f.close();
  EXPECT_EQ(exit_status([&] { f.close(); }), 103);
}

#ifdef __linux__
TEST(TextFileErrors, ReadFailureGives100) {
  // /proc/self/mem opens like a regular file and its first read, at address
  // 0, fails with EIO.
  TempDir dir;
  dir.symlink("/proc/self/mem", "FIDONET.NA");
  const DosDirectory d(dir.path());
  EXPECT_TRUE(d.file_exists("FIDONET.NA"));
  TextFile f;
  f.open(d, "FIDONET.NA");
  EXPECT_EQ(exit_status([&] { (void)f.fetch_next_line(); }), 100);
  // A failed read leaves the file open: this close() would otherwise stop with 103.
  f.close();
  f.open(d, "FIDONET.NA");
  // Reading without fetch_next_line() first loads the block itself and so has to report the same
  // failure.
  EXPECT_EQ(exit_status([&] { f.read_line_view(255); }), 100);
}
#endif

TEST(DosErrors, ErrnoTable) {
  struct Row {
    int err;
    int code;
  };
  // Several errno values share one code, as ENOTDIR and ELOOP do with 3. The last row shows that
  // errno 0 gives 100 and not 0, so the result cannot be mistaken for success.
  const Row rows[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ELOOP, 3},   {EMFILE, 4},    {ENFILE, 4},   {EACCES, 5}, {EPERM, 5},
      {EISDIR, 5}, {EBADF, 6},   {ENOMEM, 8},  {EINVAL, 12},   {EIO, 100},    {ENOSPC, 100}, {ENODEV, 162},
      {0, 100},
  };
  for (const Row& r : rows) EXPECT_EQ(dos_error_from_errno(r.err), r.code) << "errno " << r.err;
}

// ------------------------------------------------------------- name lookup

struct ResolveCase {
  const char* name;
  std::vector<std::string> files;
  std::string query;
  std::optional<std::string> expected;
};

class DosDirectoryResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(DosDirectoryResolve, FindsTheRealName) {
  const ResolveCase& c = GetParam();
  TempDir dir;
  for (const auto& f : c.files) dir.write(f, "x");
  EXPECT_EQ(DosDirectory(dir.path()).resolve(c.query), c.expected);
}

// Among variants the smallest in byte order wins, and capitals sort before small letters:
// "Fidonet.Na" begins with 70, the two others with 102, although it is not the first one created.
// Bytes above 127 must match exactly, so \xe9 and \xc9 stay different.
INSTANTIATE_TEST_SUITE_P(
    DosResolveCases, DosDirectoryResolve,
    ::testing::Values(
        ResolveCase{"exact_wins_over_earlier_variant", {"FIDONET.NA", "fidonet.na"}, "fidonet.na", "fidonet.na"},
        ResolveCase{"first_variant_in_byte_order", {"fidonet.na", "Fidonet.Na", "fIDONET.NA"}, "FIDONET.NA",
                    "Fidonet.Na"},
        ResolveCase{"single_variant", {"fidonet.na"}, "Fidonet.NA", "fidonet.na"},
        ResolveCase{"longer_name_is_no_match", {"fidonet.nab", "xfidonet.na"}, "FIDONET.NA", std::nullopt},
        ResolveCase{"only_ascii_letters_fold", {"\xe9t\xe9.na"}, "\xc9T\xc9.NA", std::nullopt},
        ResolveCase{"empty_name", {"a"}, "", std::nullopt},
        ResolveCase{"missing", {}, "FIDONET.NA", std::nullopt}),
    [](const auto& tp) { return std::string(tp.param.name); });

// An entry named exactly FIDONET.NA beside a regular fidonet.na (or alone):
// only a regular file counts, links followed, so the exact name loses to the
// regular file unless it is one itself.
TEST(DosDirectory, RegularFileWinsOverOtherKindsOfEntry) {
  enum Kind { Directory, Fifo, Dangling, LinkToDevice, LinkToDirectory, LinkToFile, Regular };
  const struct {
    const char* label;
    Kind kind;
    const char* text;  // what the entry reads as when it counts as a file, else nullptr
  } rows[] = {
      {"directory", Directory, nullptr},        {"fifo", Fifo, nullptr},
      {"dangling link", Dangling, nullptr},     {"link to /dev/null", LinkToDevice, nullptr},
      {"link to a directory", LinkToDirectory, nullptr},
      {"link to a file", LinkToFile, "target"}, {"regular file", Regular, "upper"},
  };
  for (const auto& r : rows) {
    for (const bool beside : {true, false}) {
      SCOPED_TRACE(std::string(r.label) + (beside ? " beside fidonet.na" : " alone"));
      TempDir dir;
      // The targets of the link rows are made for every row; their names do not match the queries,
      // so they cannot affect the lookup.
      dir.write("target", "target\r\n");
      dir.mkdir("subdir");
      switch (r.kind) {
        case Directory: dir.mkdir("FIDONET.NA"); break;
        case Fifo: dir.fifo("FIDONET.NA"); break;
        case Dangling: dir.symlink(dir.at("nowhere"), "FIDONET.NA"); break;
        case LinkToDevice: dir.symlink("/dev/null", "FIDONET.NA"); break;
        case LinkToDirectory: dir.symlink(dir.at("subdir"), "FIDONET.NA"); break;
        case LinkToFile: dir.symlink(dir.at("target"), "FIDONET.NA"); break;
        case Regular: dir.write("FIDONET.NA", "upper\r\n"); break;
      }
      if (beside) dir.write("fidonet.na", "lower\r\n");
      const DosDirectory d(dir.path());
      const bool exists = beside || r.text != nullptr;
      EXPECT_EQ(d.file_exists("FIDONET.NA"), exists);
      EXPECT_EQ(d.file_exists("Fidonet.Na"), exists);
      if (!exists) {
        // Nothing to hide behind: the odd entry itself is what the name
        // stands for, and opening it fails.
        EXPECT_EQ(d.resolve("FIDONET.NA"), "FIDONET.NA");
        TextFile f;
        // The code differs with the kind of entry, so this asks only that there is an error, -1
        // standing for none. For the fifo it also means that open() returns and does not wait for
        // a writer.
        EXPECT_NE(exit_status([&] { f.open(d, "FIDONET.NA"); }), -1);
        continue;
      }
      for (const char* query : {"FIDONET.NA", "fidonet.na", "FidoNet.NA"}) {
        TextFile f;
        f.open(d, query);
        // fidonet.na is an exact name of a regular file; the others go to
        // FIDONET.NA when it counts, it being first in byte order.
        const bool lower = r.text == nullptr || (beside && std::string_view(query) == "fidonet.na");
        EXPECT_EQ(f.read_line_view(255), lower ? "lower" : r.text) << query;
        f.close();
      }
    }
  }
}

TEST(DosDirectory, FirstRegularFileInByteOrder) {
  TempDir dir;
  dir.mkdir("FIDONET.NA");
  dir.symlink(dir.at("nowhere"), "FIDONET.Na");
  dir.write("FiDoNeT.nA", "second");
  dir.write("Fidonet.na", "first");
  const DosDirectory d(dir.path());
  // The directory and the dangling link come earlier in byte order but are not regular files. Of
  // the two that are, "FiDoNeT.nA" wins at the third letter, D being 68 and d 100. The exact name
  // in the next query loses for the same reason.
  EXPECT_EQ(d.resolve("fidonet.NA"), "FiDoNeT.nA");
  EXPECT_EQ(d.resolve("FIDONET.NA"), "FiDoNeT.nA");
  // With no regular file at all, the exact name, else the first of any kind.
  TempDir odd;
  odd.mkdir("SubDir");
  odd.symlink("nowhere", "Dangling");
  odd.mkdir("dangling");
  const DosDirectory o(odd.path());
  EXPECT_EQ(o.resolve("SUBDIR"), "SubDir");
  // Both spellings match without regard to case and neither is a regular file, so byte order picks
  // the one with the capital. The query after it has an exact entry, which comes first.
  EXPECT_EQ(o.resolve("DANGLING"), "Dangling");
  EXPECT_EQ(o.resolve("dangling"), "dangling");
  EXPECT_EQ(o.path("SubDir"), odd.path() + "/SubDir");
}

// ------------------------------------------------------------- file_exists

TEST(DosDirectory, FileExistsOnlyForReadableRegularFiles) {
  TempDir dir;
  dir.write("REGULAR.TXT", "x");
  dir.write("EMPTY.TXT", "");
  dir.write("READONLY.TXT", "x");
  ::chmod(dir.at("READONLY.TXT").c_str(), 0444);
  dir.write("lower.txt", "x");
  dir.mkdir("DIR.TXT");
  dir.fifo("FIFO.TXT");
  dir.symlink("/dev/null", "NULL.TXT");
  dir.symlink(dir.at("REGULAR.TXT"), "LINK.TXT");
  dir.symlink(dir.at("NOWHERE.TXT"), "DANGLING.TXT");
  // Two links that point at each other, so following either one fails with ELOOP and must count as
  // absent.
  dir.symlink(dir.at("LOOP2.TXT"), "LOOP1.TXT");
  dir.symlink(dir.at("LOOP1.TXT"), "LOOP2.TXT");
  const DosDirectory d(dir.path());

  const struct {
    const char* name;
    bool exists;
  } rows[] = {
      {"REGULAR.TXT", true}, {"EMPTY.TXT", true},   {"READONLY.TXT", true}, {"LOWER.TXT", true},
      {"LINK.TXT", true},    {"", false},           {"MISSING.TXT", false}, {"DIR.TXT", false},
      {"FIFO.TXT", false},   {"NULL.TXT", false},   {"DANGLING.TXT", false}, {"LOOP1.TXT", false},
  };
  for (const auto& r : rows) {
    // Set to 0 before each row, so that a value left by one lookup is neither hidden nor blamed on
    // the next. Lookups that fail inside must leave errno at 0 too.
    errno = 0;
    EXPECT_EQ(d.file_exists(r.name), r.exists) << r.name;
    EXPECT_EQ(errno, 0) << r.name;
  }

  // The probe leaves nothing behind for the next file operation.
  TextFile f;
  f.open(d, "REGULAR.TXT");
  EXPECT_EQ(f.read_line_view(255), "x");
  f.close();
}

// Root reads every file, so as root the check runs in a child that has
// dropped to the unprivileged user nobody (uid and gid 65534).
TEST(DosDirectory, FileWithoutReadPermissionIsAbsent) {
  TempDir dir;
  dir.write("LOCKED.TXT", "x");
  ASSERT_EQ(::chmod(dir.at("LOCKED.TXT").c_str(), 0), 0);
  if (::geteuid() != 0) {
    errno = 0;
    EXPECT_FALSE(DosDirectory(dir.path()).file_exists("LOCKED.TXT"));
    EXPECT_EQ(errno, 0);
    return;
  }

  // The child reports by its exit status because test failures recorded in it would be lost to the
  // parent. 0 is the expected outcome, and each other value says which step went differently.
  enum Outcome { kAbsent = 0, kCannotDrop, kDirUnreachable, kFileReadable, kFound, kErrnoChanged };
  // Other users must be able to enter and list the directory, or the file would seem absent for
  // the wrong reason.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t nobody = 65534;
    // The groups go first and the user last, since after setuid() the process no longer has the
    // right to change its groups. _exit() ends the child without running destructors or exit
    // handlers, so it does not clean up objects that the parent still uses.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(kCannotDrop);
    if (::access(dir.path().c_str(), R_OK | X_OK) != 0) ::_exit(kDirUnreachable);
    // Confirms that the mode bits really shut this user out. access() judges by the real user id,
    // which setuid() called by root changes along with the effective one.
    if (::access(dir.at("LOCKED.TXT").c_str(), R_OK) == 0) ::_exit(kFileReadable);
    errno = 0;
    if (DosDirectory(dir.path()).file_exists("LOCKED.TXT")) ::_exit(kFound);
    ::_exit(errno == 0 ? kAbsent : kErrnoChanged);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked first, because WEXITSTATUS means something only for a child that exited by itself.
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended by signal " << WTERMSIG(status);
  const int outcome = WEXITSTATUS(status);
  // A setting that does not allow the experiment is skipped and not failed, since nothing was
  // learned about file_exists().
  if (outcome == kCannotDrop) GTEST_SKIP() << "running as root and cannot switch to uid 65534";
  if (outcome == kDirUnreachable) GTEST_SKIP() << "uid 65534 cannot reach the temporary directory " << dir.path();
  EXPECT_NE(outcome, kFileReadable) << "uid 65534 can read the file: the check would prove nothing";
  EXPECT_NE(outcome, kFound) << "the unreadable file was reported present";
  EXPECT_NE(outcome, kErrnoChanged) << "errno was changed";
  EXPECT_EQ(outcome, kAbsent);
}

// ------------------------------------------------------------ wildcard search

struct FindCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::optional<std::string> expected;
};

class DosDirectoryFindFirst : public ::testing::TestWithParam<FindCase> {};

TEST_P(DosDirectoryFindFirst, ElistPattern) {
  const FindCase& c = GetParam();
  TempDir dir;
  for (const auto& f : c.files) dir.write(f, "x");
  for (const auto& s : c.dirs) dir.mkdir(s);
  // The pattern mixes case on purpose: the extension is in small letters while many of the names
  // are in capitals.
  EXPECT_EQ(DosDirectory(dir.path()).find_first("ELIST???.txt"), c.expected);
}

// The three question marks stand for none to three characters: "ELIST.TXT" uses none,
// "ELISTAB.TXT" two, and "ELIST1234.TXT" has one too many. In byte_order "ELIST002.TXT" wins in
// spite of its higher number, because its second letter L is 76 and the l of "Elist000.Txt" is
// 108.
INSTANTIATE_TEST_SUITE_P(
    DosFindCases, DosDirectoryFindFirst,
    ::testing::Values(
        FindCase{"no_digits", {"ELIST.TXT"}, {}, "ELIST.TXT"},
        FindCase{"lower_case", {"elist001.txt"}, {}, "elist001.txt"},
        FindCase{"two_characters", {"ELISTAB.TXT"}, {}, "ELISTAB.TXT"},
        FindCase{"four_characters_too_many", {"ELIST1234.TXT"}, {}, std::nullopt},
        FindCase{"extension_too_short", {"ELIST.TX"}, {}, std::nullopt},
        FindCase{"extension_too_long", {"ELIST01.TXTX"}, {}, std::nullopt},
        FindCase{"no_extension", {"ELIST01"}, {}, std::nullopt},
        FindCase{"two_dots", {"ELIST.TXT.BAK", "ELIST.1.TXT"}, {}, std::nullopt},
        FindCase{"prefix_differs", {"XELIST.TXT", "ELIS.TXT", "ELISX01.TXT"}, {}, std::nullopt},
        FindCase{"blank_in_name", {"ELIST 1.TXT"}, {}, std::nullopt},
        FindCase{"directory_skipped", {}, {"ELIST002.TXT"}, std::nullopt},
        FindCase{"directory_skipped_for_later_file", {"ELIST003.TXT"}, {"ELIST002.TXT"}, "ELIST003.TXT"},
        FindCase{"byte_order", {"elist001.txt", "Elist000.Txt", "ELIST002.TXT"}, {}, "ELIST002.TXT"},
        FindCase{"empty_directory", {}, {}, std::nullopt}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(DosDirectory, FindFirstTakesOnlyRegularFilesAfterLinks) {
  TempDir dir;
  // The numbers put the unsuitable entries first in byte order, so each has to be passed over
  // before the link to a real file at 003. That link then wins over the plain file at 004.
  dir.fifo("ELIST000.TXT");
  dir.symlink(dir.at("NOWHERE"), "ELIST001.TXT");
  dir.symlink("/dev/null", "ELIST002.TXT");
  dir.write("target", "x");
  dir.symlink(dir.at("target"), "ELIST003.TXT");
  dir.write("ELIST004.TXT", "x");
  errno = 0;
  EXPECT_EQ(DosDirectory(dir.path()).find_first("ELIST???.txt"), "ELIST003.TXT");
  EXPECT_EQ(errno, 0);
  // A directory that cannot be listed gives no match and does not stop the program, unlike open()
  // on the same path.
  EXPECT_EQ(DosDirectory(dir.at("NODIR")).find_first("*.*"), std::nullopt);
}

TEST(DosWildcard, MatchesAsDosDoes) {
  // Name and extension are matched apart, so "*" alone wants an empty extension while "*.*" also
  // takes a name without a dot. A star fills the rest of its part, which is why the Z in "A*Z.TXT"
  // is not compared with "AB". A question mark may stand for nothing at the end of a part, but in
  // "A?B" the B still needs a character. Pattern parts are cut to eight and three characters;
  // names that do not fit that form, such as "ABCDEFGHI", match nothing.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"*.*", "README.TXT", true},     {"*.*", "README", true},        {"*", "README", true},
      {"*", "README.TXT", false},      {"A*.T?T", "abc.txt", true},    {"A*Z.TXT", "AB.TXT", true},
      {"A?", "A", true},               {"A?B", "A", false},            {"A?B", "AXB", true},
      {"????????.???", "X", true},     {"*.TXT", ".TXT", false},       {"*.*", "ABCDEFGHI", false},
      {"ELIST???.txt", "ELIST.", false}, {"ELIST???", "ELIST.", true}, {"*.*", "A+B.TXT", false},
      {"*.*", "\x80\xff.TXT", true},   {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(dos_wildcard_match(r.pattern, r.name), r.match) << r.pattern << " vs " << r.name;
}

}  // namespace
}  // namespace qv
