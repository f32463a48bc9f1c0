// The directory search the way DOS offers it: names whose letter case does
// not matter, the wildcard search and the existence probe. Failures end the
// program with the DOS run-time error number (a ProgramStop that is a
// run-time error).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The directory the program takes its files from: the current directory in
// the program, a temporary one in tests.
class DosDirectory {
 public:
  explicit DosDirectory(std::string dir = ".");

  // The real name of the entry that `name` stands for, letter case ignored as
  // DOS does. A regular file (links followed) is taken over anything else:
  // the exact name if it is one, else the first name in byte order of a
  // regular file that equals it when ASCII letters are compared without
  // case; so a directory, FIFO or dangling link never hides a regular file
  // of the same name in another case. With no regular file among them, the
  // exact name if any entry has it, else the first such name of any kind
  // (opening it then fails as it should). A name with a '/' is only taken
  // exactly; an empty name or one with a NUL byte resolves to nothing.
  // Here and below, a directory that cannot be read has no entries, but one
  // that cannot be opened for lack of file descriptors ends the program with
  // run-time error 4.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view name) const;

  // True only for a non-empty name that resolves to a regular file (links
  // followed) which opens for reading. Leaves errno as it was. It fails only
  // when it cannot tell for lack of file descriptors: run-time error 4.
  [[nodiscard]] bool file_exists(std::string_view name) const;

  // Opens for reading the file that file_exists() would find, and gives its
  // descriptor; -1 where file_exists() would say false (errno as it was).
  // The test and the open are one open. Fails as file_exists() does.
  [[nodiscard]] int open_existing(std::string_view name) const;

  // The first name, in byte order, of a regular file (links followed) that
  // matches the DOS wildcard pattern (for example "ELIST???.txt"), or nothing.
  [[nodiscard]] std::optional<std::string> find_first(std::string_view pattern) const;

  // The path of an entry of this directory.
  [[nodiscard]] std::string path(std::string_view real_name) const;

  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// DOS 8.3 wildcard matching of one name: name and extension are matched
// separately; '?' matches any one character, or none at the end of its part;
// '*' matches the rest of its part; ASCII letters match without case. A name
// that is no valid 8.3 name (a part too long, an empty base name, more than
// one dot, a character DOS forbids in names) matches nothing.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace qv
