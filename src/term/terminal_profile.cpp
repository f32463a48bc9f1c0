#include "term/terminal_profile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "term/sequences.h"

namespace qv {
namespace {

// What a family can do, beyond (or instead of) what terminfo says. The first
// three count where TERM has no terminfo entry, or names another terminal.
enum Can : unsigned {
  kBce = 1U << 0,           // erases in the current background
  kEch = 1U << 1,           // ECH
  kRep = 1U << 2,           // REP (still to be shown by the probe)
  kSixteen = 1U << 3,       // SGR 90-97 even where terminfo counts 8 colours
  kCursorStyle = 1U << 4,   // DECSCUSR
  kModeQueries = 1U << 5,   // parses DECRQM, DA2 and XTVERSION (answering or not)
  kMetaEscape = 1U << 6,    // may know "meta sends escape" (1036)
  kNoPosition = 1U << 7,    // never answers a cursor position report
  kNoAddressing = 1U << 8,  // cannot move the cursor
  kNoColumnMove = 1U << 9,  // no CHA
  kCp437 = 1U << 10,        // takes the code page's bytes
  kC1Glyphs = 1U << 11,     // and shows 0x80-0x9F as letters
  kMultiplexer = 1U << 12,  // runs inside another terminal, whatever TERM says
  kMono = 1U << 13,         // no colours (unless TERM's name says some, kColourParts)
  kNoLineDrawing = 1U << 14,
  kVt220ShiftF = 1U << 15,    // sends Shift-F3..F10 as the VT220's F13..F20 (CSI 25~ ...)
  kEscTabBackTab = 1U << 16,  // sends Shift-Tab as ESC Tab
  // Saves and restores modes (XTSAVE, XTRESTORE); only once the terminal is
  // known to be the family itself (XTERM_VERSION), as many others take its TERM.
  kSavesModes = 1U << 17,
  // Ignores the switch to the VT100 line-drawing set in UTF-8 mode, drawing
  // its letters as letters (lqqqk).
  kNoLineDrawingInUtf8 = 1U << 18,
};

constexpr unsigned kModern = kSixteen | kCursorStyle | kModeQueries;

struct Family {
  TermKind kind;
  std::string_view name;
  // TERM values: a name matches itself and names that continue with '-';
  // a trailing '*' matches any continuation.
  std::array<std::string_view, 7> terms;
  int da2;                   // its own id in the secondary DA answer, -1 when it has none
  std::string_view version;  // how its XTVERSION answer starts, empty when it gives none
  unsigned can;
};

// One row per family, the first match by TERM wins; an answer to the probe
// names a family by its XTVERSION text first, then by its DA2 id.
constexpr std::array<Family, 23> kFamilies = {{
    {TermKind::Kitty, "kitty", {"xterm-kitty", "kitty*"}, -1, "kitty(", kModern | kBce | kEch | kMetaEscape},
    {TermKind::Xterm, "xterm", {"xterm*"}, -1, "XTerm(", kModern | kBce | kEch | kRep | kMetaEscape | kSavesModes},
    {TermKind::Vte, "vte", {"vte*", "gnome*"}, 65, "VTE(", kModern | kBce | kEch | kRep},
    {TermKind::Konsole, "konsole", {"konsole*"}, -1, "Konsole", kModern | kBce | kEch},
    {TermKind::RxvtUnicode, "rxvt-unicode", {"rxvt-unicode*", "urxvt*"}, 85, "", kModern | kBce | kEch | kVt220ShiftF},
    {TermKind::Rxvt, "rxvt", {"rxvt*"}, 82, "", kModern | kBce | kVt220ShiftF},
    {TermKind::Linux, "linux", {"linux"}, -1, "", kBce | kEch | kVt220ShiftF | kEscTabBackTab | kNoLineDrawingInUtf8},
    // The multiplexers pass the F keys on as the terminals outside send them.
    {TermKind::Tmux, "tmux", {"tmux*"}, 84, "tmux ", kModern | kMultiplexer | kVt220ShiftF},
    {TermKind::Screen, "screen", {"screen*"}, 83, "", kCursorStyle | kModeQueries | kMultiplexer | kVt220ShiftF},
    {TermKind::Putty, "putty", {"putty*"}, -1, "", kModern | kBce | kEch | kRep | kVt220ShiftF | kNoLineDrawingInUtf8},
    {TermKind::Foot, "foot", {"foot*"}, -1, "foot(", kModern},
    {TermKind::WezTerm, "wezterm", {"wezterm*"}, -1, "WezTerm ", kModern},
    {TermKind::Alacritty, "alacritty", {"alacritty*"}, -1, "alacritty", kModern},
    {TermKind::Mintty, "mintty", {"mintty*"}, 77, "mintty", kModern},
    {TermKind::ITerm, "iterm2", {"iterm*"}, -1, "iTerm2 ", kModern},
    {TermKind::St, "st", {"st"}, -1, "", kModern},
    {TermKind::OtherModern, "other modern", {"contour*", "mlterm*", "ms-terminal*"}, -1, "", kModern},
    {TermKind::PcAnsi, "pcansi", {"pcansi*"}, -1, "", kNoColumnMove | kCp437 | kC1Glyphs},
    {TermKind::SyncTerm, "syncterm", {"syncterm*"}, -1, "", kNoColumnMove | kCp437 | kC1Glyphs},
    {TermKind::Ansi, "ansi", {"ansi*"}, -1, "", kNoColumnMove | kCp437},
    {TermKind::DecVt, "dec vt", {"vt52*", "vt100*", "vt102*", "vt220*", "vt320*", "vt420*", "vt510*"}, -1, "",
     kNoColumnMove | kMono},
    // With terminfo's generic line types, whose entries the library will not read.
    {TermKind::Dumb, "dumb", {"dumb", "unknown", "ibm327x"}, -1, "",
     kNoPosition | kNoAddressing | kNoColumnMove | kMono | kNoLineDrawing},
    {TermKind::Unknown, "unknown", {}, -1, "", 0},
}};

// What TERM's name says of the colours where no terminfo entry does, by the
// naming terminfo keeps to: the first part found counts; where none is, the
// family's own (none for kMono, else 8).
struct ColourPart {
  std::string_view part;
  bool at_end;  // only as the name's end
  int colours;
};
constexpr std::array<ColourPart, 8> kColourParts = {{
    {"-m", true, 0},
    {"-mono", false, 0},
    {"-m-", false, 0},
    {"256color", false, 256},
    {"direct", false, 256},
    {"truecolor", false, 256},
    {"16color", false, 16},
    {"color", false, 8},
}};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

int colours_from_name(std::string_view lower_term, const Family& fam) {
  if (lower_term.empty()) return 0;  // nothing known
  for (const ColourPart& c : kColourParts) {
    if (c.at_end ? lower_term.ends_with(c.part) : lower_term.find(c.part) != std::string_view::npos) return c.colours;
  }
  return (fam.can & kMono) != 0 ? 0 : 8;
}

std::string lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool term_matches(std::string_view term, std::string_view pattern) {
  if (pattern.empty()) return false;
  if (pattern.back() == '*') return starts(term, pattern.substr(0, pattern.size() - 1));
  return term == pattern || (starts(term, pattern) && term.size() > pattern.size() && term[pattern.size()] == '-');
}

const Family& family_row(TermKind kind) {
  for (const Family& f : kFamilies)
    if (f.kind == kind) return f;
  return kFamilies.back();
}

const Family& row_for_term(std::string_view lower_term) {
  for (const Family& f : kFamilies)
    for (std::string_view t : f.terms)
      if (term_matches(lower_term, t)) return f;
  return kFamilies.back();
}

bool is_utf8(std::string_view codeset) {
  std::string cs;
  for (char c : codeset)
    if (c != '-' && c != '_') cs.push_back(ascii_upper(c));
  return cs == "UTF8";
}

bool is_cp437(std::string_view codeset) {
  std::string cs;
  for (char c : codeset)
    if (c != '-' && c != '_') cs.push_back(ascii_upper(c));
  return cs == "CP437" || cs == "IBM437" || cs == "437";
}

}  // namespace

TermKind kind_from_term(std::string_view term) { return row_for_term(lower_case(term)).kind; }
std::string_view kind_name(TermKind kind) { return family_row(kind).name; }

RendererOptions TerminalProfile::renderer_options() const {
  RendererOptions o;
  o.encoding = encoding;
  o.colours = colours;
  o.cursor_style = cursor_style;
  o.column_address = column_address;
  o.c1_glyphs = c1_glyphs;
  o.line_drawing = line_drawing;
  o.bce = bce;
  o.ech = ech;
  o.rep = rep;
  o.rep_multibyte = rep && rep_multibyte;
  return o;
}

KeyDecoder::Options TerminalProfile::key_options() const {
  KeyDecoder::Options o;
  o.vt220_shift_f = vt220_shift_f;
  o.esc_tab_backtab = esc_tab_backtab;
  o.esc_timeout_ms = esc_timeout_ms;
  o.utf8 = utf8_input;
  return o;
}

TerminalProfile choose_profile(const TerminalEnv& env, std::optional<TermKind> seen) {
  const std::string term = lower_case(env.term);
  const Family& named = row_for_term(term);
  // A multiplexer is what it is, whatever TERM says; what the terminal said
  // of itself overrules both.
  const Family* f = &named;
  if (env.tmux && !(named.can & kMultiplexer)) f = &family_row(TermKind::Tmux);
  if (env.screen && !(named.can & kMultiplexer)) f = &family_row(TermKind::Screen);
  if (seen) f = &family_row(*seen);
  const Family& fam = *f;
  // TERM's terminfo entry describes the terminal only when TERM names it.
  const TerminfoCaps* ti = env.terminfo && fam.kind == named.kind ? &*env.terminfo : nullptr;

  TerminalProfile p;
  p.kind = fam.kind;
  p.vt220_shift_f = (fam.can & kVt220ShiftF) != 0;
  p.esc_tab_backtab = (fam.can & kEscTabBackTab) != 0;
  const bool cp437 = (fam.can & kCp437) != 0;
  if (cp437 || is_cp437(env.codeset)) {
    p.encoding = Encoding::Cp437;
    // PC terminal programs (pcansi) and SyncTERM draw every byte from 0x80
    // as a glyph; other terminals named "ansi" or running in a CP437 locale
    // (the Linux console among them) may take 0x80-0x9F as C1 controls.
    p.c1_glyphs = (fam.can & kC1Glyphs) != 0;
  } else if (is_utf8(env.codeset) && !env.wide_boxes) {
    p.encoding = Encoding::Utf8;
  } else {
    p.encoding = Encoding::Ascii;
  }
  p.utf8_input = is_utf8(env.codeset) && !cp437;
  // The user's word over TERM and the locale.
  if (!env.charset.empty()) {
    const std::string v = lower_case(env.charset);
    if (v == "utf8") {
      p.encoding = Encoding::Utf8;
    } else if (v == "cp437") {
      p.encoding = Encoding::Cp437;
    } else if (v == "ascii") {
      p.encoding = Encoding::Ascii;
    } else {
      p.bad_charset = true;
    }
  }
  if (p.encoding == Encoding::Utf8) p.utf8_input = true;
  if (p.encoding == Encoding::Cp437) p.utf8_input = false;

  // Colours: terminfo's count, and the family's 16 where terminfo counts 8
  // (xterm's entry does, though xterm and its kind show 90-97).
  const int colours = env.terminfo ? env.terminfo->colours : colours_from_name(term, fam);
  const bool mono = colours < 8;
  // The PC's own colours where the terminal has the 256-colour table: its
  // first 16 entries are the theme's, the rest the same everywhere. 24-bit
  // colour where the terminal says it takes it, but never through a
  // multiplexer, which may not (GNU screen before 5 reads it as other codes).
  const std::string palette = lower_case(env.palette);
  p.bad_palette = !palette.empty() && palette != "pc" && palette != "terminal";
  const bool pc_palette = palette != "terminal" && colours >= 256;
  const bool multiplexer = (fam.can & kMultiplexer) != 0 || env.tmux || env.screen;
  if (env.no_color || mono) {
    p.colours = ColourCaps::Mono;
  } else if (pc_palette) {
    p.colours = env.truecolor && !multiplexer ? ColourCaps::PcRgb : ColourCaps::Pc256;
  } else if (colours >= 16 || (fam.can & kSixteen)) {
    p.colours = ColourCaps::Sixteen;
  } else {
    p.colours = ColourCaps::Eight;
  }

  p.cursor_style = (fam.can & kCursorStyle) != 0;
  p.mode_queries = (fam.can & kModeQueries) != 0;
  p.mode_save = (fam.can & kSavesModes) != 0 && env.xterm;
  p.meta_escape = (fam.can & kMetaEscape) != 0;
  p.column_address = !(fam.can & kNoColumnMove);
  // Without TERM nothing is known: no question that could show as text.
  p.position_query = !(fam.can & kNoPosition) && !term.empty();
  // Whether the cursor moves at all is TERM's word, whatever runs between:
  // TERM=dumb inside tmux (an editor's shell buffer that inherited TMUX)
  // writes to what cannot show a screen.
  p.cursor_addressing = env.terminfo ? env.terminfo->cup : !(named.can & kNoAddressing);
  if (!p.cursor_addressing) p.position_query = false;
  p.line_drawing = ti ? ti->acsc : !(fam.can & kNoLineDrawing);
  if ((fam.can & kNoLineDrawingInUtf8) && is_utf8(env.codeset)) p.line_drawing = false;
  // Erasing and repeating as the entry promises them, else as the family
  // does; REP after a multibyte character only once the terminal has shown
  // it (ncurses never sends one).
  p.bce = ti ? ti->bce : (fam.can & kBce) != 0;
  p.ech = ti ? ti->ech : (fam.can & kEch) != 0;
  p.rep = ti ? ti->rep : (fam.can & kRep) != 0;
  p.rep_multibyte = false;

  p.esc_timeout_ms = env.ssh ? 100 : 50;
  if (!env.escdelay.empty()) {
    char* end = nullptr;
    const long v = std::strtol(env.escdelay.c_str(), &end, 10);
    if (end != env.escdelay.c_str() && *end == '\0' && v >= 0) p.esc_timeout_ms = static_cast<int>(std::min(v, 10000L));
  }
  return p;
}

// ------------------------------------------------------------------ the probe

namespace {

// A box-drawing glyph and a shade: East Asian ambiguous, so two columns
// wide where the terminal draws those wide.
constexpr std::string_view kBoxGlyph = "\xe2\x95\x90";    // U+2550
constexpr std::string_view kShadeGlyph = "\xe2\x96\x92";  // U+2592
constexpr int kPuttyDa2Version = 136;

}  // namespace

int ProbePlan::positions() const { return 1 + (glyphs ? 4 : 0) + (repeat ? 1 : 0); }

ProbePlan plan_probe(const TerminalProfile& p, const TerminalEnv& env) {
  ProbePlan plan;
  if (!p.position_query) return plan;
  plan.identity = p.mode_queries;
  // Raw code page bytes go to PC-ANSI terminals, which are not asked.
  if (p.encoding == Encoding::Cp437) return plan;
  plan.repeat = true;
  plan.glyphs = p.encoding == Encoding::Utf8 || (is_utf8(env.codeset) && env.charset.empty());
  return plan;
}

std::string probe_bytes(const ProbePlan& plan, std::string_view before_positions, std::string_view before_drawing) {
  std::string s;
  if (plan.identity) {
    s += seq::kSecondaryDa;
    s += seq::kVersionQuery;
  }
  s += before_positions;
  const bool draws = plan.glyphs || plan.repeat;
  if (draws) {
    s += seq::kSaveCursor;
    s += before_drawing;
  }
  s += seq::kPositionQuery;
  if (plan.glyphs) {
    s += kBoxGlyph;
    s += seq::kPositionQuery;
    s += seq::kRepeatLast;
    s += seq::kPositionQuery;
    s += kShadeGlyph;
    s += seq::kPositionQuery;
    // The line-drawing set's horizontal line, the look-alike for wide
    // frames: some terminals draw it as wide as the glyph it stands for.
    s += seq::kG0LineDrawing;
    s += 'q';
    s += seq::kG0Ascii;
    s += seq::kPositionQuery;
  }
  if (plan.repeat) {
    s += 'x';
    s += seq::kRepeatLast;
    s += seq::kPositionQuery;
  }
  if (draws) {
    // What the probe drew goes: the banner starts here.
    s += seq::kRestoreCursor;
    s += seq::kEraseToLineEnd;
  }
  return s;
}

std::optional<TermKind> kind_from_replies(const ProbeReplies& r) {
  if (!r.version.empty()) {
    for (const Family& f : kFamilies)
      if (!f.version.empty() && starts(r.version, f.version)) return f.kind;
  }
  // PuTTY (TERM is mostly xterm there) answers the secondary DA with a
  // version number of its own that never changes.
  if (r.identity == 0 && r.identity_version == kPuttyDa2Version) return TermKind::Putty;
  if (r.identity >= 0) {
    for (const Family& f : kFamilies)
      if (f.da2 >= 0 && f.da2 == r.identity) return f.kind;
  }
  return std::nullopt;
}

TerminalProfile settle_profile(const TerminalEnv& env, const TerminalProfile& before, const ProbePlan& plan,
                               const ProbeReplies& replies) {
  std::optional<TermKind> seen = kind_from_replies(replies);
  // A multiplexer taken from the environment that answers as something
  // else is not there (a variable inherited from outside).
  if (!seen && replies.identity >= 0 && (family_row(before.kind).can & kMultiplexer) &&
      family_row(before.kind).da2 != replies.identity) {
    seen = kind_from_term(env.term);
  }
  TerminalProfile p = seen && *seen != before.kind ? choose_profile(env, seen) : before;

  const std::size_t want = static_cast<std::size_t>(plan.positions());
  if (!plan.repeat) {
    // Not asked: no REP.
    p.rep = p.rep_multibyte = false;
    return p;
  }
  // Every report on the start row, each step one or two columns on.
  bool whole = replies.positions.size() >= want;
  std::vector<int> step;
  for (std::size_t i = 1; whole && i < want; ++i) {
    const int d = replies.positions[i].col - replies.positions[i - 1].col;
    whole = replies.positions[i].row == replies.positions[0].row && d >= 0 && d <= 2;
    step.push_back(d);
  }
  if (!whole) {
    // No answer: no REP at all.
    p.rep = p.rep_multibyte = false;
    if (plan.glyphs && replies.positions.size() < want) {
      // Not answered yet: the widths are unknown, and so is whether the
      // line-drawing set draws lines. Narrow plain ASCII is right anywhere.
      p.line_drawing = false;
      if (env.charset.empty()) p.encoding = Encoding::Ascii;
    }
    // Else (the answers made no sense) the glyphs TERM and the locale give.
    return p;
  }
  std::size_t k = 0;
  if (plan.glyphs) {
    const int box = step[k++];
    const int repeated = step[k++];
    const int shade = step[k++];
    const int line = step[k++];
    const bool wide = box == 2 || shade == 2;
    p.rep_multibyte = box >= 1 && repeated == box;
    // The line-drawing set only where it keeps to one column too.
    if (line != 1) p.line_drawing = false;
    if (env.charset.empty()) {
      if (wide) {
        // Each cell keeps its column: narrow look-alikes.
        p.encoding = Encoding::Ascii;
      } else if (box == 1 && shade == 1 && is_utf8(env.codeset) && p.encoding == Encoding::Ascii) {
        p.encoding = Encoding::Utf8;  // the locale said wide, the terminal draws them narrow
      }
    }
  }
  p.rep = step[k] == 2;
  if (!p.rep) p.rep_multibyte = false;
  return p;
}

}  // namespace qv
