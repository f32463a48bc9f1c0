// Memory for a table that is filled as soon as it is had.
#pragma once

#include <cstddef>
#include <memory>

namespace qv {

struct PageRelease {
  std::size_t bytes = 0;
  void operator()(void* p) const noexcept;
};
using Pages = std::unique_ptr<void, PageRelease>;

// `bytes` of zeroed memory. Where the system can, its pages are given to
// the program at once: far cheaper than one fault per page while the table
// is filled. Throws std::bad_alloc when there is no memory to be had.
Pages fresh_pages(std::size_t bytes);

}  // namespace qv
