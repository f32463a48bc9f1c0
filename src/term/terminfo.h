// A terminal's entry in the compiled terminfo database (term(5)), read by
// the program itself: the legacy format (16-bit numbers) and the one with
// 32-bit numbers, and the extended capabilities that may follow either.
// Only what the terminal layer asks about has a name here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Standard capabilities by their place in the file's tables.
enum class TiFlag : std::uint16_t {
  AutoRightMargin = 1,  // am
  BackColorErase = 28,  // bce
};
enum class TiNumber : std::uint16_t {
  Columns = 0,     // cols
  MaxColors = 13,  // colors
};
enum class TiString : std::uint16_t {
  ColumnAddress = 8,    // hpa
  CursorAddress = 10,   // cup
  EnterAcs = 25,        // smacs
  EraseChars = 37,      // ech
  RepeatChar = 121,     // rep
  AcsChars = 146,       // acsc
  CursorPosition = 294, // u7, the cursor position query
};

class TerminfoEntry {
 public:
  // The entry in a file's bytes; nothing when they are not a valid entry.
  static std::optional<TerminfoEntry> parse(std::string_view bytes);

  // "xterm-256color|xterm with 256 colors"
  [[nodiscard]] const std::string& names() const { return names_; }
  [[nodiscard]] bool has(TiFlag f) const;
  // -1 when absent.
  [[nodiscard]] int number(TiNumber n) const;
  // nullptr when absent or cancelled.
  [[nodiscard]] const std::string* string(TiString s) const;
  // Any standard string by its place in the table (term.h's order).
  [[nodiscard]] const std::string* string_at(std::size_t index) const;
  // Extended capabilities by name (Ss, Se, XT, ...).
  [[nodiscard]] bool has_extended_flag(const std::string& name) const;
  [[nodiscard]] const std::string* extended_string(const std::string& name) const;
  [[nodiscard]] const std::map<std::string, std::string>& extended_strings() const { return ext_strings_; }

 private:
  std::string names_;
  std::vector<bool> flags_;
  std::vector<int> numbers_;
  std::vector<std::optional<std::string>> strings_;
  std::map<std::string, bool> ext_flags_;
  std::map<std::string, int> ext_numbers_;
  std::map<std::string, std::string> ext_strings_;
};

// The directories searched, in order, for an environment given by get
// (nullptr for an unset variable): TERMINFO, ~/.terminfo, TERMINFO_DIRS (an
// empty element standing for the system's directories), then /etc/terminfo,
// /lib/terminfo, /usr/share/terminfo.
std::vector<std::string> terminfo_dirs(const std::function<const char*(const char*)>& get);

// The first entry for term found in dirs, in either layout (x/xterm, or
// 78/xterm as on macOS). A name with a slash, or beginning with a dot, is
// never looked up; a file that is not a valid entry counts as none. The
// system's side defines it (os/posix/terminfo_files.cpp).
std::optional<TerminfoEntry> find_terminfo(std::string_view term, const std::vector<std::string>& dirs);

}  // namespace qv
