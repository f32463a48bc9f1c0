// Choosing how to drive the terminal from what the environment says: TERM,
// the locale, NO_COLOR, SSH, ESCDELAY.
#pragma once

#include <string>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/renderer.h"

namespace qv {

// The key family for a TERM value; unknown values count as xterm.
TermFamily family_from_term(std::string_view term);

// What the environment says about the terminal.
struct TerminalEnv {
  std::string term;           // TERM
  std::string codeset;        // the locale's character set (nl_langinfo(CODESET))
  bool no_color = false;      // NO_COLOR set and not empty
  bool ssh = false;           // SSH_CONNECTION or SSH_TTY set
  std::string escdelay;       // ESCDELAY, empty when unset
  bool wide_boxes = false;    // the locale gives box-drawing characters two columns
  bool xterm = false;         // XTERM_VERSION set: xterm itself, not a terminal that calls itself one
  std::string charset;        // QUORVEL_CHARSET, empty when unset

  // Reads the process environment and the locale (the program's own locale
  // is left as it was).
  static TerminalEnv from_process();
};

// How the terminal is driven.
struct TerminalProfile {
  Encoding encoding = Encoding::Utf8;
  ColourCaps colours = ColourCaps::Sixteen;
  TermFamily family = TermFamily::Xterm;
  bool cursor_style = false;    // DECSCUSR for the cursor shapes
  bool column_address = true;   // CHA for column moves
  bool c1_glyphs = false;       // shows bytes 0x80-0x9F as CP437 letters, never as C1 controls
  bool bce = false;             // erases in the current background
  bool ech = false;             // ECH erases characters
  bool rep = false;             // REP repeats the last character
  bool meta_escape = false;     // ask for ESC-prefixed Alt (DECSET 1036)
  bool mode_queries = false;    // may be asked about its modes (DECRQM)
  bool mode_save = false;       // saves and restores modes (XTSAVE, XTRESTORE)
  bool position_query = true;   // answers a cursor position report
  int esc_timeout_ms = 50;
  // QUORVEL_CHARSET held a value that is not one of kCharsetValues: the
  // encoding is the automatic choice.
  bool bad_charset = false;

  [[nodiscard]] RendererOptions renderer_options() const;
};

// The values QUORVEL_CHARSET accepts, for the message about a wrong one.
inline constexpr const char* kCharsetValues = "utf8, cp437 or ascii";

TerminalProfile choose_profile(const TerminalEnv& env);

}  // namespace qv
