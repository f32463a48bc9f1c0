// What the process's environment and locale say of the terminal: the
// system's side of TerminalEnv.
#include <langinfo.h>
#include <wchar.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "os/posix/terminfo_lookup.h"
#include "term/terminal_profile.h"

namespace qv {

TerminalEnv TerminalEnv::from_process() {
  TerminalEnv env;
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  env.term = get("TERM");
  env.no_color = !get("NO_COLOR").empty();
  env.ssh = std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr;
  env.escdelay = get("ESCDELAY");
  env.xterm = !get("XTERM_VERSION").empty();
  env.tmux = !get("TMUX").empty();
  env.screen = !get("STY").empty();
  env.charset = get("QUORVEL_CHARSET");
  env.palette = get("QUORVEL_PALETTE");
  const std::string colorterm = get("COLORTERM");
  env.truecolor = colorterm == "truecolor" || colorterm == "24bit";
  env.codepage = get("QUORVEL_CODEPAGE");
  env.terminfo = lookup_terminfo(env.term);
  // The locale is consulted and put back: the program itself works in
  // the code page, never in the user's character classes.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* cs = nl_langinfo(CODESET);
    env.codeset = cs ? cs : "";
    env.wide_boxes = wcwidth(static_cast<wchar_t>(0x2550)) > 1;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return env;
}

}  // namespace qv
