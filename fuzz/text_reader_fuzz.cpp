// The DOS text reader on arbitrary bytes: every line fits its capacity and
// holds no line end, the reads end, and nothing after a Ctrl-Z is read.
#include <cstring>

#include "fuzz_support.h"
#include "platform/dos_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 1) return 0;
  const std::size_t cap = data[0] % 80 + 1;
  fuzz::write_file("T.TXT", data + 1, size - 1);
  const void* z = std::memchr(data + 1, 26, size - 1);
  const std::size_t text = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - (data + 1)) : size - 1;

  DosDirectory dir(fuzz::scratch_dir());
  TextFile f;
  f.open(dir, "t.txt");
  std::size_t reads = 0;
  std::size_t chars = 0;
  while (!f.eof()) {
    const std::string_view line = f.read_line_view(cap);
    if (line.size() > cap) std::abort();
    if (line.find_first_of("\r\n\x1a") != std::string_view::npos) std::abort();
    chars += line.size();
    if (++reads > text + 1) std::abort();  // every read but the last consumes a line end or text
  }
  if (chars > text) std::abort();
  if (!f.read_line_view(cap).empty()) std::abort();  // a read at the end gives an empty line
  f.close();
  return 0;
}
