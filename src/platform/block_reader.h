// Reads a file ahead, a block at a time, on a thread of its own, so that a
// read that takes long (a file on a network share) never holds up the
// thread that shows the screen and reads the keyboard.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

namespace qv {

// Where the blocks come from. Both calls are made on the reader's thread,
// except close, which is made on the owner's thread when no read is in
// flight (see BlockReader::stop).
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Up to n bytes into dst: their number, 0 at the end, or -errno.
  virtual long read(char* dst, std::size_t n) = 0;
  // 0, or the errno of a failed close.
  virtual int close() = 0;
};

// A small fixed ring of blocks between a reader thread and its owner: the
// thread fills free blocks in file order; the owner takes them in the same
// order and hands each back when it takes the next. The thread stops after
// the end of the file, a failed read or a Ctrl-Z (26), which ends the text:
// the block that holds one ends just before it.
class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kBlocks = 4;  // the memory held: kBlocks * kBlockSize

  struct Block {
    const char* data = nullptr;
    std::size_t size = 0;  // bytes of text (0 with last: nothing more)
    bool last = false;     // nothing comes after this block
    int error = 0;         // the errno of the read that failed (last is set)
  };

  // Starts the thread. Every signal is blocked on it, so that signals reach
  // the owner's thread, which waits for them in its event loop.
  explicit BlockReader(std::unique_ptr<BlockSource> source);
  // Stops as stop() does, without its answer.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // True once the next block is in, waiting at most `timeout` for it.
  bool wait(std::chrono::milliseconds timeout);
  // The next block; only after wait() said it is in. The block taken before
  // goes back to the thread: its bytes are no longer to be read.
  Block take();

  // Stops the thread and closes the source. When no read is in flight the
  // source is closed here and its answer returned (0 or errno). A read in
  // flight cannot be called back (one on a network file system may not even
  // be interrupted by a signal), and the owner must not wait for it: the
  // thread is then left to finish that read, close the source itself and end
  // on its own, and stop() returns 0 at once. The thread holds the state it
  // needs itself, so it may outlive this object; at the end of the program
  // a thread still in its read simply ends with the process.
  int stop();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::size_t taken_ = 0;   // blocks taken by the owner
  bool holding_ = false;    // the owner holds block taken_ - 1
};

}  // namespace qv
