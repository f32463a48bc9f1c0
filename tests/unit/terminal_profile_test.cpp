// What the environment makes of the terminal beyond the glyphs and colours:
// the character set override, and how the modes the program changes are put
// back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "term/terminal_modes.h"
#include "term/terminal_profile.h"
#include "support/terminal_env.h"

namespace qv {
namespace {

using test::env;

// Which encoding, colours and key timing the terminal gets.
TEST(TerminalProfileChoice, EncodingFromLocaleAndTerm) {
  struct Case {
    TerminalEnv e;
    Encoding want;
  };
  TerminalEnv wide = env("xterm-256color");
  wide.wide_boxes = true;
  const std::vector<Case> cases = {
      {env("xterm-256color"), Encoding::Utf8},
      {env("linux", "utf8"), Encoding::Utf8},
      {env("xterm", "ISO-8859-1"), Encoding::Ascii},
      {env("xterm", "ANSI_X3.4-1968"), Encoding::Ascii},
      {env("vt100", "CP437"), Encoding::Cp437},
      {env("xterm", "IBM437"), Encoding::Cp437},
      {env("ansi"), Encoding::Cp437},
      {env("pcansi-25"), Encoding::Cp437},
      {env("syncterm"), Encoding::Cp437},
      {wide, Encoding::Ascii},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_profile(c.e).encoding, c.want) << c.e.term << " " << c.e.codeset;
  // Which of them show 0x80-0x9F as letters.
  for (const char* term : {"pcansi", "pcansi-25", "syncterm"}) EXPECT_TRUE(choose_profile(env(term)).c1_glyphs) << term;
  for (const char* term : {"ansi", "ansi-color-3", "linux", "xterm"})
    EXPECT_FALSE(choose_profile(env(term)).c1_glyphs) << term;
  EXPECT_FALSE(choose_profile(env("vt100", "CP437")).c1_glyphs);
}

TEST(TerminalProfileChoice, ColoursFromTermAndNoColor) {
  struct Case {
    const char* term;
    ColourCaps want;
  };
  const std::vector<Case> cases = {
      {"xterm", ColourCaps::Sixteen},       {"xterm-256color", ColourCaps::Pc256},
      {"screen-256color", ColourCaps::Pc256}, {"tmux-256color", ColourCaps::Pc256},
      {"rxvt-unicode", ColourCaps::Sixteen}, {"putty", ColourCaps::Sixteen},
      {"xterm-16color", ColourCaps::Sixteen}, {"xterm-direct", ColourCaps::Pc256},
      {"linux", ColourCaps::Eight},
      {"ansi", ColourCaps::Eight},           {"screen", ColourCaps::Eight},
      {"vt100", ColourCaps::Mono},           {"vt220", ColourCaps::Mono},
      {"dumb", ColourCaps::Mono},            {"linux-m", ColourCaps::Mono},
      {"xterm-mono", ColourCaps::Mono},      {"", ColourCaps::Mono},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_profile(env(c.term)).colours, c.want) << c.term;
  TerminalEnv no = env("xterm-256color");
  no.no_color = true;
  EXPECT_EQ(choose_profile(no).colours, ColourCaps::Mono);
}

// The PC's palette where the terminal has 256 colours, 24-bit where it says
// it takes that (never through a multiplexer), the terminal's own on request.
TEST(TerminalProfileChoice, PaletteFromColourCountColortermAndTheUsersWord) {
  struct Case {
    const char* term;
    bool truecolor;
    bool tmux;
    const char* palette;
    ColourCaps want;
    bool bad;
  };
  const std::vector<Case> cases = {
      {"xterm-256color", false, false, "", ColourCaps::Pc256, false},
      {"xterm-256color", true, false, "", ColourCaps::PcRgb, false},
      {"xterm-256color", true, true, "", ColourCaps::Pc256, false},
      {"tmux-256color", true, false, "", ColourCaps::Pc256, false},
      {"screen-256color", true, false, "", ColourCaps::Pc256, false},
      {"xterm-256color", true, false, "terminal", ColourCaps::Sixteen, false},
      {"xterm-256color", false, false, "TERMINAL", ColourCaps::Sixteen, false},
      {"xterm-256color", false, false, "pc", ColourCaps::Pc256, false},
      {"xterm-256color", false, false, "vga", ColourCaps::Pc256, true},
      {"xterm", true, false, "", ColourCaps::Sixteen, false},
      {"linux", true, false, "pc", ColourCaps::Eight, false},
  };
  for (const auto& c : cases) {
    TerminalEnv e = env(c.term);
    e.truecolor = c.truecolor;
    e.tmux = c.tmux;
    e.palette = c.palette;
    const TerminalProfile p = choose_profile(e);
    EXPECT_EQ(p.colours, c.want) << c.term << " truecolor " << c.truecolor << " tmux " << c.tmux << " " << c.palette;
    EXPECT_EQ(p.bad_palette, c.bad) << c.term << " " << c.palette;
  }
}

TEST(TerminalProfileChoice, EscapeTimeoutAndSequences) {
  TerminalEnv e = env("xterm-256color");
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 50);
  e.ssh = true;
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 100);
  e.escdelay = "25";
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 25);
  e.escdelay = "junk";
  EXPECT_EQ(choose_profile(e).esc_timeout_ms, 100);

  const TerminalProfile x = choose_profile(env("xterm-256color"));
  EXPECT_TRUE(x.meta_escape);
  EXPECT_TRUE(x.cursor_style);
  // The Linux console prints what it does not parse: no DECSCUSR, no DECRQM.
  const TerminalProfile l = choose_profile(env("linux"));
  EXPECT_FALSE(l.cursor_style);
  EXPECT_FALSE(l.mode_queries);
  EXPECT_FALSE(l.meta_escape);
  EXPECT_FALSE(choose_profile(env("vt100")).column_address);
  EXPECT_FALSE(choose_profile(env("dumb")).position_query);
}


TEST(TerminalProfileCharset, OverridesTermAndLocaleOrIsRejected) {
  struct Case {
    const char* term;
    const char* codeset;
    const char* charset;
    Encoding want;
    bool bad;
  };
  const std::vector<Case> cases = {
      {"ansi", "UTF-8", "utf8", Encoding::Utf8, false},
      {"xterm", "ANSI_X3.4-1968", "UTF8", Encoding::Utf8, false},
      {"xterm-256color", "UTF-8", "cp437", Encoding::Cp437, false},
      {"xterm-256color", "UTF-8", "Ascii", Encoding::Ascii, false},
      // A wrong value: the automatic choice, and the flag for the message.
      {"xterm-256color", "UTF-8", "latin1", Encoding::Utf8, true},
      {"ansi", "UTF-8", "utf-8", Encoding::Cp437, true},
  };
  for (const Case& c : cases) {
    TerminalEnv e;
    e.term = c.term;
    e.codeset = c.codeset;
    e.charset = c.charset;
    const TerminalProfile p = choose_profile(e);
    EXPECT_EQ(p.encoding, c.want) << c.term << " " << c.charset;
    EXPECT_EQ(p.bad_charset, c.bad) << c.term << " " << c.charset;
  }
}

TEST(TerminalProfileModes, OnlyXtermItselfSavesModes) {
  TerminalEnv e;
  e.term = "xterm-256color";
  EXPECT_FALSE(choose_profile(e).mode_save);  // VTE and others call themselves xterm too
  e.xterm = true;
  EXPECT_TRUE(choose_profile(e).mode_save);
  e.term = "screen";
  EXPECT_FALSE(choose_profile(e).mode_save);
}

// What is sent for the modes at the start and at the end, by how the terminal
// keeps them and what it answered about 1036 (0 when it did not know it).
TEST(PrivateModes, PutBackWhatWasFound) {
  using K = PrivateModes::Keeping;
  struct Case {
    K how;
    int autowrap, cursor, meta;  // the answers
    const char* enter;
    const char* leave;
  };
  const std::vector<Case> cases = {
      {K::Ask, 1, 1, 2, "\x1b[?1036h", "\x1b[?1036l"},
      {K::Ask, 1, 1, 1, "", ""},                        // on already: left on
      {K::Ask, 1, 1, 0, "", ""},                        // unknown: left alone
      {K::Ask, 2, 2, 1, "", "\x1b[?7l\x1b[?25l"},       // autowrap and the cursor were off
      {K::Save, 0, 0, 0, "\x1b[?1036h", "\x1b[?7;25;1036r"},  // saved with the queries
      {K::None, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    PrivateModes m(c.how, true);
    EXPECT_EQ(m.leave(), "");  // nothing to put back yet
    EXPECT_EQ(m.query().empty(), c.how == K::None);
    m.answer(7, c.autowrap);
    m.answer(25, c.cursor);
    m.answer(1036, c.meta);
    EXPECT_EQ(m.enter(), c.enter);
    EXPECT_EQ(m.leave(), c.leave);
    const bool meta_on = std::string(c.enter).find("1036h") != std::string::npos;
    // A resume without the program's own stop: the modes are still the
    // program's, so nothing is saved again (XTSAVE would save them).
    m.lost(false);
    const std::string bare = m.take_again();
    EXPECT_EQ(bare.find("s"), std::string::npos) << testing::PrintToString(bare);
    EXPECT_EQ(bare.find("1036h") != std::string::npos, meta_on);
    // After the program's stop they are set again once; xterm saves what the
    // shell left.
    m.lost(true);
    const std::string again = m.take_again();
    EXPECT_EQ(again.find("1036h") != std::string::npos, meta_on);
    EXPECT_EQ(again.find("\x1b[?7;25;1036s") != std::string::npos, c.how == K::Save);
    EXPECT_EQ(m.take_again(), "");
  }
  EXPECT_EQ(PrivateModes(K::Ask, true).query(), "\x1b[?7$p\x1b[?25$p\x1b[?1036$p");
  EXPECT_EQ(PrivateModes(K::Ask, false).query(), "\x1b[?7$p\x1b[?25$p");
  // The save goes out with the queries, before the probe turns autowrap off.
  EXPECT_EQ(PrivateModes(K::Save, true).query(), "\x1b[?7;25;1036s");

  // Autowrap turned off by the probe is put back as found, even when the
  // program ends before it took the terminal over.
  struct Wrap {
    K how;
    int answer;
    const char* leave;
  };
  for (const Wrap& w : std::vector<Wrap>{{K::Ask, 1, "\x1b[?7h"}, {K::Ask, 2, "\x1b[?7l"}, {K::None, 0, "\x1b[?7h"},
                                         {K::Save, 0, "\x1b[?7;25r"}}) {
    PrivateModes m(w.how, false);
    (void)m.query();
    EXPECT_EQ(m.autowrap_off(), "\x1b[?7l");
    m.answer(7, w.answer);
    EXPECT_EQ(m.leave(), w.leave);
    (void)m.enter();
    EXPECT_EQ(m.leave(), w.leave);
  }
}

// xterm-256color's entry, as far as the program reads it.
constexpr TerminfoCaps kXterm256 = {.colours = 256, .bce = true, .cup = true, .acsc = true, .ech = true, .rep = true};

// An environment with xterm-256color's entry for TERM=xterm-256color, and no
// entry for any other.
TerminalEnv env_for(const char* term, const char* codeset = "UTF-8") {
  TerminalEnv e = env(term, codeset);
  if (e.term == "xterm-256color") e.terminfo = kXterm256;
  return e;
}

TEST(TerminalKinds, FromTerm) {
  const std::vector<std::pair<const char*, TermKind>> cases = {
      {"xterm-256color", TermKind::Xterm},   {"xterm-kitty", TermKind::Kitty},
      {"screen.xterm-256color", TermKind::Screen}, {"screen", TermKind::Screen},
      {"tmux-256color", TermKind::Tmux},     {"rxvt-unicode-256color", TermKind::RxvtUnicode},
      {"rxvt", TermKind::Rxvt},              {"st-256color", TermKind::St},
      {"st", TermKind::St},                  {"stterm", TermKind::Unknown},
      {"linux-16color", TermKind::Linux},    {"linuxish", TermKind::Unknown},
      {"vt100", TermKind::DecVt},            {"vte-256color", TermKind::Vte},
      {"gnome-256color", TermKind::Vte},     {"dumb", TermKind::Dumb},
      {"", TermKind::Unknown},               {"no-such-terminal", TermKind::Unknown},
      {"PuTTY-256color", TermKind::Putty},   {"pcansi-25", TermKind::PcAnsi},
  };
  for (const auto& [term, want] : cases) EXPECT_EQ(kind_name(kind_from_term(term)), kind_name(want)) << term;
}

// A multiplexer is what it is, whatever TERM says: TERM's terminfo entry
// (xterm's, with bce, ech and rep) does not describe it.
TEST(TerminalKinds, MultiplexerUnderAnotherTerm) {
  TerminalEnv e = env_for("xterm-256color");
  e.xterm = true;  // inherited from the xterm tmux runs in
  const TerminalProfile plain = choose_profile(e);
  EXPECT_TRUE(plain.bce && plain.ech && plain.rep && plain.mode_save);
  for (bool tmux : {true, false}) {
    TerminalEnv m = e;
    (tmux ? m.tmux : m.screen) = true;
    const TerminalProfile p = choose_profile(m);
    EXPECT_EQ(p.kind, tmux ? TermKind::Tmux : TermKind::Screen);
    EXPECT_TRUE(p.vt220_shift_f);
    EXPECT_FALSE(p.bce || p.ech || p.rep || p.mode_save || p.meta_escape) << kind_name(p.kind);
    EXPECT_EQ(p.colours, ColourCaps::Pc256);  // the colours TERM gives
  }
}

// What TERM's entry says counts over the family's guesses; without an entry
// TERM's name and the family decide.
TEST(TerminalProfileChoice, EntryOverTheFamily) {
  TerminalEnv e = env("terminology");
  EXPECT_EQ(choose_profile(e).colours, ColourCaps::Eight) << "no entry: 8 colours, bold for the bright ones";
  e.terminfo = TerminfoCaps{.colours = 256, .bce = true, .cup = true, .acsc = true};
  const TerminalProfile p = choose_profile(e);
  EXPECT_EQ(p.colours, ColourCaps::Pc256);
  EXPECT_TRUE(p.bce && p.line_drawing && p.cursor_addressing);
  EXPECT_FALSE(p.ech || p.rep);
  // An entry without colours is monochrome whatever the name says.
  e = env("xterm-256color");
  e.terminfo = TerminfoCaps{.cup = true};
  EXPECT_EQ(choose_profile(e).colours, ColourCaps::Mono);
  // Names without an entry: the parts terminfo's names keep to.
  const std::vector<std::pair<const char*, ColourCaps>> names = {
      {"foo-256color", ColourCaps::Pc256},   {"foo-16color", ColourCaps::Sixteen}, {"foo-direct", ColourCaps::Pc256},
      {"foo-truecolor", ColourCaps::Pc256},   {"foo", ColourCaps::Eight},          {"foo-m", ColourCaps::Mono},
      {"foo-m-256color", ColourCaps::Mono},   {"vt100-color", ColourCaps::Eight},   {"vt100-mono", ColourCaps::Mono},
  };
  for (const auto& [term, want] : names) EXPECT_EQ(choose_profile(env(term)).colours, want) << term;
}

// Without an entry, erasing and repeating as the family does.
TEST(TerminalProfileChoice, WithoutAnEntryAsTheFamilyDoes) {
  const TerminalProfile x = choose_profile(env("xterm-256color"));
  EXPECT_TRUE(x.bce && x.ech && x.rep);
  EXPECT_FALSE(x.rep_multibyte) << "REP after a multibyte glyph only once the terminal has shown it";
  const TerminalProfile l = choose_profile(env("linux"));
  EXPECT_TRUE(l.bce && l.ech && !l.rep);
  const TerminalProfile t = choose_profile(env("tmux-256color"));
  EXPECT_FALSE(t.bce || t.ech || t.rep);
}

// A TERM that cannot move the cursor is the user's word, inside tmux or
// screen too (an editor's shell buffer opened in tmux inherits TMUX).
TEST(TerminalProfileChoice, NoCursorAddressingWinsOverAMultiplexer) {
  struct Case {
    const char* term;
    std::optional<TerminfoCaps> entry;
    bool addressing;
  };
  const std::vector<Case> cases = {
      {"dumb", std::nullopt, false},
      {"dumb", TerminfoCaps{}, false},
      {"glasstty", TerminfoCaps{}, false},  // an entry without cup
      {"unknown", std::nullopt, false},     // the library will not read the generic types
      {"xterm-256color", kXterm256, true},
      {"no-such-terminal", std::nullopt, true},
  };
  for (const Case& c : cases) {
    for (int inside = 0; inside < 3; ++inside) {
      TerminalEnv e = env(c.term);
      e.terminfo = c.entry;
      e.tmux = inside == 1;
      e.screen = inside == 2;
      const TerminalProfile p = choose_profile(e);
      EXPECT_EQ(p.cursor_addressing, c.addressing) << c.term << " " << inside;
      if (!c.addressing) {
        EXPECT_FALSE(p.position_query) << c.term;
      }
    }
  }
}

// Every family with a DA2 id of its own is known by it, when XTVERSION
// named none; ids others share (xterm's 41, 0, 1) name nothing.
TEST(Probe, SecondaryDaNamesTheFamily) {
  const std::vector<std::pair<int, std::optional<TermKind>>> ids = {
      {65, TermKind::Vte},    {85, TermKind::RxvtUnicode}, {82, TermKind::Rxvt}, {77, TermKind::Mintty},
      {84, TermKind::Tmux},   {83, TermKind::Screen},      {41, std::nullopt},   {0, std::nullopt},
      {1, std::nullopt},      {-1, std::nullopt},
  };
  for (const auto& [id, want] : ids) {
    ProbeReplies r;
    r.identity = id;
    const auto got = kind_from_replies(r);
    EXPECT_EQ(got.has_value(), want.has_value()) << id;
    if (got && want) {
      EXPECT_EQ(kind_name(*got), kind_name(*want)) << id;
    }
  }
  ProbeReplies both;
  both.identity = 65;
  both.version = "XTerm(390)";
  EXPECT_EQ(kind_from_replies(both), TermKind::Xterm) << "XTVERSION first";
  // urxvt with TERM=xterm-256color: rxvt's keys, and no more of xterm's entry.
  TerminalEnv e = env_for("xterm-256color");
  const TerminalProfile before = choose_profile(e);
  ProbeReplies r;
  r.identity = 85;
  r.positions = {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}};
  const TerminalProfile p = settle_profile(e, before, plan_probe(before, e), r);
  EXPECT_EQ(p.kind, TermKind::RxvtUnicode);
  EXPECT_TRUE(p.vt220_shift_f);
  EXPECT_FALSE(p.rep);
}

// The probe's questions: who-are-you first where the terminal parses them,
// the position reports last, the cursor put back and the drawn cells erased.
TEST(Probe, BytesAskInTheRightOrder) {
  TerminalEnv e = env_for("xterm-256color");
  const ProbePlan plan = plan_probe(choose_profile(e), e);
  EXPECT_TRUE(plan.identity && plan.glyphs && plan.repeat);
  EXPECT_EQ(probe_bytes(plan, "<modes>", "<nowrap>"),
            "\x1b[>c\x1b[>q<modes>\x1b" "7<nowrap>\x1b[6n\u2550\x1b[6n\x1b[b\x1b[6n\u2592\x1b[6n\x1b(0q\x1b(B\x1b[6nx\x1b[b\x1b[6n"
            "\x1b" "8\x1b[K");
  EXPECT_EQ(plan.positions(), 6);
  // Without UTF-8 only the ASCII repeat; a PC-ANSI terminal only where the
  // cursor is; the Linux console is not asked who it is.
  TerminalEnv c = env_for("xterm-256color", "ANSI_X3.4-1968");
  const ProbePlan ascii = plan_probe(choose_profile(c), c);
  EXPECT_EQ(probe_bytes(ascii, ""), "\x1b[>c\x1b[>q\x1b" "7\x1b[6nx\x1b[b\x1b[6n\x1b" "8\x1b[K");
  TerminalEnv a = env_for("ansi");
  EXPECT_EQ(probe_bytes(plan_probe(choose_profile(a), a), ""), "\x1b[6n");
  TerminalEnv l = env_for("linux");
  EXPECT_FALSE(plan_probe(choose_profile(l), l).identity);
}

// What the answers make of the profile.
TEST(Probe, AnswersDecide) {
  using P = ProbeReplies::Pos;
  struct Case {
    const char* what;
    const char* term;
    const char* codeset;
    bool tmux_env;
    const char* charset;
    std::vector<P> positions;
    int identity;
    const char* version;
    TermKind kind;
    bool rep, rep_multibyte;
    Encoding encoding;
  };
  const std::vector<Case> cases = {
      {"xterm repeats both", "xterm-256color", "UTF-8", false, "", {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 7}}, 41,
       "XTerm(390)", TermKind::Xterm, true, true, Encoding::Utf8},
      {"tmux under xterm's TERM repeats ASCII", "xterm-256color", "UTF-8", false, "",
       {{5, 1}, {5, 2}, {5, 2}, {5, 3}, {5, 4}, {5, 6}}, 84, "tmux 3.3a", TermKind::Tmux, true, false, Encoding::Utf8},
      {"tmux named by XTVERSION alone", "xterm-256color", "UTF-8", false, "",
       {{5, 1}, {5, 2}, {5, 2}, {5, 3}, {5, 4}, {5, 6}}, -1, "tmux 3.4", TermKind::Tmux, true, false, Encoding::Utf8},
      {"screen repeats nothing", "xterm-256color", "UTF-8", false, "", {{1, 1}, {1, 2}, {1, 2}, {1, 3}, {1, 4}, {1, 5}},
       83, "", TermKind::Screen, false, false, Encoding::Utf8},
      {"TMUX inherited by an xterm", "xterm-256color", "UTF-8", true, "", {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 7}},
       41, "", TermKind::Xterm, true, true, Encoding::Utf8},
      {"TMUX and no answer to DA2: tmux", "xterm-256color", "UTF-8", true, "",
       {{5, 1}, {5, 2}, {5, 2}, {5, 3}, {5, 4}, {5, 6}}, -1, "", TermKind::Tmux, true, false, Encoding::Utf8},
      {"wide box glyphs: narrow look-alikes", "xterm-256color", "UTF-8", false, "",
       {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}}, -1, "", TermKind::Xterm, true, true, Encoding::Ascii},
      {"wide shades alone", "xterm-256color", "UTF-8", false, "", {{5, 1}, {5, 2}, {5, 3}, {5, 5}, {5, 6}, {5, 8}}, -1, "",
       TermKind::Xterm, true, true, Encoding::Ascii},
      {"wide, but QUORVEL_CHARSET says utf8", "xterm-256color", "UTF-8", false, "utf8",
       {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}}, -1, "", TermKind::Xterm, true, true, Encoding::Utf8},
      // Not answered (yet): narrow glyphs, safe everywhere.
      {"no answer at all", "xterm-256color", "UTF-8", false, "", {}, -1, "", TermKind::Xterm, false, false,
       Encoding::Ascii},
      {"only some reports in time", "xterm-256color", "UTF-8", false, "", {{5, 1}, {5, 2}}, -1, "",
       TermKind::Xterm, false, false, Encoding::Ascii},
      {"no answer, but QUORVEL_CHARSET says utf8", "xterm-256color", "UTF-8", false, "utf8", {}, -1, "",
       TermKind::Xterm, false, false, Encoding::Utf8},
      {"wrapped onto the next row", "xterm-256color", "UTF-8", false, "", {{5, 79}, {5, 80}, {6, 1}, {6, 2}, {6, 3}, {6, 5}},
       -1, "", TermKind::Xterm, false, false, Encoding::Utf8},
      {"7-bit locale: ASCII repeat only", "xterm-256color", "ANSI_X3.4-1968", false, "", {{2, 1}, {2, 3}}, -1, "",
       TermKind::Xterm, true, false, Encoding::Ascii},
  };
  for (const Case& c : cases) {
    TerminalEnv e = env_for(c.term, c.codeset);
    e.tmux = c.tmux_env;
    e.charset = c.charset;
    const TerminalProfile before = choose_profile(e);
    const ProbePlan plan = plan_probe(before, e);
    ProbeReplies r;
    r.positions = c.positions;
    r.identity = c.identity;
    r.version = c.version;
    const TerminalProfile p = settle_profile(e, before, plan, r);
    EXPECT_EQ(kind_name(p.kind), kind_name(c.kind)) << c.what;
    EXPECT_EQ(p.rep, c.rep) << c.what;
    EXPECT_EQ(p.rep_multibyte, c.rep_multibyte) << c.what;
    EXPECT_EQ(p.encoding, c.encoding) << c.what;
    EXPECT_EQ(p.renderer_options().rep_multibyte, c.rep && c.rep_multibyte) << c.what;
  }
  // Wide frames: the line-drawing set where its line keeps to one column,
  // ASCII where it is drawn as wide as the frame it stands for.
  for (const bool acs_wide : {false, true}) {
    TerminalEnv x = env_for("xterm-256color");
    const TerminalProfile b = choose_profile(x);
    ProbeReplies wide;
    wide.positions = {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, acs_wide ? 9 : 8}, {5, acs_wide ? 11 : 10}};
    const TerminalProfile p = settle_profile(x, b, plan_probe(b, x), wide);
    EXPECT_EQ(p.encoding, Encoding::Ascii);
    EXPECT_EQ(p.renderer_options().line_drawing, !acs_wide);
  }
  // The line-drawing set only where the terminal draws it in the locale in
  // use: not before the answers say who it is, never by PuTTY (which says so
  // in its DA2 answer whatever TERM is) or the Linux console in UTF-8 mode,
  // which show its letters as letters.
  struct AcsCase {
    const char* what;
    const char* term;
    const char* codeset;
    std::vector<ProbeReplies::Pos> positions;
    int identity, identity_version;
    bool line_drawing;
  };
  const std::vector<AcsCase> acs = {
      {"xterm, wide", "xterm-256color", "UTF-8", {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}}, 41, 380, true},
      {"not answered yet", "xterm-256color", "UTF-8", {{5, 1}}, 41, 380, false},
      {"PuTTY as xterm, wide", "xterm-256color", "UTF-8", {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}}, 0, 136,
       false},
      {"PuTTY by TERM, wide", "putty-256color", "UTF-8", {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}}, 0, 136,
       false},
      {"PuTTY, not UTF-8", "putty", "ISO-8859-1", {{5, 1}, {5, 3}}, 0, 136, true},
      {"Alacritty's DA2 0 is not PuTTY", "xterm-256color", "UTF-8", {{5, 1}, {5, 3}, {5, 5}, {5, 7}, {5, 8}, {5, 10}},
       0, 1, true},
      {"the Linux console, UTF-8", "linux", "UTF-8", {}, -1, -1, false},
      {"the Linux console, not UTF-8", "linux", "ISO-8859-1", {{5, 1}, {5, 3}}, -1, -1, true},
  };
  for (const AcsCase& c : acs) {
    TerminalEnv e = env_for(c.term, c.codeset);
    const TerminalProfile b = choose_profile(e);
    ProbeReplies r;
    r.positions = c.positions;
    r.identity = c.identity;
    r.identity_version = c.identity_version;
    const TerminalProfile p = settle_profile(e, b, plan_probe(b, e), r);
    EXPECT_EQ(p.renderer_options().line_drawing, c.line_drawing) << c.what;
  }
  // The locale says the glyphs are wide, the terminal draws them narrow.
  TerminalEnv w = env_for("xterm-256color");
  w.wide_boxes = true;
  const TerminalProfile before = choose_profile(w);
  ASSERT_EQ(before.encoding, Encoding::Ascii);
  ProbeReplies narrow;
  narrow.positions = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 7}};
  EXPECT_EQ(settle_profile(w, before, plan_probe(before, w), narrow).encoding, Encoding::Utf8);
}

}  // namespace
}  // namespace qv
