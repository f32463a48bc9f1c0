// The rules of DOS names that every system's directory search shares:
// letter case, and the 8.3 wildcard match (declared in dos_directory.h).
#pragma once

#include <string_view>

namespace qv {

// True when a and b are equal with ASCII letters compared without case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace qv
