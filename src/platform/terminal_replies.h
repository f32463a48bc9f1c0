#pragma once

#include <string>

namespace qv {

// Terminal answers that arrive with the keys: a cursor position report
// (CSI row ; col R) and a mode report (CSI ? mode ; value $ y). Each found
// is cut out of the bytes.
struct Reports {
  bool position = false;
  int row = 0;
  int col = 0;
  int sync_mode = -1;  // the value reported for mode 2026
};

void cut_reports(std::string& bytes, Reports& rep, bool want_position);

}  // namespace qv
