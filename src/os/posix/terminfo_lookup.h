// TERM's entry in the terminfo database, read with ncurses' terminfo
// library (libtinfo) when the program was built with it.
#pragma once

#include <optional>
#include <string_view>

#include "term/terminal_profile.h"

namespace qv {

// Whether the program was built with the library; without it no entry is
// ever found, and the family table decides alone.
bool terminfo_library();

// The capabilities the program uses, from term's entry. Nothing when the
// database has no entry the library will read (it refuses the generic line
// types, such as "unknown"), and nothing for a name that is never looked up:
// empty, beginning with a dot, with a slash, or over 255 characters. The
// library is left as found, and it neither writes nor asks any terminal.
// Throws std::bad_alloc where memory is too short for the library.
std::optional<TerminfoCaps> lookup_terminfo(std::string_view term);

}  // namespace qv
