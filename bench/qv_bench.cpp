// The benchmark suite: runs Quorvel and its ncurses reference on an 80x25
// pseudo-terminal, and the command-line references (grep, wc, an empty
// program), and prints one table per figure, each beside its reference.
//
//   qv_bench --prog Q --ref R --empty E --floor F --key-floor K --examples DIR --data DIR
//            [--out FILE] [--runs N] [--idle-seconds S] [--only 1,2,...]
//            [--locales DIR] [--slow-fs PATH]
//            [--wine WINE --wine-prog EXE --wine-floor EXE [--wine-run-in EXE]]
//
// The data directory is the one bench/run.sh fills (see there); --locales
// names the LOCPATH with its C.IBM437 locale, for the raw CP437 bytes;
// --slow-fs the test file system (tests/e2e/slow_fs.cpp) for figure 9;
// --wine and the programs after it figure 10 (--wine-run-in starts
// quorvel.exe in the share of its last table).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pty_run.h"
#include "support/slow_mount.h"
#include "support/wine_share.h"

namespace {

using qvb::Key;
using qvb::PtyProgram;

// Turns sessions on a pseudo-terminal into Markdown tables: main calls one function per chosen
// figure, collects the returned text by figure number and prints it in one go at the end. The
// figure functions share the all_met flag, which they can clear but never set again, so one missed
// goal decides the closing line. A session starts a PtyProgram, passes wait_menu or an equivalent
// wait, then sends keys one at a time, mostly through perform, which waits for the next key wait
// before it reads its counters. A failed wait ends the process through fail, whereas a missed goal
// leaves the exit status at 0.
constexpr const char* kTarget = "ZMODEM_TECH";

struct Config {
  std::string prog, ref, empty, floor, key_floor, examples, data, out;
  std::string locales;  // LOCPATH holding the C.IBM437 locale, for the raw CP437 bytes
  std::string slow_fs;  // the test file system whose calls wait (figure 9); empty: not built
  // Figure 10: wine, quorvel.exe and the Windows floor program; empty: not measured.
  std::string wine, wine_prog, wine_floor;
  std::string wine_run_in;  // qv_run_in.exe, for the share (tests/win32/run_in)
  int runs = 5;
  int idle_s = 10;
  std::set<int> only;
  [[nodiscard]] bool want(int fig) const { return only.empty() || only.count(fig) != 0; }
};

// The format must hold exactly one floating-point conversion, since v is passed as a double.
// snprintf cuts the result at 63 characters. For example, "%.2f" with 0.704 gives "0.70".
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Takes its argument by value, so the sort leaves the caller's samples in the order they were
// measured. An even count averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and
// gives 2.5. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Ends the whole benchmark with status 1. std::exit does not unwind the stack, and main prints
// only after the last figure, so the tables finished before the failure are not printed.
void fail(const std::string& what) {
  std::cerr << "qv_bench: " << what << "\n";
  std::exit(1);
}

// Rows count from 1 here, and the 25 matches PtyProgram's default height, which the sessions use.
std::string screen_dump(const PtyProgram& p) {
  std::string s = "; the screen shows:\n";
  for (int r = 1; r <= 25; ++r) s += p.row_text(r) + "\n";
  return s;
}

// Waits for the menu after start-up: its title, its footer, then the wait for a key.
void wait_menu(PtyProgram& p, const std::string& who) {
  // The order matters: the texts prove that the menu is drawn, and only then does the key wait
  // mean that it is ready. The mark of 0 counts all bytes since the start, so settle's minimum is
  // already met and it waits just for the key wait. Each of the three waits has its own 20 s.
  if (!p.wait_text("Available Echos", 20000) || !p.wait_text("ESC - EXIT!", 20000) || !p.settle(0, 1, 20000))
    fail(who + ": the menu did not appear" + screen_dump(p));
}

// One action and what it should produce: at least one byte, then a wait for a key.
struct Action {
  std::string name;
  // Receives the program when the action is performed, so the same script can be played to several
  // programs.
  std::function<void(PtyProgram&)> act;
  bool report = true;
};

// Makes an action that sends a named key. The key is captured by value, so the action can outlive
// this call. Use it where the bytes depend on the terminal's key mode, and t() for plain
// characters.
Action k(std::string name, Key key, bool report = true) {
  return {std::move(name), [key](PtyProgram& p) { p.key(key); }, report};
}
Action t(std::string name, std::string s, bool report = true) {
  return {std::move(name), [s](PtyProgram& p) { p.text(s); }, report};
}

// What one action cost. wall_ns ends at the program's last output, while cpu_ns runs on to its
// next key wait, so CPU spent after the final write is in the second but not in the first.
struct Measured {
  std::string name;
  bool report;
  std::size_t bytes = 0;
  std::int64_t cpu_ns = 0;
  std::int64_t wall_ns = 0;
  qvb::Snapshot screen;
};

// Requires a program that sits in its key wait, as wait_menu or the previous perform leaves it.
// Otherwise output from the earlier action would be counted for this one.
Measured perform(PtyProgram& p, const Action& a, const std::string& who) {
  Measured m;
  m.name = a.name;
  m.report = a.report;
  // All three starting points are taken before the key is sent. The clock is read last, so the
  // time needed to read the processor count stays out of wall_ns.
  const std::size_t mark = p.bytes();
  const std::int64_t cpu0 = p.cpu_ns();
  const std::int64_t t0 = qvb::now_ns();
  a.act(p);
  // At least one byte is demanded, so that the key wait from before the action is not taken for
  // its end. A key that changes nothing on the screen therefore fails after 10 s, and scripts must
  // hold only actions that make the program write.
  if (!p.settle(mark, 1, 10000)) fail(who + ": no answer to " + a.name + screen_dump(p));
  // Uses the time of the last output instead of the present time, which would add the harness's
  // own wait for the key wait.
  m.wall_ns = p.last_output_ns() - t0;
  m.cpu_ns = p.cpu_ns() - cpu0;
  m.bytes = p.bytes() - mark;
  m.screen = p.snapshot();
  return m;
}

// ------------------------------------------------------------ figure 1

std::vector<Action> change_script() {
  // The steps build on one another and cannot be reordered freely: Home returns to the top for the
  // next Down, n closes the window that ENTER opened, and y needs that window open again. The last
  // ESC leaves the menu on the screen, so that the ESC in run_changes ends the program.
  return {
      k("Down with scrolling", Key::Down),
      k("Home", Key::Home),
      k("Down within the window", Key::Down),
      k("PgDn", Key::PgDn),
      k("Home again", Key::Home),
      t("Search keystroke (T)", "T"),
      k("ENTER opens the information window", Key::Enter),
      t("Closing it (N)", "n"),
      k("ENTER again", Key::Enter),
      t("Y: lookup, the viewer opens", "y"),
      k("Viewer Down", Key::Down),
      k("ESC closes the viewer", Key::Esc),
  };
}

// A terminal the bytes are measured on: the variables that make it, and
// whether its rows count towards the goals.
struct BytesTerm {
  // Serves as the table's heading and, with some characters replaced, as part of the names of the
  // dump files.
  std::string name;
  std::vector<std::string> env;
  bool goals = true;
  // Lowers the allowed ratio to 0.5 for the first paint and 0.7 for the whole session. All other
  // rows keep 1.0.
  bool xterm = false;  // the tighter goals of a terminal that can repeat and erase
  // What the emulated terminal repeats: tmux repeats only ASCII characters.
  qv::test::RepeatFilter::Repeats repeats = qv::test::RepeatFilter::Repeats::All;
};

// The bytes of one session split into phases: first_paint from the start to the menu's key wait,
// one entry in steps per action, and closing from the final ESC to the exit.
struct ChangeRun {
  std::size_t first_paint = 0;
  qvb::Snapshot first_screen;
  std::vector<Measured> steps;
  std::size_t closing = 0;
  int status = -1;
};

// With QVB_DUMP set to a directory, each phase's bytes are written there.
void dump(const std::string& who, const std::string& term, std::size_t phase, std::string_view bytes) {
  // Phase 0 is the first paint, phases 1 to 12 are the actions of change_script, and 13 is the
  // closing. Spaces and some punctuation become underscores, so "TERM=linux (UTF-8)" for quorvel
  // at phase 0 gives TERM_linux__UTF-8_-quorvel-0. The directory has to exist, as opening a stream
  // does not create it.
  const char* dir = std::getenv("QVB_DUMP");
  if (dir == nullptr) return;
  std::string name = term + "-" + who + "-" + std::to_string(phase);
  for (char& ch : name)
    if (ch == ' ' || ch == '=' || ch == ',' || ch == '(' || ch == ')') ch = '_';
  std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
}

// Plays the whole script to a fresh process, so neither program nor terminal type inherits state
// from an earlier run.
ChangeRun run_changes(const Config& c, const std::string& path, const std::string& who, const BytesTerm& term) {
  ChangeRun r;
  PtyProgram p(path, c.examples, 80, 25, term.env, {}, term.repeats);
  wait_menu(p, who);
  // wait_menu returned with the program in its key wait, so this count holds everything written
  // since the start, not just the menu itself.
  r.first_paint = p.bytes();
  r.first_screen = p.snapshot();
  dump(who, term.name, 0, p.raw());
  for (const Action& a : change_script()) {
    // The same position that perform takes as its mark, kept here because Measured holds the
    // number of bytes and not where they begin.
    const std::size_t from = p.bytes();
    r.steps.push_back(perform(p, a, who));
    dump(who, term.name, r.steps.size(), std::string_view(p.raw()).substr(from));
  }
  const std::size_t mark = p.bytes();
  p.key(Key::Esc);
  // After this ESC no further key wait comes, so the end of the process takes settle's place. The
  // bytes are counted afterwards, so that the closing screen is included.
  r.status = p.wait_exit(5000);
  r.closing = p.bytes() - mark;
  dump(who, term.name, r.steps.size() + 1, std::string_view(p.raw()).substr(mark));
  return r;
}

// Compares position by position and counts the cells that only the longer snapshot has as
// differing. Of 2000 cells against 1920 with equal beginnings, 80 differ. A screen of another size
// can thus never pass as identical.
std::size_t differing_cells(const qvb::Snapshot& a, const qvb::Snapshot& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] == b[i] ? 0 : 1;
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Plays the same script to both programs and puts their costs side by side. Smaller output counts
// only if the screens agree as well: on a terminal with goals, one differing cell clears all_met.
std::string bytes_table(const Config& c, const BytesTerm& term, bool& all_met) {
  const ChangeRun q = run_changes(c, c.prog, "quorvel", term);
  const ChangeRun n = run_changes(c, c.ref, "ncurses reference", term);
  std::ostringstream o;
  o << "#### " << term.name << "\n\n";
  o << "| Change | Quorvel bytes | ncurses bytes | ratio | goal | met |\n|---|---:|---:|---:|---|---|\n";
  // limit: the largest ratio the goal allows.
  auto row = [&](const std::string& name, std::size_t qb, std::size_t nb, double limit) {
    const double ratio = nb ? static_cast<double>(qb) / static_cast<double>(nb) : 0;
    // Compared by multiplication, so a reference of 0 bytes needs no special case: the goal is
    // then met only by 0 bytes. With a limit of 0.5, 900 bytes against 2000 are met, as 900 is not
    // above 1000; the printed ratio is 0.45.
    const bool met = static_cast<double>(qb) <= limit * static_cast<double>(nb);
    if (term.goals) all_met = all_met && met;
    std::string goal = limit < 1 ? fmt("at most %.1f", limit) : std::string("no more");
    if (!term.goals) goal = "(information)";
    o << "| " << name << " | " << qb << " | " << nb << " | " << fmt("%.2f", ratio) << " | " << goal << " | "
      << (met ? "yes" : term.goals ? "**no**" : "no") << " |\n";
  };
  row("First full paint of the menu (from start-up)", q.first_paint, n.first_paint, term.xterm ? 0.5 : 1.0);
  // The totals start with the first paint and the closing, and the loop below adds the steps, so
  // the last row covers the session from start to exit.
  std::size_t q_total = q.first_paint + q.closing;
  std::size_t n_total = n.first_paint + n.closing;
  std::size_t diffs = differing_cells(q.first_screen, n.first_screen);
  std::vector<std::string> differ;
  if (diffs) differ.push_back("first paint");
  // Both lists come from change_script, so the same index is the same action in both programs.
  for (std::size_t i = 0; i < q.steps.size() && i < n.steps.size(); ++i) {
    const Measured& a = q.steps[i];
    const Measured& b = n.steps[i];
    row(a.name, a.bytes, b.bytes, 1.0);
    q_total += a.bytes;
    n_total += b.bytes;
    const std::size_t d = differing_cells(a.screen, b.screen);
    if (d) differ.push_back(a.name + " (" + std::to_string(d) + " cells)");
    diffs += d;
  }
  row("ESC to the closing screen and exit", q.closing, n.closing, 1.0);
  row("The whole session", q_total, n_total, term.xterm ? 0.7 : 1.0);
  o << "\nScreens after every step, cell by cell (character, colours, blink) on the emulated terminal: "
    << (diffs == 0 ? "identical in both programs" : "**differ**: ");
  for (const std::string& s : differ) o << s << "; ";
  o << " (" << q.steps.size() + 1 << " screens compared).\n\n";
  if (term.goals && diffs != 0) all_met = false;
  return o.str();
}

std::string figure1(const Config& c, bool& all_met) {
  // The fields are name, variables, goals, xterm and what the terminal repeats. The entry inside
  // tmux keeps the looser limits although its TERM is xterm-256color, since its xterm field is
  // false.
  std::vector<BytesTerm> terms = {
      {"TERM=xterm-256color (UTF-8)", {}, true, true},
      {"TERM=tmux-256color (UTF-8)", {"TERM=tmux-256color"}, true, false},
      {"TERM=linux (UTF-8)", {"TERM=linux"}, true, false},
      // tmux with default-terminal xterm-256color: TERM claims xterm's REP,
      // the terminal repeats only ASCII characters.
      {"TERM=xterm-256color inside tmux (UTF-8; REP repeats only ASCII)",
       {"TMUX=/tmp/tmux-1000/default,1,0"},
       true,
       false,
       qv::test::RepeatFilter::Repeats::AsciiOnly},
  };
  // Runs only when --locales was given. LC_ALL also tells the emulated terminal to decode the
  // other character set, so the program and the terminal change over together. With goals false,
  // neither bytes nor screen differences touch all_met.
  if (!c.locales.empty())
    terms.push_back({"TERM=xterm-256color, raw CP437 (an IBM437 locale)",
                     {"LOCPATH=" + c.locales, "LANG=C.IBM437", "LC_ALL=C.IBM437"}, false, false});
  std::ostringstream o;
  o << "### 1. Bytes per change (sample list, 80x25)\n\n";
  for (const BytesTerm& term : terms) o << bytes_table(c, term, all_met);
  o << "xterm-256color's entry has bce, ech and rep; linux's bce and ech; tmux-256color's none of them. Inside "
       "tmux under xterm-256color the program goes by what tmux is (TMUX, or its answer to DA2), not by TERM's "
       "entry, and uses REP only for ASCII characters, which its start-up probe shows tmux repeats. The raw "
       "CP437 run is for information: both programs send the code page's bytes there (ncursesw through the "
       "locale's character set).\n\n";
  return o.str();
}

// ------------------------------------------------------------ figure 2

std::vector<Action> key_session(int keys) {
  // A round of 25 actions that ends with Home. The 1000 keys of figure 2 are exactly 40 rounds, so
  // the session stops after a Home and the ESC in run_keys ends the program. A count such as 14
  // would stop right after an ENTER, with a window open.
  const std::vector<Action> pattern = {
      k("Down", Key::Down),   k("Down", Key::Down),   k("Down", Key::Down),   k("Up", Key::Up),
      k("PgDn", Key::PgDn),   k("PgDn", Key::PgDn),   k("PgUp", Key::PgUp),   k("End", Key::End),
      k("Down", Key::Down),   k("Home", Key::Home),   k("Up", Key::Up),       t("T", "T"),
      t("E", "E"),            k("ENTER", Key::Enter), t("n", "n"),            k("ENTER", Key::Enter),
      t("y", "y"),            k("Down", Key::Down),   k("Down", Key::Down),   k("Up", Key::Up),
      k("ENTER", Key::Enter), k("PgDn", Key::PgDn),   k("Down", Key::Down),   t("C", "C"),
      k("Home", Key::Home),
  };
  // The number of actions so far is also the index of the next one: at 25 the remainder is 0 and
  // the round begins again.
  std::vector<Action> s;
  while (static_cast<int>(s.size()) < keys) s.push_back(pattern[s.size() % pattern.size()]);
  return s;
}

struct KeyRun {
  std::vector<double> cpu_us;
  std::vector<double> wall_ms;
  std::size_t bytes = 0;
  std::int64_t total_cpu = 0;
};

// One process serves all keys. The samples per key feed the medians, while total_cpu spans the
// whole loop and feeds the mean.
KeyRun run_keys(const Config& c, const std::string& path, const std::string& who, int keys) {
  KeyRun r;
  PtyProgram p(path, c.examples);
  wait_menu(p, who);
  // Read once the menu waits for a key, so the cost of start-up is not spread over the keys.
  const std::int64_t cpu0 = p.cpu_ns();
  for (const Action& a : key_session(keys)) {
    const Measured m = perform(p, a, who);
    r.cpu_us.push_back(static_cast<double>(m.cpu_ns) / 1e3);
    r.wall_ms.push_back(ms(m.wall_ns));
    r.bytes += m.bytes;
  }
  r.total_cpu = p.cpu_ns() - cpu0;
  p.key(Key::Esc);
  p.wait_exit(5000);
  return r;
}

std::string figure2(const Config& c, bool& all_met) {
  const int keys = 1000;
  const KeyRun q = run_keys(c, c.prog, "quorvel", keys);
  const KeyRun n = run_keys(c, c.ref, "ncurses reference", keys);
  // Nanoseconds to microseconds, then per key: 50,000,000 ns over 1000 keys is 50 us. Only this
  // mean decides the goal, and it must be strictly below the reference; the other rows are for
  // information.
  const double qm = static_cast<double>(q.total_cpu) / 1e3 / keys;
  const double nm = static_cast<double>(n.total_cpu) / 1e3 / keys;
  const bool met = qm < nm;
  all_met = all_met && met;
  std::ostringstream o;
  o << "### 2. CPU time per key (" << keys << " keys of a scripted session, sample list)\n\n";
  o << "| Per key | Quorvel | ncurses | ratio | goal | met |\n|---|---:|---:|---:|---|---|\n";
  o << "| CPU, mean (us) | " << fmt("%.1f", qm) << " | " << fmt("%.1f", nm) << " | " << fmt("%.2f", qm / nm)
    << " | below ncurses | " << (met ? "yes" : "**no**") << " |\n";
  o << "| CPU, median (us) | " << fmt("%.1f", median(q.cpu_us)) << " | " << fmt("%.1f", median(n.cpu_us)) << " | "
    << fmt("%.2f", median(q.cpu_us) / median(n.cpu_us)) << " | | |\n";
  o << "| Key to last byte of the frame, median (ms) | " << fmt("%.2f", median(q.wall_ms)) << " | "
    << fmt("%.2f", median(n.wall_ms)) << " | " << fmt("%.2f", median(q.wall_ms) / median(n.wall_ms)) << " | | |\n";
  o << "| Bytes, mean | " << fmt("%.1f", static_cast<double>(q.bytes) / keys) << " | "
    << fmt("%.1f", static_cast<double>(n.bytes) / keys) << " | "
    << fmt("%.2f", static_cast<double>(q.bytes) / static_cast<double>(n.bytes)) << " | | |\n\n";
  o << "CPU is the program's whole processor time (the scheduler's count) from the key to its wait for the "
       "next key: reading and decoding the key, the screen's work and the frame.\n\n";
  return o.str();
}

// ------------------------------------------------------------ figures 3 and 5

void warm_file(const std::string& path) {
  // Reads the file through once, so that the timed runs find it in the page cache. The last, short
  // read sets the stream's fail state but still has a gcount above 0, which is why both are
  // tested; the read after it brings nothing and ends the loop. A file that cannot be opened ends
  // it at once, without a message.
  std::ifstream f(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
  }
}

// Times are medians in ms and memory is in KiB. hwm_kib is read while the program still runs and
// maxrss_kib when it has ended; figures35 judges the larger of the two.
struct LookupRun {
  double median_ms = 0;
  double cpu_ms = 0;
  long hwm_kib = 0;
  long maxrss_kib = 0;
  double grep_ms = 0;
  double rg_ms = 0;
  long grep_maxrss_kib = 0;
};

// The lookups alternate with runs of grep -m1 and rg -m1 on the same file,
// so that all three see the same state of the machine.
LookupRun run_lookup(const Config& c, const std::string& dir, const std::string& file, const std::string& who) {
  LookupRun r;
  // The caret keeps the tag to the start of a line, and the space after it keeps longer tags with
  // the same beginning from matching.
  const std::string pattern = std::string("^") + kTarget + " ";
  const std::vector<std::string> grep = {"grep", "-m1", pattern, file};
  const std::vector<std::string> rg = {"rg", "-m1", pattern, file};
  std::vector<double> greps;
  std::vector<double> rgs;
  auto run_grep = [&] {
    const qvb::PlainRun g = qvb::run_plain(grep);
    if (g.status != 0) fail("grep did not find the header in " + file);
    greps.push_back(ms(g.wall_ns));
    // The largest peak of all runs is kept, not a median, as the table compares peaks.
    r.grep_maxrss_kib = std::max(r.grep_maxrss_kib, g.ru.ru_maxrss);
    const qvb::PlainRun f = qvb::run_plain(rg);
    if (f.status != 0) fail("rg did not find the header in " + file + " (Debian: ripgrep)");
    rgs.push_back(ms(f.wall_ns));
  };
  // An unmeasured first round: its times are dropped, so what only a first run costs does not
  // reach the medians. Its peak memory stays in grep_maxrss_kib.
  run_grep();
  greps.clear();
  rgs.clear();
  PtyProgram p(c.prog, dir);
  wait_menu(p, who);
  // Types the tag one character at a time and waits for the answer to each, so the search has
  // taken the whole tag before ENTER opens the entry.
  for (char ch : std::string(kTarget)) perform(p, t(std::string(1, ch), std::string(1, ch)), who);
  perform(p, k("ENTER", Key::Enter), who);
  // Checked before any timing, because a lookup of some other entry would measure a different
  // distance into the file than grep and rg cover.
  if (!p.screen_has(kTarget)) fail(who + ": the information window does not show " + kTarget);
  std::vector<double> times;
  std::vector<double> cpus;
  for (int i = 0; i < c.runs; ++i) {
    // Runs while the program sits in its key wait, and before its processor count is read, so the
    // two measurements do not overlap.
    run_grep();
    const std::size_t mark = p.bytes();
    const std::int64_t cpu0 = p.cpu_ns();
    const std::int64_t t0 = qvb::now_ns();
    p.text("y");
    std::int64_t t1 = 0;
    // t1 is the time of the bytes that brought the title, not of the moment the wait noticed it.
    // The processor time is taken later, after settle, and so covers the rest of the frame too.
    if (!p.wait_text("EList Information", 60000, &t1)) fail(who + ": the viewer did not open");
    times.push_back(ms(t1 - t0));
    if (!p.settle(mark, 1, 10000)) fail(who + ": no wait after the viewer");
    cpus.push_back(ms(p.cpu_ns() - cpu0));
    // ESC and ENTER bring back the information window in which y starts a lookup. After the last
    // round the viewer stays open, and the ESC below the loop closes it.
    if (i + 1 < c.runs) {
      perform(p, k("ESC", Key::Esc), who);
      perform(p, k("ENTER", Key::Enter), who);
    }
  }
  // Has to come before the exit, as the figure belongs to the running process. By now it covers
  // all the lookups of this session.
  r.hwm_kib = p.vm_hwm_kib();
  perform(p, k("ESC", Key::Esc), who);
  p.key(Key::Esc);
  struct rusage ru{};
  p.wait_exit(5000, &ru);
  r.maxrss_kib = ru.ru_maxrss;
  r.median_ms = median(times);
  r.cpu_ms = median(cpus);
  r.grep_ms = median(greps);
  r.rg_ms = median(rgs);
  return r;
}

// Measures both figures in the same sessions and returns the two tables as one string, with
// "@@5@@" between them, where main cuts it.
std::string figures35(const Config& c, bool& all_met) {
  struct Size {
    const char* label;
    const char* dir;
    const char* file;
  };
  // The large files twice: copied in 4 KiB writes, which leave the page
  // cache in small pages, and in 1 MiB writes, which leave it in large folios
  // where the file system has them (run.sh makes both).
  const Size sizes[] = {{"1 MB", "elist1", "ELIST001.TXT"},
                        {"10 MB", "elist10", "ELIST010.TXT"},
                        {"100 MB, small pages", "elist100-4K", "ELIST100.TXT"},
                        {"100 MB, large folios", "elist100-1M", "ELIST100.TXT"},
                        {"1 GB, small pages", "elist1000-4K", "ELIST1GB.TXT"},
                        {"1 GB, large folios", "elist1000-1M", "ELIST1GB.TXT"}};
  std::ostringstream o3;
  std::ostringstream o5;
  o3 << "### 3. EList lookup, entry near the end (65,535-line FIDONET.NA)\n\n";
  o3 << "| EList | Quorvel: Y to the viewer's frame (ms) | rg -m1 (ms) | ratio | goal | met | grep -m1 (ms) | "
        "ratio to grep | Quorvel CPU (ms) |\n";
  o3 << "|---|---:|---:|---:|---|---|---:|---:|---:|\n";
  o5 << "### 5. Peak resident memory for the lookup (65,535-line FIDONET.NA)\n\n";
  o5 << "| EList | Quorvel VmHWM after the lookup (KiB) | Quorvel ru_maxrss at exit (KiB) | grep -m1 ru_maxrss (KiB) "
        "| empty C++ program ru_maxrss (KiB) | goal | met |\n|---|---:|---:|---:|---:|---|---|\n";
  // Shown as a yardstick in its own column; it takes no part in the goal.
  const long empty_rss = qvb::run_plain({c.empty}).ru.ru_maxrss;
  long first_rss = 0;
  for (const Size& s : sizes) {
    const std::string dir = c.data + "/" + s.dir;
    const std::string file = dir + "/" + s.file;
    warm_file(file);
    const LookupRun q = run_lookup(c, dir, file, std::string("quorvel (") + s.label + ")");
    const double ratio = q.median_ms / q.rg_ms;
    const bool met3 = ratio <= 1.0;
    all_met = all_met && met3;
    o3 << "| " << s.label << " | " << fmt("%.1f", q.median_ms) << " | " << fmt("%.1f", q.rg_ms) << " | "
       << fmt("%.2f", ratio) << " | at most 1.0 | " << (met3 ? "yes" : "**no**") << " | " << fmt("%.1f", q.grep_ms)
       << " | " << fmt("%.2f", q.median_ms / q.grep_ms) << " | " << fmt("%.1f", q.cpu_ms) << " |\n";
    // The peak, by either count, against the first file's peak by the same rule.
    const long peak = std::max(q.hwm_kib, q.maxrss_kib);
    // The first size in the table, 1 MB, sets the base for the others, so the sizes must stay in
    // rising order.
    if (first_rss == 0) first_rss = peak;
    // Two conditions: at most 6144 KiB in all, and at most 256 KiB above the first file. With a
    // first peak of 3000 KiB, a later one may reach 3256. The first file is its own base, so only
    // the fixed limit can fail there.
    const bool met5 = peak <= 6 * 1024 && peak <= first_rss + 256;
    all_met = all_met && met5;
    o5 << "| " << s.label << " | " << q.hwm_kib << " | " << q.maxrss_kib << " | " << q.grep_maxrss_kib << " | " << empty_rss
       << " | at most 6144, flat | " << (met5 ? "yes" : "**no**") << " |\n";
  }
  o3 << "\nMedians of " << c.runs
     << " lookups, each after a run of grep and of rg on the same file (the file in the page cache). Quorvel's "
        "time runs from the key typed to the bytes that bring the viewer's title; grep's and rg's from start to "
        "end. grep -m1 and rg -m1 '^" << kTarget << " ' in the C.UTF-8 locale. Quorvel's CPU counts all its "
        "threads.\n\n";
  o5 << "\n\"Flat\": the peak grows by no more than 256 KiB from the 1 MB to the 1 GB EList.\n\n";
  return o3.str() + "@@5@@" + o5.str();
}

// ------------------------------------------------------------ figure 4

// A start, from the fork to the last byte of the first menu frame: the
// program's bytes are read as they come and each read's time is kept, until
// the menu is on the screen and the program waits for a key. Then ESC, and
// the end. The harness's own marker, which it sends through the terminal to
// know that every byte before it has come out, brings no byte of the
// program's, so its time does not count; bytes that come during that wait
// (none, as a rule) count with the time of the last read, later than theirs.
double start_to_menu(const std::string& path, const std::string& dir, const std::string& who) {
  PtyProgram p(path, dir);
  std::size_t seen = 0;
  // Begins at the fork and moves forward with each read that brings new bytes. If the last of them
  // comes 4.0 ms after the fork, the result is 4.0, however long the checks after it take.
  std::int64_t last = p.spawn_ns();
  const std::int64_t deadline = p.spawn_ns() + 20000000000LL;
  while (!p.screen_has("Available Echos") || !p.screen_has("ESC - EXIT!")) {
    // The deadline is 20 s from the fork. A program that has ended is caught at once, as it can no
    // longer bring the menu.
    if (p.exited() || qvb::now_ns() > deadline) fail(who + ": the menu did not appear" + screen_dump(p));
    p.pump(20);
    // pump can also return because its 20 ms ran out, so the time is taken over only when the
    // count has grown.
    if (p.bytes() != seen) {
      seen = p.bytes();
      last = p.last_output_ns();
    }
  }
  // A minimum of 0 bytes, because the menu is already complete here and the program need not write
  // any more; only the key wait is still to be proved.
  if (!p.settle(p.bytes(), 0, 20000)) fail(who + ": no key wait after the menu" + screen_dump(p));
  if (p.bytes() != seen) last = p.last_output_ns();
  p.key(Key::Esc);
  // Unlike the other sessions, this one insists on status 0, so a start that ends badly does not
  // enter the medians.
  if (p.wait_exit(5000) != 0) fail(who + ": did not end after ESC");
  return ms(last - p.spawn_ns());
}

std::string figure4(const Config& c, bool& all_met) {
  std::ostringstream o;
  o << "### 4. Start-up to the first full menu frame\n\n";
  o << "| FIDONET.NA lines | Quorvel (ms) | floor program (ms) | ratio | goal | met | wc -l (ms) "
       "| empty C++ program (ms) | ratio to wc -l + empty |\n";
  o << "|---:|---:|---:|---:|---|---|---:|---:|---:|\n";
  // Each start of Quorvel is timed next to runs of the floor program, wc -l
  // and the empty program, so that all of them see the machine as it is at
  // that moment. Each reference runs twice and its second time counts: the
  // first after Quorvel's exit is slower, as the references were not when
  // they were timed one after another.
  for (const char* lines : {"1000", "10000", "65535"}) {
    const std::string dir = c.data + "/na" + lines;
    // The number of lines is also part of the directory's name, as in na65535. The list is read
    // once beforehand, so that the first timed start does not pay for the disk.
    warm_file(dir + "/FIDONET.NA");
    std::vector<double> empties;
    std::vector<double> wc;
    std::vector<double> q;
    std::vector<double> floors;
    // At least five starts, even with --runs 1, and the text under the table names the same
    // number.
    for (int i = 0; i < std::max(c.runs, 5); ++i) {
      auto second_time = [](const std::vector<std::string>& argv, const std::string& cwd) {
        (void)qvb::run_plain(argv, cwd);
        return ms(qvb::run_plain(argv, cwd).wall_ns);
      };
      wc.push_back(second_time({"wc", "-l", "FIDONET.NA"}, dir));
      empties.push_back(second_time({c.empty}, {}));
      (void)start_to_menu(c.floor, dir, "floor program");
      floors.push_back(start_to_menu(c.floor, dir, "floor program"));
      q.push_back(start_to_menu(c.prog, dir, std::string("quorvel (") + lines + " lines)"));
    }
    const double empty = median(empties);
    const double w = median(wc);
    const double fl = median(floors);
    // Measured against the floor program alone; the ratio to wc -l plus the empty program is
    // printed in the last column and decides nothing. A median of 5.0 ms against 4.0 is 1.25 and
    // just meets the goal.
    const double ratio = median(q) / fl;
    // The goal is set for the longest list; the shorter ones are for information.
    const bool goal = std::string(lines) == "65535";
    const bool met = ratio <= 1.25;
    if (goal) all_met = all_met && met;
    o << "| " << lines << " | " << fmt("%.2f", median(q)) << " | " << fmt("%.2f", fl) << " | " << fmt("%.2f", ratio)
      << " | " << (goal ? "at most 1.25" : "") << " | " << (goal ? (met ? "yes" : "**no**") : "") << " | "
      << fmt("%.2f", w) << " | " << fmt("%.2f", empty) << " | " << fmt("%.2f", median(q) / (w + empty)) << " |\n";
  }
  o << "\nMedians of " << std::max(c.runs, 5)
    << " starts, each timed next to runs of the floor program, wc -l and the empty program (the second of two "
       "runs of each). Both programs are timed alike on the same pseudo-terminal: from the fork to the last byte "
       "of the menu frame, once the menu is on the screen and the program waits for a key. Quorvel's time "
       "includes the terminal's answers to its start-up queries (the emulated terminal answers at once). The "
       "floor program (bench/floor_start.cpp, linked as Quorvel is) takes the terminal into raw mode, reads the "
       "file in 64 KiB blocks, finds each line end with memchr, keeps each tag and writes a menu frame of about "
       "1.2 KB built from the first tags, then waits in poll for a key.\n\n";
  return o.str();
}

// ------------------------------------------------------------ figure 6

struct IdleRun {
  // In the order visited. figure6 pairs the two programs by position, so both must go through the
  // same waits.
  std::vector<std::pair<std::string, double>> waits;  // name, percent of a core
};

IdleRun run_idle(const Config& c, const std::string& path, const std::string& who) {
  IdleRun r;
  PtyProgram p(path, c.examples);
  // Call it only after wait_menu or perform, so that the work of the last key is over and does not
  // count as idle time.
  auto idle = [&](const std::string& name) {
    const std::int64_t cpu0 = p.cpu_ns();
    const std::int64_t t0 = qvb::now_ns();
    while (qvb::now_ns() - t0 < static_cast<std::int64_t>(c.idle_s) * 1000000000) p.pump(100);
    // The loop can overrun by up to one pump of 100 ms, so the true length is measured instead of
    // taking idle_s. With 5 ms of processor time in 10 s the share is 0.05 percent.
    const std::int64_t wall = qvb::now_ns() - t0;
    r.waits.emplace_back(name, 100.0 * static_cast<double>(p.cpu_ns() - cpu0) / static_cast<double>(wall));
  };
  wait_menu(p, who);
  idle("Menu");
  perform(p, k("ENTER", Key::Enter), who);
  idle("Information window");
  perform(p, t("n", "n"), who);
  perform(p, t("C", "C"), who);
  perform(p, t("O", "O"), who);
  perform(p, k("ENTER", Key::Enter), who);
  // Without this check the lookup could run on an entry that has EList information, and the notice
  // would not be the screen that is measured.
  if (!p.screen_has("COOKING")) fail(who + ": COOKING is not selected");
  perform(p, t("y", "y"), who);
  if (!p.screen_has("No EList info found!")) fail(who + ": no EList notice");
  idle("EList notice (COOKING)");
  perform(p, t("x", "x"), who);
  perform(p, k("Home", Key::Home), who);
  perform(p, t("T", "T"), who);
  perform(p, k("ENTER", Key::Enter), who);
  perform(p, t("y", "y"), who);
  if (!p.screen_has("EList Information")) fail(who + ": no viewer");
  idle("Viewer");
  perform(p, k("ESC", Key::Esc), who);
  p.key(Key::Esc);
  p.wait_exit(5000);
  return r;
}

std::string figure6(const Config& c, bool& all_met) {
  const IdleRun q = run_idle(c, c.prog, "quorvel");
  const IdleRun n = run_idle(c, c.ref, "ncurses reference");
  std::ostringstream o;
  o << "### 6. CPU while waiting " << c.idle_s << " s for a key\n\n";
  o << "| Wait | Quorvel (% of a core) | ncurses reference (% of a core) | goal | met |\n|---|---:|---:|---|---|\n";
  for (std::size_t i = 0; i < q.waits.size(); ++i) {
    // The goal binds Quorvel alone; the reference's share is only shown, and its cell stays blank
    // if it has no such wait.
    const bool met = q.waits[i].second < 1.0;
    all_met = all_met && met;
    o << "| " << q.waits[i].first << " | " << fmt("%.3f", q.waits[i].second) << " | "
      << (i < n.waits.size() ? fmt("%.3f", n.waits[i].second) : "") << " | below 1 | " << (met ? "yes" : "**no**")
      << " |\n";
  }
  o << "\n";
  return o.str();
}

// ------------------------------------------------------------ figure 7

// How far the process has read in the file at path (its offset in the
// open file), or -1 while it has the file not open.
long long read_offset(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // With the error code given, a process that is already gone yields an empty walk instead of an
  // exception, and the result is -1.
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    // The links name resolved paths, so the caller must pass a canonical one; a path that runs
    // through a symbolic link would never match.
    if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
    std::string key;
    long long pos = -1;
    // The first line of an fdinfo file is "pos:" and the offset, which the two extractions take
    // apart. If it cannot be read, the search goes on with the next descriptor.
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return -1;
}

// A line of 3 GiB (NUL bytes in a sparse file) in FIDONET.NA and in the
// EList: how soon the screens show and how soon ESC takes effect.
std::string figure7(const Config& c, bool& all_met) {
  const std::string dir = c.data + "/long3g";
  std::vector<double> load;
  std::vector<double> scan;
  std::vector<double> esc;
  for (int i = 0; i < c.runs; ++i) {
    {
      // The inner block ends this program before the scan session starts, so the two do not
      // compete for the machine.
      PtyProgram p(c.prog, dir + "/load");
      std::int64_t t = 0;
      if (!p.wait_text("Reading FIDONET.NA", 60000, &t)) fail("quorvel (3 GiB FIDONET.NA): no loading message");
      load.push_back(ms(t - p.spawn_ns()));
      // Only the loading message is of interest, so the program is stopped instead of being left
      // to read the 3 GiB line.
      kill(p.pid(), SIGTERM);
      p.wait_exit(5000);
    }
    PtyProgram p(c.prog, dir + "/scan");
    const std::string who = "quorvel (3 GiB EList line)";
    wait_menu(p, who);
    perform(p, k("ENTER", Key::Enter), who);
    const std::int64_t t0 = qvb::now_ns();
    p.text("y");
    std::int64_t t1 = 0;
    if (!p.wait_text("Scanning EList", 60000, &t1)) fail(who + ": no scan window");
    scan.push_back(ms(t1 - t0));
    // ESC a third of the way through the long line, however fast the scan:
    // the program's offset in the EList tells how far it is.
    const std::string elist = std::filesystem::canonical(dir + "/scan/ELIST001.TXT").string();
    // 1 GiB of the 3 GiB line. While the file is not yet open the offset is -1, which is below
    // this, so the loop keeps waiting. Its pump keeps the emulated screen current, without which
    // the end of the scan would go unseen.
    constexpr long long kThird = 1LL << 30;
    while (read_offset(p.pid(), elist) < kThird && p.screen_has("Scanning EList")) p.pump(1);
    // If the scan was over by itself, ESC would be timed against another screen, so the run stops
    // here.
    if (!p.screen_has("Scanning EList")) fail(who + ": the scan ended before ESC");
    const std::size_t mark = p.bytes();
    const std::int64_t t2 = qvb::now_ns();
    p.key(Key::Esc);
    // The frame that takes the scan window away.
    while (p.screen_has("Scanning EList") && qvb::now_ns() - t2 < 60000000000LL) p.pump(1);
    // The time of the output that removed the window, not of the check that noticed it. The checks
    // below also catch the case where the loop gave up after 60 s with the window still shown.
    esc.push_back(ms(p.last_output_ns() - t2));
    if (!p.settle(mark, 1, 60000)) fail(who + ": no wait after ESC");
    if (p.screen_has("Scanning EList") || !p.screen_has("ESC - EXIT!")) fail(who + ": ESC did not end the scan");
    p.key(Key::Esc);
    p.wait_exit(5000);
  }
  // A goal of 0 means there is none: the row then counts as met and its goal and met cells stay
  // blank. Otherwise the value may be at most the goal, in ms.
  struct Row {
    const char* what;
    double value;
    double goal;
  };
  const Row rows[] = {
      {"Start to the loading message, FIDONET.NA with a 3 GiB line", median(load), 0},
      {"Y to the scan window, EList with a 3 GiB line", median(scan), 50},
      {"ESC (a third of the way through that line) to the frame without the scan window", median(esc), 150},
  };
  std::ostringstream o;
  o << "### 7. Lines of 3 GiB\n\n| Change | Quorvel (ms) | goal | met |\n|---|---:|---|---|\n";
  for (const Row& r : rows) {
    const bool met = r.goal == 0 || r.value <= r.goal;
    all_met = all_met && met;
    o << "| " << r.what << " | " << fmt("%.1f", r.value) << " | "
      << (r.goal == 0 ? std::string() : "within " + fmt("%.0f", r.goal) + " ms") << " | "
      << (r.goal == 0 ? "" : (met ? "yes" : "**no**")) << " |\n";
  }
  o << "\nMedians of " << c.runs
    << " runs; each file is a line \"x\", 3 GiB of NUL bytes (a hole in a sparse file), then the entry. Times run "
       "from the key (or the fork) to the bytes that show the change; ESC's includes the 50 ms in which the "
       "terminal layer tells a lone ESC from the start of a key sequence (the goal: 0.1 s after that).\n\n";
  return o.str();
}


// ------------------------------------------------------------ figure 8

// Down keys in the longest list, each waiting for its frame: Quorvel's
// processor time per key against the floor program's, which writes the
// frames Quorvel wrote for the same keys and does nothing else.
struct DownRun {
  double cpu_us = 0;  // per key
  double bytes = 0;   // per key
  // The first paint plus one frame per key, so 1001 entries for 1000 keys. The key floor program
  // plays them back in this order.
  std::vector<std::string> frames;  // the first paint, then one per key
  qvb::Snapshot screen;
};

// Runs both sides of figure 8, so they are driven and measured alike. args is empty for Quorvel
// and names the file of frames for the floor program.
DownRun run_downs(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& who, int keys) {
  DownRun r;
  PtyProgram p(path, dir, 80, 25, {}, args);
  wait_menu(p, who);
  r.frames.push_back(p.raw());
  const std::size_t start = p.bytes();
  const std::int64_t cpu0 = p.cpu_ns();
  for (int i = 0; i < keys; ++i) {
    const std::size_t mark = p.bytes();
    // The next key goes out only after the frame for this one is complete. Sent faster, several
    // keys could share a frame, and the frames would no longer match the keys one to one.
    p.key(Key::Down);
    if (!p.settle(mark, 1, 10000)) fail(who + ": no frame for Down " + std::to_string(i + 1) + screen_dump(p));
    r.frames.push_back(p.raw().substr(mark));
  }
  r.cpu_us = static_cast<double>(p.cpu_ns() - cpu0) / 1e3 / keys;
  r.bytes = static_cast<double>(p.bytes() - start) / keys;
  r.screen = p.snapshot();
  return r;
}

std::string figure8(const Config& c, bool& all_met) {
  const int keys = 1000;
  const std::string dir = c.data + "/na65535";
  const std::string frames = c.data + "/key-floor-frames";
  std::vector<double> q;
  std::vector<double> f;
  double bytes = 0;
  for (int i = 0; i < c.runs; ++i) {
    const DownRun qr = run_downs(c.prog, {}, dir, "quorvel (Down keys)", keys);
    {
      // The block closes the stream, which flushes it, before the floor program opens the file.
      std::ofstream out(frames, std::ios::binary | std::ios::trunc);
      for (const std::string& fr : qr.frames) {
        // Each frame is stored as a 4-byte length in the machine's own byte order and then its
        // bytes, so a frame of 300 bytes takes 304. Frames hold control bytes, so no separator
        // could mark their ends.
        const auto len = static_cast<std::uint32_t>(fr.size());
        out.write(reinterpret_cast<const char*>(&len), sizeof len);
        out << fr;
      }
    }
    const DownRun fl = run_downs(c.key_floor, {frames}, dir, "floor program", keys);
    // Proves that both did the same output before their costs are compared. The byte means can be
    // tested for exact equality, as both are whole numbers divided by the same number of keys.
    if (differing_cells(qr.screen, fl.screen) != 0 || fl.bytes != qr.bytes)
      fail("the floor program's frames are not Quorvel's");
    q.push_back(qr.cpu_us);
    f.push_back(fl.cpu_us);
    bytes = qr.bytes;
  }
  // Done after the last run, since each run writes the file anew.
  std::filesystem::remove(frames);
  const double ratio = median(q) / median(f);
  const bool met = ratio <= 1.5;
  all_met = all_met && met;
  std::ostringstream o;
  o << "### 8. CPU per Down key in the 65,535-line menu, each key waiting for its frame\n\n";
  o << "| Per key | Quorvel | floor program | ratio | goal | met |\n|---|---:|---:|---:|---|---|\n";
  o << "| CPU (us) | " << fmt("%.1f", median(q)) << " | " << fmt("%.1f", median(f)) << " | " << fmt("%.2f", ratio)
    << " | at most 1.5 | " << (met ? "yes" : "**no**") << " |\n";
  o << "| Bytes | " << fmt("%.1f", bytes) << " | " << fmt("%.1f", bytes) << " | 1.00 | the same | yes |\n\n";
  o << "Medians of " << c.runs << " runs of " << keys
    << " Down keys from the top of the list (it scrolls from the first), each key sent when the program waits "
       "for the next; CPU is the program's whole processor time (the scheduler's count). The floor program "
       "(bench/key_floor.cpp) takes the terminal into raw mode, waits in poll, reads each key and writes the "
       "frame Quorvel wrote for it in the run before, in one write.\n\n";
  return o.str();
}


// ------------------------------------------------------------ figure 9

// ESC, Ctrl-C and SIGTERM while a call of a slow file system is held (the
// test file system, its chosen calls waiting kHeldMs): from the key or the
// signal to the frame without the lookup's windows (ESC), or to the end.
std::string figure9(const Config& c, bool& all_met) {
  std::ostringstream o;
  o << "### 9. Answers while a call of a slow file system is held\n\n";
  if (c.slow_fs.empty()) {
    o << "Not measured: built without libfuse3 (Debian: libfuse3-dev, fuse3).\n\n";
    return o.str();
  }
  constexpr int kHeldMs = 3000;
  struct Held {
    const char* label;
    bool loading;
    const char* prefix;
    const char* what;
  };
  const Held helds[] = {{"The lookup's directory search", false, "ELIST", "readdir"},
                        {"The lookup's open of the EList", false, "ELIST", "open"},
                        {"A read of the EList (the scan)", false, "ELIST", "read"},
                        {"The open of FIDONET.NA at start-up", true, "FIDONET", "open"},
                        {"A read of FIDONET.NA at start-up", true, "FIDONET", "read"}};
  enum class Act { Esc, CtrlC, Term };
  o << "| Call held | ESC (ms) | Ctrl-C (ms) | SIGTERM (ms) | goal | met |\n|---|---:|---:|---:|---|---|\n";
  for (const Held& h : helds) {
    std::map<Act, double> took;
    for (const Act act : {Act::Esc, Act::CtrlC, Act::Term}) {
      if (act == Act::Esc && h.loading) continue;  // ESC means nothing while the list loads
      std::vector<double> times;
      for (int i = 0; i < c.runs; ++i) {
        const std::string who = std::string("quorvel (") + h.label + " held)";
        qv::test::SlowMount m(c.slow_fs, c.examples, h.prefix, kHeldMs, h.what);
        if (!m.why_not().empty()) {
          o << "Not measured: " << m.why_not() << ".\n\n";
          return o.str();
        }
        PtyProgram p(c.prog, m.path());
        if (h.loading) {
          if (!p.wait_text("Reading FIDONET.NA", 20000)) fail(who + ": no loading message" + screen_dump(p));
        } else {
          wait_menu(p, who);
          perform(p, k("ENTER", Key::Enter), who);
          p.text("y");
        }
        if (!m.wait_for_slow(h.what, 20000)) fail(who + ": the call was not held");
        // Still in that call: the loading line without the menu, one such call begun.
        if (h.loading && (!p.wait_text("Reading FIDONET.NA", 20000) || p.screen_has("ESC - EXIT!")))
          fail(who + ": the list was loaded before the call was held" + screen_dump(p));
        if (m.slow_calls(h.what) != 1) fail(who + ": more than one such call");
        if (!h.loading && std::string(h.what) == "read" && !p.wait_text("Scanning EList", 20000))
          fail(who + ": no scan window" + screen_dump(p));
        const std::int64_t t0 = qvb::now_ns();
        if (act == Act::Esc) {
          p.key(Key::Esc);
          auto in_lookup = [&] { return p.screen_has("Would you like") || p.screen_has("Scanning EList"); };
          while (in_lookup() && qvb::now_ns() - t0 < 20000000000LL) p.pump(1);
          if (in_lookup()) fail(who + ": ESC did not end the lookup");
          times.push_back(ms(p.last_output_ns() - t0));
          continue;
        }
        if (act == Act::CtrlC) p.text("\x03");
        else kill(p.pid(), SIGTERM);
        p.wait_exit(20000);
        if (!p.exited()) fail(who + ": the program did not end");
        times.push_back(ms(qvb::now_ns() - t0));
      }
      took[act] = median(times);
    }
    const bool met = (h.loading || took[Act::Esc] <= 150) && took[Act::CtrlC] <= 100 && took[Act::Term] <= 100;
    all_met = all_met && met;
    o << "| " << h.label << " | " << (h.loading ? std::string("-") : fmt("%.1f", took[Act::Esc])) << " | "
      << fmt("%.1f", took[Act::CtrlC]) << " | " << fmt("%.1f", took[Act::Term])
      << " | within 100 ms (ESC 150) | " << (met ? "yes" : "**no**") << " |\n";
  }
  o << "\nMedians of " << c.runs << " runs, each on a fresh mount of the test file system (tests/e2e/slow_fs.cpp) "
       "over the sample lists, whose chosen call waits " << kHeldMs << " ms. ESC runs from the key to the bytes "
       "of the frame without the information and scan windows, and includes the 50 ms in which the terminal "
       "layer tells a lone ESC from the start of a key sequence; Ctrl-C and SIGTERM from the key or the signal "
       "to the program's end, as its parent sees it.\n\n";
  return o.str();
}

// ------------------------------------------------------------ figure 10

// quorvel.exe under wine against a plain Windows program under the same wine
// (win_read_floor.cpp: 64 KiB ReadFile calls counting line ends), both on
// the same pseudo-terminal and timed alike: from the key (or the fork) to
// the bytes that show the answer.
std::vector<std::string> wine_env() {
  std::vector<std::string> env = {"WINEDEBUG=-all"};
  if (const char* prefix = std::getenv("WINEPREFIX")) env.push_back(std::string("WINEPREFIX=") + prefix);
  return env;
}

PtyProgram wine_run(const Config& c, const std::string& exe, const std::string& dir,
                    const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  return PtyProgram(c.wine, dir, 80, 25, wine_env(), all);
}

void wait_raw(PtyProgram& p, const std::string& who) {
  const std::int64_t until = qvb::now_ns() + 60000000000LL;
  while (!p.terminal_raw() && qvb::now_ns() < until) p.pump(10);
  if (!p.terminal_raw()) fail(who + ": wine's console never took the keyboard");
}

// The menu of quorvel.exe under wine: its footer, and the keyboard taken.
void wine_menu(PtyProgram& p, const std::string& who) {
  if (!p.wait_text("ESC - EXIT!", 120000)) fail(who + ": the menu did not appear" + screen_dump(p));
  wait_raw(p, who);
}

// Types a search a key at a time, each once the menu's frame shows the
// search so far: the menu drops keys typed while it works.
void type_search(PtyProgram& p, std::string_view text, const std::string& who) {
  for (std::size_t n = 1; n <= text.size(); ++n) {
    p.text(text.substr(n - 1, 1));
    if (!p.wait_text("\u2550" + std::string(text.substr(0, n)) + "\u2550", 20000))
      fail(who + ": the search did not take " + std::string(text.substr(0, n)) + screen_dump(p));
  }
}

// Y to the viewer's title, `runs` times in one process, the information
// window of `tag` opened first (its name typed as a search).
std::vector<double> wine_lookups(const Config& c, const std::string& dir, const std::string& tag) {
  const std::string who = "quorvel.exe (lookup in " + dir + ")";
  PtyProgram p = wine_run(c, c.wine_prog, dir);
  wine_menu(p, who);
  std::vector<double> times;
  for (int i = 0; i < c.runs; ++i) {
    if (i == 0) type_search(p, tag, who);
    p.key(Key::Enter);
    if (!p.wait_text("Would you like", 20000)) fail(who + ": no information window" + screen_dump(p));
    const std::int64_t t0 = qvb::now_ns();
    p.text("y");
    std::int64_t t1 = 0;
    if (!p.wait_text("EList Information", 300000, &t1)) fail(who + ": the viewer did not open" + screen_dump(p));
    times.push_back(ms(t1 - t0));
    p.key(Key::Esc);
    const std::int64_t until = qvb::now_ns() + 20000000000LL;
    while (p.screen_has("EList Information") && qvb::now_ns() < until) p.pump(10);
  }
  p.key(Key::Esc);
  p.key(Key::Esc);
  p.wait_exit(20000);
  return times;
}

// The floor reading the same file once per key, `runs` times in one process.
std::vector<double> floor_reads(const Config& c, const std::string& dir, const std::string& file) {
  PtyProgram p = wine_run(c, c.wine_floor, dir, {file, "keys"});
  if (!p.wait_text("Press a key", 120000)) fail("the Windows floor program did not start" + screen_dump(p));
  wait_raw(p, "the Windows floor program");
  std::vector<double> times;
  for (int i = 1; i <= c.runs; ++i) {
    const std::int64_t t0 = qvb::now_ns();
    p.text(" ");
    std::int64_t t1 = 0;
    if (!p.wait_text(fmt("(run %02.0f)", i), 300000, &t1)) fail("the Windows floor program did not read" + screen_dump(p));
    times.push_back(ms(t1 - t0));
  }
  p.text("q");
  p.wait_exit(20000);
  return times;
}

// ESC while a call of a share is held: quorvel.exe started in a share of
// the test file system (support/wine_share.h). From the key to the frame
// without the lookup's windows.
std::string wine_share_answers(const Config& c, bool& all_met) {
  std::ostringstream o;
  o << "ESC while the share holds a call of the lookup, under the same wine:\n\n";
  if (c.slow_fs.empty() || c.wine_run_in.empty()) {
    o << "Not measured: built without libfuse3 (Debian: libfuse3-dev, fuse3), or no qv_run_in.exe.\n\n";
    return o.str();
  }
  constexpr int kHeldMs = 3000;
  struct Held {
    const char* label;
    const char* what;
    bool goal;  // false: wine's own limit, measured and said, not counted
  };
  const Held helds[] = {{"The lookup's directory search", "readdir", true},
                        {"A read of the EList", "read", true},
                        {"The open of the EList", "open", false}};
  o << "| Call held | ESC (ms) | goal | met |\n|---|---:|---|---|\n";
  for (const Held& h : helds) {
    std::vector<double> times;
    for (int i = 0; i < c.runs; ++i) {
      const std::string who = std::string("quorvel.exe (") + h.label + " held on a share)";
      qv::test::WineShare share(c.wine, c.slow_fs, c.examples, kHeldMs, h.what);
      if (!share.why_not().empty()) {
        o << "Not measured: " << share.why_not() << ".\n\n";
        return o.str();
      }
      qv::test::SlowMount& m = share.mount();
      PtyProgram p(c.wine, c.data, 80, 25, wine_env(), share.command(c.wine_run_in, c.wine_prog));
      wine_menu(p, who);
      p.key(Key::Enter);
      if (!p.wait_text("Would you like", 20000)) fail(who + ": no information window" + screen_dump(p));
      // Wine's and the start's own calls of the kind are over by now: the
      // lookup's come after Y.
      m.pass_over(h.what, 60000);
      p.text("y");
      if (!m.wait_for_slow(h.what, 60000)) fail(who + ": the call was not held");
      // A read is taken once the scan window shows it, and while the share holds one.
      if (std::string(h.what) == "read") {
        if (!p.wait_text("Scanning EList", 60000)) fail(who + ": no scan window" + screen_dump(p));
        const std::int64_t until = qvb::now_ns() + 60000000000LL;
        while (!m.held_now("read") && qvb::now_ns() < until) p.pump(1);
      }
      if (!m.held_now(h.what)) fail(who + ": the call was over before ESC");
      const std::int64_t t0 = qvb::now_ns();
      p.key(Key::Esc);
      auto in_lookup = [&] { return p.screen_has("Would you like") || p.screen_has("Scanning EList"); };
      while (in_lookup() && qvb::now_ns() - t0 < 20000000000LL) p.pump(1);
      if (in_lookup()) fail(who + ": ESC did not end the lookup");
      times.push_back(ms(p.last_output_ns() - t0));
      // Out of the menu; the share comes back, and the program can end.
      p.key(Key::Esc);
      share.end();
      p.wait_exit(60000);
      if (!p.exited()) fail(who + ": the program did not end");
    }
    const double took = median(times);
    std::cerr << "qv_bench: share, " << h.label << " held: ESC " << took << " ms\n";
    const bool met = took <= 150;
    if (h.goal) all_met = all_met && met;
    o << "| " << h.label << " | " << fmt("%.1f", took) << " | " << (h.goal ? "within 150 ms" : "none (wine's server opens)")
      << " | " << (h.goal ? (met ? "yes" : "**no**") : "-") << " |\n";
  }
  o << "\nMedians of " << c.runs << " runs, each on a fresh mount of the test file system whose chosen call of the "
       "EList or its directory waits " << kHeldMs << " ms, from ESC to the bytes of the frame without the information "
       "and scan windows. The share's search, open and reads are made on the reader's thread. Under wine every "
       "open is made by wine's server, so an open the share holds holds every call into that server, the "
       "console's among them, until it returns: that row is wine's, not a goal. Opening a file, wine also reads "
       "its first bytes, twice, so the scan window shows after two held reads.\n\n";
  return o.str();
}

std::string figure10(const Config& c, bool& all_met) {
  std::ostringstream o;
  o << "### 10. Windows: quorvel.exe under wine against a plain ReadFile loop\n\n";
  if (c.wine.empty() || c.wine_prog.empty() || c.wine_floor.empty()) {
    o << "Not measured: no wine or no mingw-w64 here (Debian: wine, wine64, g++-mingw-w64-x86-64-posix).\n\n";
    return o.str();
  }
  o << "| Change | quorvel.exe (ms) | floor (ms) | ratio | goal | met |\n|---|---:|---:|---:|---|---|\n";
  auto row = [&](const std::string& what, double q, double f, double goal) {
    const bool met = q <= goal * f;
    all_met = all_met && met;
    o << "| " << what << " | " << fmt("%.1f", q) << " | " << fmt("%.1f", f) << " | " << fmt("%.2f", q / f)
      << " | within " << fmt("%.1f", goal) << " times | " << (met ? "yes" : "**no**") << " |\n";
  };
  // Lookups: Y to the viewer, against a key to the floor's count.
  struct Lookup {
    const char* label;
    std::string dir;
    const char* file;
    const char* tag;
  };
  const Lookup lookups[] = {{"Y to the viewer, entry near the end of a 100 MB EList", c.data + "/elist100", "ELIST100.TXT", kTarget},
                            {"Y to the viewer, EList with a 3 GiB line", c.data + "/long3g/scan", "ELIST001.TXT",
                             "LONGTAG"}};
  for (const Lookup& l : lookups) {
    warm_file(l.dir + "/" + l.file);
    const double f = median(floor_reads(c, l.dir, l.file));
    const double q = median(wine_lookups(c, l.dir, l.tag));
    std::cerr << "qv_bench: " << l.label << ": " << q << " ms, floor " << f << " ms\n";
    row(l.label, q, f, 1.5);
  }
  // The load: the fork to the menu, against the fork to the floor's count;
  // both include wine's start.
  {
    const std::string dir = c.data + "/long3g/load";
    warm_file(dir + "/FIDONET.NA");
    std::vector<double> qs;
    std::vector<double> fs;
    for (int i = 0; i < c.runs; ++i) {
      {
        PtyProgram p = wine_run(c, c.wine_floor, dir, {"FIDONET.NA"});
        std::int64_t t = 0;
        if (!p.wait_text("Lines:", 300000, &t)) fail("the Windows floor program did not read FIDONET.NA" + screen_dump(p));
        fs.push_back(ms(t - p.spawn_ns()));
        p.wait_exit(20000);
      }
      PtyProgram p = wine_run(c, c.wine_prog, dir);
      std::int64_t t = 0;
      std::int64_t footer = 0;
      if (!p.wait_text("BBB", 300000, &t) || !p.wait_text("ESC - EXIT!", 20000, &footer))
        fail("quorvel.exe (3 GiB FIDONET.NA): no menu" + screen_dump(p));
      qs.push_back(ms(std::max(t, footer) - p.spawn_ns()));
      p.key(Key::Esc);
      p.wait_exit(20000);
    }
    std::cerr << "qv_bench: load: " << median(qs) << " ms, floor " << median(fs) << " ms\n";
    row("Start to the menu, FIDONET.NA with a 3 GiB line (wine's start included)", median(qs), median(fs), 1.5);
  }
  o << "\n";
  o << "Medians of " << c.runs << " runs. The lookups run " << c.runs
    << " times in one process each (the floor reads the file once per key typed), after one run of the floor "
       "warmed the page cache; the loads start a process each. Times run from the key (or the fork) to the bytes "
       "that show the answer, as wine's console writes them to the pseudo-terminal.\n\n";
  o << wine_share_answers(c, all_met);
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--prog") c.prog = v;
    else if (a == "--ref") c.ref = v;
    else if (a == "--empty") c.empty = v;
    else if (a == "--floor") c.floor = v;
    else if (a == "--key-floor") c.key_floor = v;
    else if (a == "--examples") c.examples = v;
    else if (a == "--data") c.data = v;
    else if (a == "--out") c.out = v;
    else if (a == "--locales") c.locales = v;
    else if (a == "--slow-fs") c.slow_fs = v;
    else if (a == "--wine") c.wine = v;
    else if (a == "--wine-prog") c.wine_prog = v;
    else if (a == "--wine-floor") c.wine_floor = v;
    else if (a == "--wine-run-in") c.wine_run_in = v;
    else if (a == "--runs") c.runs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--idle-seconds") c.idle_s = std::max(1, std::atoi(v.c_str()));
    else if (a == "--only") {
      std::stringstream ss(v);
      std::string part;
      while (std::getline(ss, part, ',')) c.only.insert(std::atoi(part.c_str()));
    } else {
      fail("unknown option " + a);
    }
  }
  for (std::string* path : {&c.prog, &c.ref, &c.empty, &c.floor, &c.key_floor, &c.examples, &c.data, &c.locales, &c.slow_fs, &c.wine,
                            &c.wine_prog, &c.wine_floor, &c.wine_run_in}) {
    if (path->empty()) continue;
    char* real = realpath(path->c_str(), nullptr);
    if (real == nullptr) fail("no such file: " + *path);
    *path = real;
    std::free(real);
  }
  if (c.prog.empty() || c.ref.empty() || c.empty.empty() || c.floor.empty() || c.key_floor.empty() ||
      c.examples.empty() || c.data.empty())
    fail("usage: qv_bench --prog Q --ref R --empty E --floor F --key-floor K --examples DIR --data DIR [--out FILE] [--runs N] "
         "[--idle-seconds S] [--only 1,2,...] [--locales DIR] [--slow-fs PATH] [--wine WINE --wine-prog EXE "
         "--wine-floor EXE [--wine-run-in EXE]]");

  bool all_met = true;
  std::map<int, std::string> parts;
  auto progress = [](int fig) { std::cerr << "qv_bench: figure " << fig << "...\n"; };
  if (c.want(1)) {
    progress(1);
    parts[1] = figure1(c, all_met);
  }
  if (c.want(2)) {
    progress(2);
    parts[2] = figure2(c, all_met);
  }
  if (c.want(3) || c.want(5)) {
    progress(3);
    const std::string both = figures35(c, all_met);
    const std::size_t cut = both.find("@@5@@");
    if (c.want(3)) parts[3] = both.substr(0, cut);
    if (c.want(5)) parts[5] = both.substr(cut + 5);
  }
  if (c.want(4)) {
    progress(4);
    parts[4] = figure4(c, all_met);
  }
  if (c.want(6)) {
    progress(6);
    parts[6] = figure6(c, all_met);
  }
  if (c.want(7)) {
    progress(7);
    parts[7] = figure7(c, all_met);
  }
  if (c.want(8)) {
    progress(8);
    parts[8] = figure8(c, all_met);
  }
  if (c.want(9)) {
    progress(9);
    parts[9] = figure9(c, all_met);
  }
  if (c.want(10)) {
    progress(10);
    parts[10] = figure10(c, all_met);
  }
  std::string text;
  for (const auto& [fig, s] : parts) text += s;
  text += std::string("Every goal above held in this run: ") + (all_met ? "yes" : "**no**") + ".\n";
  std::cout << text;
  if (!c.out.empty()) {
    std::ofstream f(c.out);
    f << text;
  }
  return 0;
}
