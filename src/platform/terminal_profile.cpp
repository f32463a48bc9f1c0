#include "platform/terminal_profile.h"

#include <langinfo.h>
#include <wchar.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"

namespace qv {
namespace {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool starts_any(std::string_view s, std::initializer_list<std::string_view> ps) {
  return std::any_of(ps.begin(), ps.end(), [s](std::string_view p) { return starts(s, p); });
}

// Terminals that parse modern sequences (DECSCUSR, DECRQM) properly.
bool modern_term(std::string_view t) {
  return starts_any(t, {"xterm", "vte", "tmux", "screen", "rxvt", "putty", "foot", "alacritty", "kitty", "wezterm",
                        "st-", "konsole", "gnome", "iterm", "contour", "mintty", "mlterm", "ms-terminal"}) ||
         t == "st";
}

std::string lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The key family of a lower-case TERM value; unknown values count as xterm.
TermFamily family_of(std::string_view t) {
  if (starts_any(t, {"rxvt", "urxvt"})) return TermFamily::Rxvt;
  if (t == "linux" || starts(t, "linux-")) return TermFamily::Linux;
  if (starts_any(t, {"screen", "tmux"})) return TermFamily::Screen;
  if (starts(t, "putty")) return TermFamily::Putty;
  // The PC-ANSI and BBS terminals, which also take raw CP437.
  if (starts_any(t, {"ansi", "pcansi", "syncterm"})) return TermFamily::Ansi;
  // xterm, VTE, GNOME, alacritty, kitty, foot and everything unknown.
  return TermFamily::Xterm;
}

}  // namespace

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
  env.charset = get("QUORVEL_CHARSET");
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

RendererOptions TerminalProfile::renderer_options() const {
  RendererOptions o;
  o.encoding = encoding;
  o.colours = colours;
  o.cursor_style = cursor_style;
  o.column_address = column_address;
  o.c1_glyphs = c1_glyphs;
  o.bce = bce;
  o.ech = ech;
  o.rep = rep;
  return o;
}

TermFamily family_from_term(std::string_view term) { return family_of(lower_case(term)); }

TerminalProfile choose_profile(const TerminalEnv& env) {
  const std::string term = lower_case(env.term);
  std::string cs;
  for (char c : env.codeset)
    if (c != '-' && c != '_') cs.push_back(ascii_upper(c));

  TerminalProfile p;
  p.family = family_of(term);

  const bool pc_ansi = p.family == TermFamily::Ansi;
  if (pc_ansi || cs == "CP437" || cs == "IBM437" || cs == "437") {
    p.encoding = Encoding::Cp437;
    // PC terminal programs (pcansi) and SyncTERM draw every byte from 0x80
    // as a glyph; other terminals named "ansi" or running in a CP437 locale
    // (the Linux console among them) may take 0x80-0x9F as C1 controls.
    p.c1_glyphs = starts(term, "pcansi") || starts(term, "syncterm");
  } else if (cs == "UTF8" && !env.wide_boxes) {
    p.encoding = Encoding::Utf8;
  } else {
    p.encoding = Encoding::Ascii;
  }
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

  const bool dec_vt = starts_any(term, {"vt52", "vt100", "vt102", "vt220", "vt320", "vt420", "vt510"});
  const bool mono_term = term.empty() || term == "dumb" || ends(term, "-m") || has(term, "-mono") ||
                         has(term, "-m-") || (dec_vt && !has(term, "color"));
  const bool sixteen = has(term, "256color") || has(term, "direct") || has(term, "truecolor") ||
                       has(term, "16color") ||
                       (modern_term(term) && !starts(term, "screen"));
  if (env.no_color || mono_term) {
    p.colours = ColourCaps::Mono;
  } else if (sixteen) {
    p.colours = ColourCaps::Sixteen;
  } else {
    p.colours = ColourCaps::Eight;
  }

  p.cursor_style = modern_term(term);
  p.mode_queries = modern_term(term);
  p.mode_save = env.xterm && starts(term, "xterm");
  p.meta_escape = starts(term, "xterm");
  p.column_address = !dec_vt && !pc_ansi && term != "dumb";
  p.position_query = term != "dumb" && !term.empty();

  // Erasing and repeating, as the terminfo entries promise them (infocmp):
  // bce and ech in xterm's entries (not the old xterm-color, -mono, -r5 and
  // -r6), the Linux console's, rxvt-unicode's (plain rxvt: bce only), VTE's,
  // GNOME's, PuTTY's and konsole's; rep in xterm's full entries, VTE's and
  // PuTTY's. tmux and screen have none of them.
  const bool old_xterm = term == "xterm-color" || term == "xterm-mono" || term == "xterm-r5" || term == "xterm-r6";
  const bool xterm = starts(term, "xterm") && !old_xterm;
  p.bce = xterm || starts_any(term, {"linux", "rxvt", "vte", "gnome", "putty", "konsole"});
  p.ech = p.bce && !(starts(term, "rxvt") && !starts(term, "rxvt-unicode"));
  p.rep = (xterm && (term == "xterm" || has(term, "256color") || has(term, "16color") || has(term, "direct") ||
                     has(term, "vt220"))) ||
          starts_any(term, {"vte", "putty"});

  p.esc_timeout_ms = env.ssh ? 100 : 50;
  if (!env.escdelay.empty()) {
    char* end = nullptr;
    const long v = std::strtol(env.escdelay.c_str(), &end, 10);
    if (end != env.escdelay.c_str() && *end == '\0' && v >= 0) p.esc_timeout_ms = static_cast<int>(std::min(v, 10000L));
  }
  return p;
}

}  // namespace qv
