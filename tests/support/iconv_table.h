// A code page's 256 characters as the system's iconv command converts them
// (glibc's, in libc-bin): what the program's own tables are checked against.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qv::test {

using PageChars = std::array<char32_t, 256>;

// Every byte of CP<page> through `iconv -f CP<page> -t UTF-32LE`; nothing when
// the command is missing or refuses the page.
inline std::optional<PageChars> iconv_table(int page) {
  TempDir dir;
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  dir.write("bytes", bytes);
  const std::string cmd = "iconv -f CP" + std::to_string(page) + " -t UTF-32LE < '" + dir.path() + "/bytes' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  unsigned char out[1024 + 1];
  const std::size_t n = std::fread(out, 1, sizeof out, p);
  if (pclose(p) != 0 || n != 1024) return std::nullopt;
  PageChars t{};
  for (std::size_t i = 0; i < 256; ++i) {
    const unsigned char* q = out + 4 * i;
    t[i] = static_cast<char32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<char32_t>(q[3]) << 24);
  }
  return t;
}

}  // namespace qv::test
