// Looking a terminal's entry up in the terminfo directories: the file
// system's side of term/terminfo.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "term/terminfo.h"

namespace qv {
namespace {

// Larger than any entry the compiler writes.
constexpr std::size_t kMaxFile = 64 * 1024;

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxFile) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  close(fd);
  return out;
}

}  // namespace

std::optional<TerminfoEntry> find_terminfo(std::string_view term, const std::vector<std::string>& dirs) {
  if (term.empty() || term.front() == '.' || term.find('/') != std::string_view::npos || term.size() > 255) {
    return std::nullopt;
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term.front()));
  for (const std::string& dir : dirs) {
    for (const std::string& sub : {std::string(1, term.front()), std::string(hex)}) {
      const auto bytes = read_small_file(dir + "/" + sub + "/" + std::string(term));
      if (!bytes) continue;
      if (auto e = TerminfoEntry::parse(*bytes)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace qv
