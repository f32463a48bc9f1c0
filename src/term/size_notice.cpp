#include "term/size_notice.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace qv {
namespace {

// text word-wrapped to width; false when a word is wider or the lines are
// more than rows (lines then holds what fits, words cut to the width).
bool wrap(std::string_view text, std::size_t width, std::size_t rows, std::vector<std::string>& lines) {
  lines.clear();
  bool fits = true;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.size() > width) {
      fits = false;
      word = word.substr(0, width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > rows) {
    lines.resize(rows);
    fits = false;
  }
  return fits;
}

}  // namespace

std::vector<std::string> size_notice(int cols, int rows, int min_cols, int min_rows, std::string_view what) {
  const std::string need = std::to_string(min_cols) + "x" + std::to_string(min_rows);
  const std::string have = std::to_string(cols) + "x" + std::to_string(rows);
  const std::string enlarge = "Enlarge the " + std::string(what) + ", or press Ctrl-C to quit.";
  // From the fullest wording to the shortest; the first that fits is shown.
  const std::string wordings[] = {
      "Quorvel needs a " + std::string(what) + " of at least " + need + "; this one is " + have + ". " + enlarge,
      "Quorvel needs " + need + ", this is " + have + ". " + enlarge,
      enlarge,
      "Enlarge, or Ctrl-C to quit.",
  };
  const auto width = static_cast<std::size_t>(std::max(cols, 1));
  const auto height = static_cast<std::size_t>(std::max(rows, 1));
  std::vector<std::string> lines;
  for (const std::string& w : wordings)
    if (wrap(w, width, height, lines)) return lines;
  return lines;  // the shortest, cut to what fits
}

}  // namespace qv
