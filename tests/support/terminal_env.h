// What the environment says about a terminal, for the profile tests: a TERM
// and a locale's character set, the rest as a plain environment leaves it.
#pragma once

#include <string>
#include <utility>

#include "term/terminal_profile.h"

namespace qv::test {

inline TerminalEnv env(std::string term, std::string codeset = "UTF-8") {
  TerminalEnv e;
  e.term = std::move(term);
  e.codeset = std::move(codeset);
  return e;
}

}  // namespace qv::test
