#include "base/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

std::string text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Short strings are copied in overlapping pieces: every length, cut at the
// capacity, and a string given a part of itself.
TEST(BoundedString, AssignKeepsTheLeadingCharactersAtEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string s = text(n);
    String24 t24("stale text to be replaced");
    t24 = s;
    EXPECT_EQ(t24.view(), s.substr(0, 24)) << n;
    String255 t255;
    t255 = s;
    EXPECT_EQ(t255.view(), s) << n;
  }
}

TEST(BoundedString, AssignFromAPartOfItself) {
  for (std::size_t from = 0; from <= 24; ++from) {
    for (std::size_t len = 0; from + len <= 24; ++len) {
      String24 t(text(24));
      t = t.view().substr(from, len);
      EXPECT_EQ(t.view(), text(24).substr(from, len)) << from << "+" << len;
    }
  }
}

}  // namespace
}  // namespace qv
