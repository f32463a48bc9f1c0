#include "files/memory.h"

#include <windows.h>

#include <new>

namespace qv {

void PageRelease::operator()(void* p) const noexcept {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

Pages fresh_pages(std::size_t bytes) {
  // Committed pages come zeroed.
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  return Pages(p, PageRelease{bytes});
}

}  // namespace qv
