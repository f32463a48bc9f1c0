// A DOS text file read line by line with DOS line rules. Failures end the
// program with the DOS run-time error number (a ProgramStop that is a
// run-time error).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bounded_string.h"

#include "files/block_reader.h"
#include "files/dos_directory.h"
#include "files/line_scan.h"

namespace qv {

// A DOS text file opened for reading. It is never written. Every failing
// operation ends the program with the DOS run-time error number (a
// run-time error ProgramStop); operations on a file that is not open fail with 103.
//
// Lines end at CR, CR LF, or a lone LF (files made on Unix systems). Ctrl-Z
// (26) ends the text. A read takes at most the capacity asked for and passes
// over the rest of the line without keeping it; a read at the end gives an
// empty line.
//
// The file is read a block of 64 KiB at a time, and a line of any length can
// be read a block at a time (read_line_step), so that a reading loop can
// look at the keyboard and show the screen between two blocks whatever the
// lines hold. Blocks in the page cache are read on this thread; from the
// first read that would wait for the device, and for a whole file on a
// network or FUSE file system, the blocks are read ahead beside this thread
// (BlockReader: a thread, or a child process for such a file system): a
// read that takes long never stops this thread for more than kTurn at a
// time, and the block hook runs every kTurn while it waits.
//
// In a directory on a network or FUSE file system, whose every call may be
// held for seconds, the directory search, the existence test and the open
// go to that reader's child process too, which then reads the file: this
// thread only waits for its answer, a turn at a time, and may give up
// waiting. Elsewhere they are single calls on this thread.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // closes quietly
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the file the name resolves to in the directory (letter case
  // ignored). Only regular files open; anything else fails with 5. An open
  // file is closed first.
  void open(const DosDirectory& dir, std::string_view name);

  // What open_existing and open_first_match came to.
  enum class Found : std::uint8_t { Opened, NoMatch, Missing, Abandoned };
  // Opens the file that DosDirectory::file_exists would find, with one open
  // for the test and the reading: Missing where it would say false (the
  // file then closed). Fails as file_exists and open do.
  //
  // While the directory's answer is awaited (a network or FUSE file
  // system), keep_waiting is called every kTurn (the block hook when there
  // is none); false from it abandons the open: Abandoned, the file closed.
  // open() waits the same way, with the block hook.
  Found open_existing(const DosDirectory& dir, std::string_view name, const std::function<bool()>& keep_waiting = {});
  // The same for the first file that matches a DOS wildcard pattern, as
  // DosDirectory::find_first finds it: NoMatch when none does; the name
  // found goes to `found` (with Opened and Missing).
  Found open_first_match(const DosDirectory& dir, std::string_view pattern, std::string& found,
                         const std::function<bool()>& keep_waiting = {});
  // Tests: every directory is taken for one that may stall, so that the
  // reader's child opens every file.
  static inline bool open_every_file_aside = false;
  // Reads from a descriptor it takes over, read ahead as `runs` says
  // (tests give a pipe they write at their own pace).
  void open(int fd, BlockReader::Runs runs);
  [[nodiscard]] bool is_open() const { return reader_ != nullptr || fd_ >= 0; }

  // Called before every block is taken from the file, and every kTurn while
  // one is awaited, for as long as the file is open (none: nothing is
  // called). A reading loop gives the console its turn here, so that no loop
  // reads more than one block between two turns, nor waits longer than kTurn.
  void set_block_hook(std::function<void()> hook) { block_hook_ = std::move(hook); }
  static constexpr std::chrono::milliseconds kTurn{20};

  // Brings the start of the next line to hand, taking the next block when
  // the one at hand is used up (which runs the block hook, and may wait for
  // the block), and tells whether there is a next line: false at the end of
  // the readable text, the end of the file or a Ctrl-Z. True while a line is
  // being read step by step.
  bool fetch_next_line() { return line_starts_here() || !end_after_block(); }

  // True when the next read needs no wait for the file: the block at hand
  // holds more text, the next block is in, or nothing more is to come.
  // Otherwise waits up to timeout for the next block (without the hook), and
  // tells whether it came. A loop that must answer a key while a slow file
  // is read asks this before each read.
  bool wait_for_text(std::chrono::milliseconds timeout);

  // Reads the next line into dst (at most its capacity; the rest is passed over).
  template <std::size_t N>
  void read_line(BoundedString<N>& dst) {
    dst.assign(read_line_view(N));
  }

  // Reads the next line, at most cap characters (cap above 255 counts as
  // 255); the view stays valid until the next call on this file.
  std::string_view read_line_view(std::size_t cap);

  // Reads line after line as read_line_view would until the text ends (then
  // true) or `each`, given every line read, returns false (then false, the
  // file at the line after it). Lines that end in the block at hand cost no
  // call: a long list is read this way.
  template <typename Each>
  bool read_lines(std::size_t cap, Each&& each);

  // One step of reading the next line, at most one block read from the
  // file: the line as read_line_view gives it once its end (or the end of
  // the text) is reached, or nothing when the step ended inside the line.
  // The next step goes on with that line; the cap of its first step holds.
  std::optional<std::string_view> read_line_step(std::size_t cap);

  // While a line is being read step by step: what is kept of it so far.
  [[nodiscard]] std::string_view line_so_far() const {
    return in_line_ ? std::string_view(line_.data(), kept_) : std::string_view();
  }

  // Passes over whole lines of the block at hand that do not begin with
  // prefix and tells how many; with an empty prefix every whole line of the
  // block is passed over. It reads nothing: it stops at a line that begins
  // with prefix or goes on past the block, which the next read then takes.
  // The lines counted are exactly those reads would have given. The prefix
  // holds no CR or LF (a line never does). Scans use it to go through a
  // file a block at a time.
  std::size_t skip_lines_without(std::string_view prefix);

  // Closes the file; a failure ends the program.
  void close();

  static constexpr std::size_t kBlockSize = BlockReader::kBlockSize;
  static constexpr std::size_t kMaxLine = 255;

 private:
  // A line starts at pos_, in the block at hand: no read is needed to see it.
  [[nodiscard]] bool line_starts_here() const { return !in_line_ && !skip_lf_ && pos_ < end_; }
  bool end_after_block();  // fetch_next_line() where the block at hand holds no next line
  void forget_block();     // no block at hand: the next look reads one
  bool fill();           // reads the next block; false at the end of the text
  bool text_in_block();  // passes an LF left from a CR LF pair; pos_ < end_ after
  bool ensure_data();    // pos_ < end_ afterwards, unless the text has ended
  std::size_t last_line_start();      // just after the block's last CR or LF, or pos_
  // The first CR or LF at or after `from` in the block at hand, or end_:
  // from the block's line-end map once a reading loop has made it, by a
  // search otherwise.
  std::size_t find_line_end(std::size_t from) {
    if (map_made_) return line_scan::next_line_end(map_.get(), end_, from);
    return line_scan::first_line_end(block_, from, end_);
  }
  // The block's line-end map: a long list is read a map word (64 bytes) at
  // a time, and most of its lines cost a bit search and no look at their bytes.
  void make_map() {
    if (map_made_) return;
    line_scan::map_line_ends(block_, end_, map_.get());
    map_made_ = true;
  }

  // Moves past the line end at e, CR LF as one. The LF of a pair is passed
  // over now when it is in the block already, by text_in_block at the start
  // of the next block otherwise.
  void pass_line_end(std::size_t e) {
    pos_ = e + 1;
    if (block_[e] != '\r') return;
    if (pos_ == end_) skip_lf_ = true;
    else if (block_[pos_] == '\n') ++pos_;
  }
  void require_open() const;
  void close_quietly() noexcept;

  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  enum class Way : std::uint8_t { Open, Existing, FirstMatch };
  // One way of opening, run where the opening is done (on this thread, or
  // in the reader's child): the search, the existence test and the open,
  // with the same answers either way.
  static void open_file(const DosDirectory& dir, std::string_view what, Way way, BlockReader::Opening& o) noexcept;
  Found open_by(const DosDirectory& dir, std::string_view what, Way way, std::string* found,
                const std::function<bool()>& keep_waiting);
  void begin();  // the reading state of a file just opened

  // A local file in the page cache is read on this thread, with reads that
  // never wait for the device (RWF_NOWAIT): they cost what a plain read
  // does, with no thread or hand-over, and the block comes to the scan still
  // in this processor's cache. The first read that would wait goes to the
  // reader, which takes the file over from there and reads ahead while the
  // blocks before are scanned.
  void start(int fd, BlockReader::Runs runs, bool direct);
  void start_reader(int fd);
  bool read_directly();  // true when pending_ holds the next block's read
  int fd_ = -1;          // read here still; -1 once the reader has it
  std::unique_ptr<char[]> own_;
  std::optional<long> pending_;  // a read done ahead: its bytes in own_, or -(run-time error)
  BlockReader::Runs runs_ = BlockReader::Runs::Thread;
  std::unique_ptr<BlockReader> reader_;
  const char* block_ = nullptr;  // the block at hand, held from the reader or in own_
  std::function<void()> block_hook_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  // Where the block's last line starts, as last found; stale when below pos_.
  std::size_t last_start_ = kUnknown;
  bool done_ = false;     // nothing more comes from the file (end or Ctrl-Z)
  bool skip_lf_ = false;  // the last line ended in CR: a following LF belongs to it
  // The line-end map of the block at hand, once made.
  std::unique_ptr<std::uint64_t[]> map_;
  bool map_made_ = false;
  // A line being read step by step: what is kept of it (it straddles blocks).
  bool in_line_ = false;
  std::size_t cap_ = 0;
  std::size_t kept_ = 0;
  std::array<char, kMaxLine> line_{};
};

template <typename Each>
bool TextFile::read_lines(std::size_t cap, Each&& each) {
  cap = std::min(cap, kMaxLine);
  // The block at hand, as the loop goes through it, in locals: `each` writes
  // characters, which the compiler must take to change any member, and the
  // loop would read the members again for every line.
  bool here = false;  // b, end and start describe the block at hand
  const char* b = nullptr;
  std::size_t end = 0;
  std::size_t start = 0;
  const std::uint64_t* map = map_.get();
  for (;;) {
    std::string_view line;
    const std::size_t e = here ? line_scan::next_line_end(map, end, start) : end;
    if (e != end) {
      pass_line_end(e);
      const std::size_t next = pos_;
      line = std::string_view(b + start, std::min(e - start, cap));
      here = next != end;
      start = next;
    } else {
      // A line that goes on in the next block, or a block to read first.
      if (!fetch_next_line()) return true;
      line = read_line_view(cap);
      here = line_starts_here();
      if (here) make_map();
      b = block_;
      end = end_;
      start = pos_;
    }
    if (!each(line)) return false;
  }
}

}  // namespace qv
