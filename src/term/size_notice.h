// The notice a terminal too small for the PC screen shows instead: what is
// needed and how to go on, worded to fit the terminal (80x24 down to 10x3;
// below that, what fits).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The notice's lines, none wider than cols and at most rows of them; what
// names the thing to enlarge (a console says "window").
std::vector<std::string> size_notice(int cols, int rows, int min_cols, int min_rows,
                                     std::string_view what = "terminal");

}  // namespace qv
