// The ring of blocks a file reader fills and its owner empties, whatever
// carries the wake-ups between them (a socket pair on POSIX systems, events
// on Windows): what both sides share and the steps each takes, written once.
#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "files/block_reader.h"
#include "files/line_scan.h"

namespace qv::block_ring {

constexpr std::size_t kBlocks = BlockReader::kBlocks;
constexpr std::size_t kBlockSize = BlockReader::kBlockSize;

// Block n of the file is held in slot n % kBlocks; `filled` and `freed`
// count blocks, so the reader may fill block n while n - freed < kBlocks.
// Each side sleeps only when it has to and is woken only when it sleeps: it
// says so first, then looks once more (the flags in sequentially consistent
// order, so that one of the two sides sees the other). Shared with a child
// process too: nothing here may hold a lock or a pointer.
struct State {
  struct Meta {
    std::size_t size;
    bool last;
    int error;
  };
  std::atomic<std::size_t> filled{0};
  std::atomic<std::size_t> freed{0};
  std::atomic<bool> owner_waiting{false};
  std::atomic<bool> reader_waiting{false};
  std::atomic<std::size_t> wake_reader_at{0};  // the `freed` a waiting reader wants
  std::atomic<bool> stopping{false};
  // A thread reader: it is in (or about to start) a read or an open, so only
  // it may close the file; whoever closes the owner's descriptor first says
  // so; the last of the two to leave frees the state.
  std::atomic<bool> reading{false};
  std::atomic<bool> closed{false};
  std::atomic<int> users{2};
  // An opener's answer, written before `answered` is set.
  std::atomic<bool> answered{false};
  BlockReader::Opening opening;
  std::array<Meta, kBlocks> meta{};
};

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "shared with a child process: no locks behind them");

// What a read of a block gave: got bytes, 0 at the end (also of a file that
// shrank meanwhile), or -1 with error (an errno). Nothing after a Ctrl-Z is
// text: the block ends there, and so does the file.
inline State::Meta block_meta(const char* block, long long got, int error) {
  if (got < 0) return {0, true, error};
  if (got == 0) return {0, true, 0};
  const std::size_t size = line_scan::text_end(block, static_cast<std::size_t>(got));
  return {size, size < static_cast<std::size_t>(got), 0};
}

// The reader's side. Side gives the system's part:
//   bool spin(ready)    may wait a moment for ready() before sleeping; true once it holds
//   bool sleep()        waits until the owner wakes it; false when the owner has gone
//   void wake_owner()   wakes the owner, which sleeps
//   long long read(dst, n, error)   as block_meta takes it
//   void after_read()   what the system's reader does after each read

// Waits until block n has a free slot; false when the owner stops the reader.
// A reader that finds the ring full waits until half of it is free: the
// owner then wakes it once per half a ring, not once per block.
template <typename Side>
bool wait_for_slot(State& s, std::size_t n, Side& side) {
  const std::size_t want = n - kBlocks / 2;
  auto room = [&] { return s.freed.load() >= want; };
  s.wake_reader_at.store(want);
  for (;;) {
    if (s.stopping.load()) return false;
    if (room()) return true;
    if (side.spin([&] { return room() || s.stopping.load(); })) continue;
    s.reader_waiting.store(true);
    if (room() || s.stopping.load()) {
      s.reader_waiting.store(false);
      continue;
    }
    const bool owner_there = side.sleep();
    s.reader_waiting.store(false);
    if (!owner_there) return false;
  }
}

// Fills blocks from data on, until the last, or until the owner stops it.
template <typename Side>
void read_ahead(State& s, char* data, Side& side) {
  for (std::size_t n = 0;; ++n) {
    if (n - s.freed.load() >= kBlocks && !wait_for_slot(s, n, side)) return;
    s.reading.store(true);
    if (s.stopping.load()) return;
    char* dst = data + (n % kBlocks) * kBlockSize;
    int error = 0;
    const long long got = side.read(dst, kBlockSize, error);
    side.after_read();
    const State::Meta m = block_meta(dst, got, error);
    s.meta[n % kBlocks] = m;
    s.reading.store(false);
    s.filled.store(n + 1);
    if (s.owner_waiting.load()) side.wake_owner();
    if (m.last) return;
  }
}

// The owner's side: hands the block taken before back (waking a reader that
// waits for the room), then takes the next, at data + its slot. wake_reader
// wakes a sleeping reader.
template <typename WakeReader>
BlockReader::Block take(State& s, const char* data, std::size_t& taken, bool& holding, bool& ended,
                        WakeReader wake_reader) {
  if (holding) {
    s.freed.store(taken);
    if (s.reader_waiting.load() && taken >= s.wake_reader_at.load()) wake_reader();
  }
  if (ended || s.filled.load() <= taken) {  // the reader went before the last block
    ended = true;
    return BlockReader::Block{nullptr, 0, true, EIO};
  }
  const State::Meta& m = s.meta[taken % kBlocks];
  const BlockReader::Block b{data + (taken % kBlocks) * kBlockSize, m.size, m.last, m.error};
  ++taken;
  holding = true;
  ended = m.last;
  return b;
}

}  // namespace qv::block_ring
