#include "files/memory.h"

#include <sys/mman.h>

#include <new>

namespace qv {

void PageRelease::operator()(void* p) const noexcept {
  if (p != nullptr) ::munmap(p, bytes);
}

Pages fresh_pages(std::size_t bytes) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;
#endif
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Pages(p, PageRelease{bytes});
}

}  // namespace qv
