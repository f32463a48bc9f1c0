// Choosing how to drive the terminal: from what terminal families can do
// (one table, below in terminal_profile.cpp), what the terminfo entry of
// TERM says, the locale, NO_COLOR, SSH, ESCDELAY, and what the terminal
// answers at start-up, which overrules the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/key_decoder.h"
#include "term/render/renderer.h"

namespace qv {

// The terminal families the program tells apart, one row each in the table.
enum class TermKind : std::uint8_t {
  Xterm, Vte, Konsole, RxvtUnicode, Rxvt, Linux, Tmux, Screen, Putty, Kitty, Foot, WezTerm, Alacritty,
  Mintty, ITerm, St, OtherModern, PcAnsi, SyncTerm, Ansi, DecVt, Dumb, Unknown
};

// The kind a TERM value names; unknown values are Unknown.
TermKind kind_from_term(std::string_view term);
// The kind's name, for messages and tests.
std::string_view kind_name(TermKind kind);

// What TERM's terminfo entry says of the capabilities the program uses.
// The system's side fills it in (ncurses' terminfo library).
struct TerminfoCaps {
  int colours = -1;   // colors, -1 when absent
  bool bce = false;   // erases in the current background
  bool cup = false;   // cursor addressing
  bool acsc = false;  // the line-drawing set
  bool ech = false;   // erases characters
  bool rep = false;   // repeats a character
  bool operator==(const TerminfoCaps&) const = default;
};

// What the environment says about the terminal.
struct TerminalEnv {
  std::string term;           // TERM
  std::string codeset;        // the locale's character set (nl_langinfo(CODESET))
  bool no_color = false;      // NO_COLOR set and not empty
  bool ssh = false;           // SSH_CONNECTION or SSH_TTY set
  std::string escdelay;       // ESCDELAY, empty when unset
  bool wide_boxes = false;    // the locale gives box-drawing characters two columns
  bool xterm = false;         // XTERM_VERSION set: xterm itself, not a terminal that calls itself one
  bool tmux = false;          // TMUX set: inside tmux
  bool screen = false;        // STY set: inside GNU screen
  std::string charset;        // QUORVEL_CHARSET, empty when unset
  std::string palette;        // QUORVEL_PALETTE, empty when unset
  bool truecolor = false;     // COLORTERM says "truecolor" or "24bit"
  std::string codepage;       // QUORVEL_CODEPAGE (the code page of file text), empty when unset
  std::optional<TerminfoCaps> terminfo;  // TERM's entry, when the database has it

  // Reads the process environment, the terminfo database and the locale
  // (the program's own locale is left as it was); defined by the system's
  // side (os/posix/terminal_env.cpp).
  static TerminalEnv from_process();
};

// How the terminal is driven.
struct TerminalProfile {
  TermKind kind = TermKind::Xterm;
  Encoding encoding = Encoding::Utf8;
  ColourCaps colours = ColourCaps::Sixteen;
  bool utf8_input = true;       // keys arrive UTF-8 encoded
  bool cursor_style = false;    // DECSCUSR for the cursor shapes
  bool column_address = true;   // CHA for column moves
  bool cursor_addressing = true;  // moves the cursor at all (CUP); without it nothing can be shown
  bool c1_glyphs = false;       // shows bytes 0x80-0x9F as CP437 letters, never as C1 controls
  bool line_drawing = true;     // has the VT100 line-drawing set (for the ASCII encoding)
  bool bce = false;             // erases in the current background
  bool ech = false;             // ECH erases characters
  bool rep = false;             // REP repeats the last character, when it is ASCII
  bool rep_multibyte = false;   // and when it is a multibyte one
  bool meta_escape = false;     // ask for ESC-prefixed Alt (DECSET 1036)
  bool mode_queries = false;    // may be asked about its modes (DECRQM) and who it is (DA2, XTVERSION)
  bool mode_save = false;       // saves and restores modes (XTSAVE, XTRESTORE)
  bool position_query = true;   // answers a cursor position report
  bool vt220_shift_f = false;   // sends Shift-F3..F10 as the VT220's F13..F20
  bool esc_tab_backtab = false; // sends Shift-Tab as ESC Tab
  int esc_timeout_ms = 50;
  // QUORVEL_CHARSET held a value that is not one of kCharsetValues: the
  // encoding is the automatic choice.
  bool bad_charset = false;
  // QUORVEL_PALETTE held a value that is not one of kPaletteValues: the
  // PC's palette is used.
  bool bad_palette = false;

  [[nodiscard]] RendererOptions renderer_options() const;
  // The decoder's options for the keys (the erase byte left as default).
  [[nodiscard]] KeyDecoder::Options key_options() const;
};

// The values QUORVEL_CHARSET accepts, for the message about a wrong one.
inline constexpr const char* kCharsetValues = "utf8, cp437 or ascii";
// The values QUORVEL_PALETTE accepts: the PC's own colours wherever the
// terminal has 256 colours or more, or the terminal's own 16.
inline constexpr const char* kPaletteValues = "pc or terminal";

// The profile for the environment; seen is the kind the terminal said it is
// (overruling TERM and the environment).
TerminalProfile choose_profile(const TerminalEnv& env, std::optional<TermKind> seen = std::nullopt);

// ------------------------------------------------------------------ the probe
//
// At start-up the terminal is asked, in one write, who it is (secondary DA
// and XTVERSION, where it parses such queries) and, where it answers cursor
// position reports, how far its cursor moves for a box-drawing glyph, for a
// shade, for the line-drawing set's horizontal line, and for REP after each
// kind of character. Position reports come
// last: every terminal that answers one answers them in order, so the last
// ends the wait.

struct ProbePlan {
  bool identity = false;  // DA2 and XTVERSION are asked
  bool glyphs = false;    // box, shade and line-drawing widths, REP after a multibyte glyph
  bool repeat = false;    // REP after an ASCII character
  [[nodiscard]] int positions() const;  // the reports the bytes ask for
};

ProbePlan plan_probe(const TerminalProfile& p, const TerminalEnv& env);
// The bytes of the probe; the first position report is where the cursor
// stood, and the cursor ends there again with the probe's cells erased.
// before_drawing (autowrap off) keeps what it draws on the cursor's row: at
// the right margin the reports then show no steps, which counts as no answer.
std::string probe_bytes(const ProbePlan& plan, std::string_view before_positions,
                        std::string_view before_drawing = {});

struct ProbeReplies {
  struct Pos {
    int row, col;
  };
  std::vector<Pos> positions;
  int identity = -1;     // the DA2 id, -1 when none came
  int identity_version = -1;  // and the version it gave
  std::string version;   // the XTVERSION text, empty when none came
};

// The kind the answers name, if they name one.
std::optional<TermKind> kind_from_replies(const ProbeReplies& r);
// The profile once the answers are in; while some are still to come, the
// glyphs safe everywhere (narrow, plain ASCII where widths were asked).
TerminalProfile settle_profile(const TerminalEnv& env, const TerminalProfile& before, const ProbePlan& plan,
                               const ProbeReplies& replies);

}  // namespace qv
