// The rules of DOS names that every system's directory search shares:
// letter case, and the 8.3 wildcard match (declared in dos_directory.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// True when a and b are equal with ASCII letters compared without case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The entry a name stands for, chosen as the directory's entries go by: a
// regular file over anything else (the exact name if it is one, else the
// first in byte order); with none, the exact name, else the first entry of
// any kind that matches without case.
class NameChoice {
 public:
  explicit NameChoice(std::string_view name) : name_(name) {}

  // The exact name is there; regular: it is a regular file.
  void exact(bool regular) {
    exact_ = true;
    exact_regular_ = exact_regular_ || regular;
  }
  // One entry of the directory; is_regular() is asked only when the answer
  // can change the choice.
  template <typename IsRegular>
  void offer(std::string_view entry, IsRegular&& is_regular) {
    if (!equal_ignoring_case(entry, name_)) return;
    if (!any_ || entry < *any_) any_ = std::string(entry);
    if ((!file_ || entry < *file_) && is_regular()) file_ = std::string(entry);
  }
  [[nodiscard]] std::optional<std::string> chosen() const {
    if (exact_regular_) return std::string(name_);
    if (file_) return file_;
    if (exact_) return std::string(name_);
    return any_;
  }

 private:
  std::string_view name_;
  bool exact_ = false;
  bool exact_regular_ = false;
  std::optional<std::string> file_;  // the first regular file
  std::optional<std::string> any_;   // the first entry of any kind
};

}  // namespace qv
