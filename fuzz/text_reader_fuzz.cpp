// The DOS text reader on arbitrary bytes: every line fits its capacity and
// holds no line end, the reads end, and nothing after a Ctrl-Z is read.
// Reading line by line, a step at a time, and passing over lines without a
// prefix a block at a time all agree on the lines and their number.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "files/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2) return 0;
  const std::size_t cap = data[0] % 80 + 1;
  // The prefix: up to three bytes of the input that hold no line end.
  std::string prefix;
  for (std::size_t i = 0; i < data[1] % 4 && 2 + i < size; ++i) {
    const char c = static_cast<char>(data[2 + i]);
    if (c != '\r' && c != '\n') prefix += c;
  }
  fuzz::write_file("T.TXT", data + 2, size - 2);
  const void* z = std::memchr(data + 2, 26, size - 2);
  const std::size_t text = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - (data + 2)) : size - 2;

  DosDirectory dir(fuzz::scratch_dir());
  TextFile f;
  f.open(dir, "t.txt");
  std::size_t reads = 0;
  std::size_t chars = 0;
  std::vector<std::pair<std::size_t, std::string>> with_prefix;
  while (f.fetch_next_line()) {
    const std::string_view line = f.read_line_view(cap);
    if (line.size() > cap) std::abort();
    if (line.find_first_of("\r\n\x1a") != std::string_view::npos) std::abort();
    chars += line.size();
    if (++reads > text + 1) std::abort();  // every read but the last consumes a line end or text
    if (!prefix.empty() && line.starts_with(prefix)) with_prefix.emplace_back(reads, std::string(line));
  }
  if (chars > text) std::abort();
  if (!f.read_line_view(cap).empty()) std::abort();  // a read at the end gives an empty line
  f.close();

  // The scan's way: lines without the prefix passed over, the others read a
  // step at a time.
  f.open(dir, "t.txt");
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, std::string>> found;
  while (f.fetch_next_line()) {
    if (const std::size_t passed = f.skip_lines_without(prefix)) {
      count += passed;
      continue;
    }
    std::optional<std::string_view> line;
    while (!(line = f.read_line_step(cap))) {
      if (f.line_so_far().size() > cap) std::abort();
    }
    ++count;
    if (!prefix.empty() && line->starts_with(prefix)) found.emplace_back(count, std::string(*line));
  }
  if (count != reads || found != with_prefix) std::abort();
  f.close();
  return 0;
}
