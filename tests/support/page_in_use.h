// A code page in use for the length of a scope, through the system's
// converter as at start-up; code page 437 again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "term/code_page.h"

namespace qv::test {

class PageInUse {
 public:
  explicit PageInUse(int page) { EXPECT_EQ(use_code_page(std::to_string(page)), "") << "code page " << page; }
  ~PageInUse() { use_code_page(""); }
  PageInUse(const PageInUse&) = delete;
  PageInUse& operator=(const PageInUse&) = delete;
};

}  // namespace qv::test
