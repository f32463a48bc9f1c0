// What the owner's side of a file reader does alike on every system; the
// system's side (os/*/block_reader.cpp) starts the reader, waits, and stops it.
#include "files/block_reader.h"

#include "files/block_ring.h"

namespace qv {

bool BlockReader::arrived(Awaited what) const {
  return what == Awaited::Opening ? ring().answered.load() : ring().filled.load() > taken_;
}

bool BlockReader::wait_opened(std::chrono::milliseconds timeout) { return wait_until(Awaited::Opening, timeout); }

const BlockReader::Opening& BlockReader::opening() const {
  static const Opening kNone{};  // a reader that died before it answered: a failed open
  return ring().answered.load() ? ring().opening : kNone;
}

bool BlockReader::wait(std::chrono::milliseconds timeout) {
  if (ended_) return true;
  return wait_until(Awaited::Block, timeout);
}

}  // namespace qv
