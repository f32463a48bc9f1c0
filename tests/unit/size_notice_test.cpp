#include "term/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += (s.empty() ? "" : " ") + l;
  return s;
}

TEST(SizeNotice, SaysHowToGoOnInTheWordingThatFits) {
  struct Case {
    int cols, rows;
    const char* want;  // the lines joined by blanks
  };
  // At 10x3 the expected words fit as "Enlarge,", "or Ctrl-C" and "to quit.", while at 6x2 even
  // the first word is cut to six letters.
  const std::vector<Case> cases = {
      {60, 20,
       "Quorvel needs a terminal of at least 80x24; this one is 60x20. Enlarge the terminal, or press Ctrl-C to "
       "quit."},
      {20, 5, "Quorvel needs 80x24, this is 20x5. Enlarge the terminal, or press Ctrl-C to quit."},
      {20, 3, "Enlarge the terminal, or press Ctrl-C to quit."},
      {10, 3, "Enlarge, or Ctrl-C to quit."},
      // Below that, what fits.
      {6, 2, "Enlarg or"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = size_notice(c.cols, c.rows, 80, 24);
    EXPECT_EQ(joined(lines), c.want) << c.cols << "x" << c.rows;
    EXPECT_LE(lines.size(), static_cast<std::size_t>(c.rows)) << c.cols << "x" << c.rows;
    for (const std::string& l : lines) EXPECT_LE(l.size(), static_cast<std::size_t>(c.cols)) << l;
  }
}

}  // namespace
}  // namespace qv
