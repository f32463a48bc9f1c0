// The directory search on Windows: FindFirstFileW over the directory, with
// the same rules as on other systems (names in byte order of their UTF-8
// form, letter case ignored, regular files only where a file is wanted).
#include "files/dos_directory.h"

#include <windows.h>

#include <utility>

#include "base/program_stop.h"
#include "files/dos_error.h"
#include "files/os_file.h"
#include "files/dos_names.h"
#include "os/win32/win_util.h"

namespace qv {

namespace {

bool is_directory(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A regular file, links followed: a file on a disk that is no directory.
bool is_regular_path(const std::string& path) {
  const auto wide = win::widen(path);
  if (!wide) return false;
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || is_directory(attrs)) return false;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (attrs & FILE_ATTRIBUTE_DEVICE) == 0) return true;
  // A link: what it leads to decides.
  const HANDLE h = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       !is_directory(info.dwFileAttributes);
  CloseHandle(h);
  return regular;
}

bool has_separator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// Calls fn(name, attributes) for every entry of the directory but "." and
// ".."; a directory that cannot be read has no entries, unless the system
// is out of handles (run-time error 4).
template <typename Fn>
void for_each_entry(const std::string& dir, Fn fn) {
  const auto pattern = win::widen(dir + "\\*");
  if (!pattern) return;
  WIN32_FIND_DATAW data{};
  win::hold_call(win::slow_calls().open_ms);
  const HANDLE h = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_TOO_MANY_OPEN_FILES) throw ProgramStop::error(rt::kTooManyOpenFiles);
    return;
  }
  do {
    const std::string name = win::narrow(data.cFileName);
    if (name.empty() || name == "." || name == "..") continue;
    fn(std::string_view(name), data.dwFileAttributes);
  } while (FindNextFileW(h, &data));
  FindClose(h);
}

}  // namespace

DosDirectory::DosDirectory(std::string dir) : dir_(dir.empty() ? "." : std::move(dir)) {}

std::string DosDirectory::path(std::string_view real_name) const {
  std::string p = dir_;
  if (p.back() != '/' && p.back() != '\\') p += '/';
  p += real_name;
  return p;
}

std::optional<std::string> DosDirectory::resolve(std::string_view name) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const ErrnoGuard keep;
  if (has_separator(name)) {
    const auto wide = win::widen(path(name));
    if (!wide || GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return std::string(name);
  }
  NameChoice choice(name);
  for_each_entry(dir_, [&](std::string_view entry, DWORD) {
    if (entry == name) choice.exact(is_regular_path(path(entry)));
    choice.offer(entry, [&] { return is_regular_path(path(entry)); });
  });
  return choice.chosen();
}

bool DosDirectory::file_exists(std::string_view name) const {
  const int fd = open_existing(name);
  if (fd < 0) return false;
  (void)os_file::close(fd);
  return true;
}

// One open: the reader's own, which takes only a file on a disk that is no
// directory (what file_exists tests), on the name the search resolved.
int DosDirectory::open_existing(std::string_view name) const {
  const ErrnoGuard keep;
  const auto real = resolve(name);
  if (!real) return -1;
  try {
    return os_file::open_for_reading(path(*real));
  } catch (const ProgramStop& stop) {
    if (stop.status == rt::kTooManyOpenFiles) throw;
    return -1;
  }
}

std::optional<std::string> DosDirectory::find_first(std::string_view pattern) const {
  const ErrnoGuard keep;
  std::optional<std::string> best;
  for_each_entry(dir_, [&](std::string_view entry, DWORD attrs) {
    if (best && !(entry < *best)) return;
    if (is_directory(attrs) || !dos_wildcard_match(pattern, entry)) return;
    if (!is_regular_path(path(entry))) return;
    best = std::string(entry);
  });
  return best;
}

}  // namespace qv
