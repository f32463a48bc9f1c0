// Reads a file ahead, a block at a time, beside the thread that shows the
// screen and reads the keyboard, so that a read that takes long (a file on
// a network share) never holds that thread up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/bounded_string.h"

namespace qv {

namespace block_ring {
struct State;
}


// A small fixed ring of blocks between a reader and its owner: the reader
// fills free blocks in file order; the owner takes them in the same order
// and hands each back when it takes the next. The reader stops after the end
// of the file, a failed read or a Ctrl-Z (26), which ends the text: the
// block that holds one ends just before it.
//
// The reader is a thread, or, for a file on a network or FUSE file system, a
// child process. The kernel does not let a process end while one of its
// threads waits in a call that such a file system has taken on (not even
// SIGKILL ends it): a thread there would hold the program's end back for as
// long as the call takes, after Ctrl-C or a terminating signal. A child
// process may go on waiting after the program has ended, and dies when its
// call returns. Starting a process costs a few hundred microseconds, which
// a local file, read at start-up, should not pay.
//
// Either way the two sides share the ring's memory (files/block_ring.h) and
// wake each other, over one socket pair on POSIX systems (the owner closing
// its end tells the reader to end), with events on Windows, where the
// reader is always a thread.
class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlocks = 4;  // the memory held: kBlocks * kBlockSize

  enum class Runs : std::uint8_t { Thread, Process };

  struct Block {
    const char* data = nullptr;
    std::size_t size = 0;  // bytes of text (0 with last: nothing more)
    bool last = false;     // nothing comes after this block
    int error = 0;         // the errno of the read that failed (last is set)
  };

  // What an opener run by the reader found: the descriptor it opened (then
  // the reader reads it), or why it opened none.
  struct Opening {
    enum class Outcome : std::uint8_t { Opened, NoMatch, Missing, Failed };
    Outcome outcome = Outcome::Failed;
    int fd = -1;
    int error = 0;                // Failed: the DOS run-time error number
    BoundedString<255> name;      // the name the opener settled on
  };
  // Runs in the reader, in a child process's copy of the program or on the
  // reader's thread; it must not throw.
  using Opener = std::function<void(Opening&)>;

  // Takes the open descriptor, which it closes, and starts the reader.
  // Every signal is blocked in the reader, so that signals reach the
  // owner's thread, which waits for them in its event loop. Failures (no
  // memory, no thread or process to be had) throw std::system_error, the
  // descriptor closed.
  BlockReader(int fd, Runs runs);
  // Starts a reader that first opens the file itself with `open` (the
  // directory search and the open of a file system that may stall), then
  // reads it as above; opening() tells what came of it. The owner never
  // holds the descriptor.
  BlockReader(Opener open, Runs runs);
  // Stops as stop() does, without its answer.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // A reader started with an opener: true once its answer is in, waiting at
  // most `timeout` for it; then opening() holds it. A reader that died
  // before it answered counts as Failed with no error number (0), which the
  // caller takes as a failed read.
  bool wait_opened(std::chrono::milliseconds timeout);
  [[nodiscard]] const Opening& opening() const;

  // True once the next block is in, waiting at most `timeout` for it.
  bool wait(std::chrono::milliseconds timeout);
  // The next block; only after wait() said it is in. The block taken before
  // goes back to the reader: its bytes are no longer to be read.
  Block take();

  // Stops the reader and closes the file; returns the close's errno, or 0
  // (always 0 for a file the reader opened: only the reader held it).
  // A read in flight cannot be called back (one on a network file system
  // may not even be interrupted by a signal), and nothing waits for it: a
  // thread is left to finish its read, close the file and end on its own;
  // a child process is killed, ends once its read returns and is reaped
  // then. A thread that closes the file itself has no one to tell the
  // close's answer.
  int stop();

  // The child process, for tests; -1 for a thread.
  [[nodiscard]] int child() const { return child_; }

  struct Shared;  // what both sides see (os/*/block_reader.cpp)

 private:
  void start(int fd, Opener open);
  // What a wait is for: the opener's answer, or the next block.
  enum class Awaited : std::uint8_t { Opening, Block };
  [[nodiscard]] bool arrived(Awaited what) const;
  // The ring in shared_ (the system's side knows what Shared adds to it).
  [[nodiscard]] const block_ring::State& ring() const;
  // True once it has arrived, waiting at most timeout (the system's side).
  bool wait_until(Awaited what, std::chrono::milliseconds timeout);

  Shared* shared_ = nullptr;  // in memory the reader shares, even as a process
  int fd_ = -1;               // the owner's copy of the descriptor, if it has one
  // POSIX: the owner's end of the socket pair (the reader says a block is
  // in, the owner that it handed one back; closing it tells the reader to
  // end), the reader's thread, or its child process.
  int link_ = -1;
  Runs runs_ = Runs::Thread;
  std::thread thread_;
  int child_ = -1;  // a pid_t
  bool gone_ = false;  // the reader's end closed before the last block came
  bool ended_ = false;  // the last block taken
  std::size_t taken_ = 0;  // blocks taken by the owner
  bool holding_ = false;   // the owner holds block taken_ - 1
  bool stopped_ = false;
};

}  // namespace qv
