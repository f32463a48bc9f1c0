// The Windows build reads every block on the program's own thread (see
// TextFile::read_directly), so a read-ahead is never started there: one that
// is asked for fails as a thread that cannot be had would.
#include "files/block_reader.h"

#include "files/os_file.h"

#include <cerrno>
#include <system_error>

namespace qv {

BlockReader::BlockReader(int fd, Runs runs) : runs_(runs) {
  (void)os_file::close(fd);
  throw std::system_error(ENOSYS, std::generic_category());
}

BlockReader::BlockReader(Opener, Runs runs) : runs_(runs) { throw std::system_error(ENOSYS, std::generic_category()); }

BlockReader::~BlockReader() = default;

bool BlockReader::wait_opened(std::chrono::milliseconds) { return false; }

const BlockReader::Opening& BlockReader::opening() const {
  static const Opening kNone{};
  return kNone;
}

bool BlockReader::wait(std::chrono::milliseconds) { return false; }

BlockReader::Block BlockReader::take() { return Block{nullptr, 0, true, ENOSYS}; }

int BlockReader::stop() { return 0; }

}  // namespace qv
