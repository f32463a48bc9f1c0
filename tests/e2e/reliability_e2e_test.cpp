// Faults end to end: signals, suspending, resize storms, the terminal going
// away and key floods, each sent in every screen of the browser (menu,
// information window, EList scan, notice, viewer, closing). Whatever happens
// the program ends with a documented status or goes on, never hangs, and
// hands the terminal back as it found it.
//
// Long because every fault meets every screen: the ways to reach each screen
// come first, then one section per fault (the "----" lines).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"
#include "support/platform.h"
#include "support/program_session.h"
#include "support/screen_snapshot.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

// Bounds for the waits: generous, as the sanitizer build is slow; a program
// that hangs or lags runs into them.
constexpr int kLoadMs = 10000;
constexpr int kStepMs = 5000;

enum class Screen { Menu, Info, Scan, Notice, Viewer, Closing };

const char* screen_name(Screen s) {
  switch (s) {
    case Screen::Menu: return "Menu";
    case Screen::Info: return "InformationWindow";
    case Screen::Scan: return "Scan";
    case Screen::Notice: return "Notice";
    case Screen::Viewer: return "Viewer";
    case Screen::Closing: return "Closing";
  }
  return "?";
}

// The text that shows each screen is up. It stays when Ctrl-C ends the
// program there, except in the one-row notice, whose line "^C" and its line
// end scroll away.
const char* screen_marker(Screen s) {
  switch (s) {
    case Screen::Menu: return "Available Echos";
    case Screen::Info: return "Would you like to view EList info";
    case Screen::Scan: return "<ESC> to abort";  // the spinner turns over the last dot of "Scanning EList..."
    case Screen::Notice: return "No EList info found!";
    case Screen::Viewer: return "EList Information";
    case Screen::Closing: return "Thanks for using";
  }
  return "";
}

// The sample lists in a scratch directory. For the scan the EList has 16
// million short lines before its entries, so a lookup scans for a while (a
// second in an optimised build) and a test can act meanwhile.
class ListDir {
 public:
  static constexpr int kFillerBlocks = 80;
  explicit ListDir(bool long_scan) {
    std::filesystem::copy_file(kExamples + "/FIDONET.NA", dir_.path() + "/FIDONET.NA");
    if (!long_scan) {
      std::filesystem::copy_file(kExamples + "/ELIST612.TXT", dir_.path() + "/ELIST612.TXT");
      return;
    }
    // Lines that begin with the looked-up tag (CHESS) but are too short to
    // be its header: the scan has to read each of them, so it runs for a
    // while before the entries.
    std::ofstream f(dir_.path() + "/ELIST612.TXT", std::ios::binary);
    const std::string filler = [] {
      std::string s;
      for (int i = 0; i < 100000; ++i) s += "CHESS x\n";
      return s;
    }();
    for (int i = 0; i < kFillerBlocks; ++i) f << filler;
    std::ifstream in(kExamples + "/ELIST612.TXT", std::ios::binary);
    f << in.rdbuf();
  }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

bool gone(PtySession& s, const char* text, int timeout_ms = kStepMs) {
  return s.wait_until([&] { return !s.find_text(text); }, timeout_ms);
}

// One key, then a pause until the program has answered it: keys typed while
// the menu draws are dropped on purpose.
void key(PtySession& s, const std::string& k) {
  s.send(k);
  EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
}

// Brings a fresh session to the screen (from the menu the program starts in).
// For Closing the program is on its way out when this returns.
::testing::AssertionResult open_screen(PtySession& s, Screen screen) {
  if (!s.wait_for_text("Available Echos", kLoadMs)) return ::testing::AssertionFailure() << "no menu\n" << s.screen_text();
  if (!s.wait_idle(kStepMs)) return ::testing::AssertionFailure() << "no key wait\n" << s.screen_text();
  switch (screen) {
    case Screen::Menu: return ::testing::AssertionSuccess();
    case Screen::Closing:
      // The program ends right after the closing screen: this catches the
      // end, while the terminal is being put back.
      s.send(kAltX);
      if (!s.wait_for_text(screen_marker(screen), kStepMs))
        return ::testing::AssertionFailure() << "no closing screen\n" << s.screen_text();
      return ::testing::AssertionSuccess();
    case Screen::Notice:
      // COOKING has no EList entry.
      key(s, "C");
      key(s, "O");
      break;
    default: break;  // CHESS, the first selection, has one
  }
  s.send("\r");
  if (!s.wait_for_text(screen_marker(Screen::Info), kStepMs))
    return ::testing::AssertionFailure() << "no information window\n" << s.screen_text();
  if (!s.wait_idle(kStepMs)) return ::testing::AssertionFailure() << "no key wait\n" << s.screen_text();
  if (screen == Screen::Info) return ::testing::AssertionSuccess();
  s.send("y");
  if (!s.wait_for_text(screen_marker(screen), kStepMs))
    return ::testing::AssertionFailure() << "no " << screen_name(screen) << "\n" << s.screen_text();
  if (screen != Screen::Scan && !s.wait_idle(kStepMs))
    return ::testing::AssertionFailure() << "no key wait\n" << s.screen_text();
  return ::testing::AssertionSuccess();
}

// ESC ended the scan: it had not reached the entry (the viewer never showed),
// so everything before it was done while the scan ran.
void expect_scan_aborted(const PtySession& s) {
  EXPECT_EQ(s.raw_output().find("EList Information"), std::string::npos) << "the scan ended before ESC";
}

// Walks back from the screen to the menu and leaves with ESC; the exit status.
int leave(PtySession& s, Screen screen) {
  switch (screen) {
    case Screen::Closing: return s.wait_exit();
    case Screen::Viewer:
    case Screen::Scan: s.send("\x1b"); break;
    case Screen::Notice: s.send(" "); break;
    case Screen::Info: s.send("n"); break;
    case Screen::Menu: break;
  }
  if (screen != Screen::Menu) {
    EXPECT_TRUE(gone(s, screen_marker(screen))) << screen_name(screen) << "\n" << s.screen_text();
    if (screen == Screen::Scan) expect_scan_aborted(s);
    EXPECT_TRUE(gone(s, screen_marker(Screen::Info))) << s.screen_text();
    EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  }
  s.send("\x1b");
  return s.wait_exit();
}

// A signal that may come after the program has gone (the closing screen).
void signal_if_alive(PtySession& s, int sig) {
  try {
    s.signal(sig);
  } catch (const HarnessError&) {
    // It had ended: nothing to send it to.
  }
}

// The scan's spinner turns in the scan window's interior column 17.
constexpr Position kSpinner{16, 32};

// ---------------------------------------------------------------- signals that end the program

struct EndingSignal {
  const char* name;
  int sig;          // sent with kill(2); 0: Ctrl-C typed
  int status;       // the exit status it must give
};

const EndingSignal kEndingSignals[] = {
    {"Sigint", SIGINT, 255},        {"CtrlC", 0, 255},           {"Sigterm", SIGTERM, -SIGTERM},
    {"Sighup", SIGHUP, -SIGHUP},    {"Sigquit", SIGQUIT, -SIGQUIT},
};

const Screen kAllScreens[] = {Screen::Menu,   Screen::Info,   Screen::Scan,
                              Screen::Notice, Screen::Viewer, Screen::Closing};
const Screen kWaitingScreens[] = {Screen::Menu, Screen::Info, Screen::Scan, Screen::Notice, Screen::Viewer};

class SignalIn : public ::testing::TestWithParam<std::tuple<Screen, EndingSignal>> {};

TEST_P(SignalIn, EndsWithItsStatusAndRestoresTheTerminal) {
  const auto [screen, es] = GetParam();
  ListDir dir(screen == Screen::Scan);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, screen));
  if (es.sig == 0) {
    try {
      s.send("\x03");
    } catch (const HarnessError&) {
    }
  } else {
    signal_if_alive(s, es.sig);
  }
  const int status = s.wait_exit();
  if (screen == Screen::Closing) {
    // The signal may come before, during or after the end.
    EXPECT_TRUE(status == 0 || status == es.status || status == -(es.sig == 0 ? SIGINT : es.sig))
        << describe_status(status);
    EXPECT_NE(s.find_text("Thanks for using"), std::nullopt) << s.screen_text();
  } else {
    EXPECT_EQ(status, es.status) << describe_status(status);
    // It ended in the screen it was sent in.
    if (screen == Screen::Notice) {
      EXPECT_TRUE(s.cell(20, 10).text == "╔" && s.cell(22, 59).text == "╝") << s.screen_text();
    } else {
      EXPECT_NE(s.find_text(screen_marker(screen)), std::nullopt) << s.screen_text();
    }
    if (es.status == 255 && screen != Screen::Notice && screen != Screen::Scan) {
      // (In the one-row windows "^C" and its line end scroll away.)
      EXPECT_NE(s.find_text("^C"), std::nullopt) << s.screen_text();
    }
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, SignalIn,
                         ::testing::Combine(::testing::ValuesIn(kAllScreens), ::testing::ValuesIn(kEndingSignals)),
                         [](const auto& p) {
                           return std::string(screen_name(std::get<0>(p.param))) + "_" + std::get<1>(p.param).name;
                         });

// ---------------------------------------------------------------- every signal

struct AnySignal {
  std::string name;
  int sig;
  bool ends;  // its default action ends the process (else: ignored)
};

// Every signal but SIGKILL and SIGSTOP (which cannot be caught) and the stops
// (SIGTSTP, SIGTTIN, SIGTTOU), with what its default does.
std::vector<AnySignal> all_signals() {
  std::vector<AnySignal> v = {
      {"Sighup", SIGHUP, true},       {"Sigquit", SIGQUIT, true},   {"Sigill", SIGILL, true},
      {"Sigtrap", SIGTRAP, true},     {"Sigabrt", SIGABRT, true},   {"Sigbus", SIGBUS, true},
      {"Sigfpe", SIGFPE, true},       {"Sigusr1", SIGUSR1, true},   {"Sigsegv", SIGSEGV, true},
      {"Sigusr2", SIGUSR2, true},     {"Sigpipe", SIGPIPE, true},   {"Sigalrm", SIGALRM, true},
      {"Sigterm", SIGTERM, true},     {"Sigxcpu", SIGXCPU, true},   {"Sigxfsz", SIGXFSZ, true},
      {"Sigvtalrm", SIGVTALRM, true}, {"Sigprof", SIGPROF, true},   {"Sigsys", SIGSYS, true},
      {"Sigchld", SIGCHLD, false},    {"Sigurg", SIGURG, false},    {"Sigwinch", SIGWINCH, false},
      {"Sigcont", SIGCONT, false},
#if defined(SIGSTKFLT)
      {"Sigstkflt", SIGSTKFLT, true},
#endif
#if defined(SIGPWR)
      {"Sigpwr", SIGPWR, true},
#endif
#if defined(SIGIO) && (defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
                        defined(__OpenBSD__) || defined(__DragonFly__))
      {"Sigio", SIGIO, false},  // ignored by default there
#elif defined(SIGIO)
      {"Sigio", SIGIO, true},
#endif
  };
#if defined(SIGRTMIN)
  v.push_back({"Sigrtmin", SIGRTMIN, true});
  v.push_back({"Sigrtmin5", SIGRTMIN + 5, true});
  v.push_back({"Sigrtmax", SIGRTMAX, true});
#endif
  return v;
}

class EverySignal : public ::testing::TestWithParam<AnySignal> {};

// A signal whose default ends the process puts the terminal back first and
// ends it by the same signal; one whose default is to be ignored is ignored.
TEST_P(EverySignal, EndsByItAfterRestoringOrIsIgnored) {
  const AnySignal& as = GetParam();
#if defined(SIGRTMAX)
  if (as.sig == SIGRTMAX && qv::test::emulator() != nullptr)
    GTEST_SKIP() << qv::test::emulator() << " cannot send signal " << SIGRTMAX
                 << " (SIGRTMAX): no host signal is left to carry it, and kill fails with EINVAL";
#endif
  ListDir dir(false);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, Screen::Menu));
  ASSERT_EQ(s.dec_mode(7), false);
  s.signal(as.sig);
  if (as.ends) {
    const int status = s.wait_exit();
    EXPECT_EQ(status, -as.sig) << describe_status(status);
    EXPECT_NE(s.find_text(screen_marker(Screen::Menu)), std::nullopt) << s.screen_text();
  } else {
    // It goes on: ESC still leaves the menu.
    EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    EXPECT_FALSE(s.exited());
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), 0);
  }
  expect_terminal_restored(s);
  EXPECT_EQ(s.dec_mode(7), true) << "autowrap left off";
}

INSTANTIATE_TEST_SUITE_P(All, EverySignal, ::testing::ValuesIn(all_signals()),
                         [](const auto& p) { return p.param.name; });

// A signal that was ignored when the program started (nohup, a background
// job) stays ignored. Here it is ignored by the shell the program runs from.
TEST(EverySignal, IgnoredAtTheStartStaysIgnored) {
  ListDir dir(false);
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "trap '' USR1 HUP; exec \"$0\"", kProgram};
  o.cwd = dir.path();
  PtySession s(o);
  ASSERT_TRUE(open_screen(s, Screen::Menu));
  s.signal(SIGUSR1);
  s.signal(SIGHUP);
  EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  EXPECT_FALSE(s.exited());
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), 0);
  expect_terminal_restored(s);
}

// A processor time limit during long work: SIGXCPU at the soft limit ends the
// program, the terminal put back first.
TEST(ResourceLimits, CpuLimitDuringAScanRestoresTheTerminal) {
  ListDir dir(true);
  SpawnOptions o = program_in(dir.path());
  o.limits = {{RLIMIT_CPU, 1}};
  PtySession s(o);
  ASSERT_TRUE(open_screen(s, Screen::Scan));
  // Scans until the second of processor time is spent.
  for (int i = 0; i < 20 && !s.exited(); ++i) {
    s.wait_until([&] { return s.exited() || !s.find_text(screen_marker(Screen::Scan)); }, kLoadMs);
    if (s.exited()) break;
    // ESC closes the viewer and the information window with it: ENTER opens
    // that again for the next scan.
    if (s.find_text(screen_marker(Screen::Viewer))) s.send("\x1b");
    s.wait_until([&] { return s.exited() || !s.find_text(screen_marker(Screen::Viewer)); }, kStepMs);
    if (s.exited()) break;
    if (!s.wait_idle(kStepMs)) break;
    s.send("\r");
    s.wait_until([&] { return s.exited() || s.find_text(screen_marker(Screen::Info)); }, kStepMs);
    if (s.exited()) break;
    if (!s.wait_idle(kStepMs)) break;
    s.send("y");
    s.wait_until([&] { return s.exited() || s.find_text(screen_marker(Screen::Scan)); }, kStepMs);
  }
  const int status = s.wait_exit(kLoadMs);
  EXPECT_EQ(status, -SIGXCPU) << describe_status(status);
  expect_terminal_restored(s);
  EXPECT_EQ(s.dec_mode(7), true);
}

// The most address space the program has had (VmPeak), in bytes, 0 when unknown.
std::size_t peak_address_space(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  return 0;
}

// Under a tight address-space limit the program either starts, or ends with
// run-time error 8 reported like the others, or cannot even be loaded (the
// loader's status 127): it never aborts. The limits step through the range
// below what the program needs to reach the menu, where start-up runs out of
// memory at one point or another; that need depends on how the program was
// linked, so it is measured first.
TEST(ResourceLimits, OutOfMemoryIsRuntimeError8) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#endif
#endif
  if (qv::test::emulator() != nullptr)
    GTEST_SKIP() << qv::test::emulator() << " ignores a program's address-space limit (RLIMIT_AS): "
                    "the program never runs out of memory under it";
  if (!qv::test::has_proc()) GTEST_SKIP() << "measures the program's address space in /proc/PID/status";
  ListDir dir(false);
  std::size_t need = 0;
  {
    PtySession s(program_in(dir.path()));
    ASSERT_TRUE(s.wait_until([&] { return s.find_text(screen_marker(Screen::Menu)).has_value(); }, kLoadMs))
        << s.screen_text();
    need = peak_address_space(s.pid());
    s.send(kAltX);
    s.wait_exit(kLoadMs);
  }
  ASSERT_GT(need, 1'500'000u);
  int errors = 0;
  int started = 0;
  for (rlim_t limit = need - 1'000'000; limit <= need + 100'000; limit += 24'000) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
    SpawnOptions o = program_in(dir.path());
    o.limits = {{RLIMIT_AS, limit}};
    o.err = Stream::Capture;
    PtySession s(o);
    s.wait_until([&] { return s.exited() || s.find_text(screen_marker(Screen::Menu)); }, kLoadMs);
    if (!s.exited()) {
      ++started;
      s.send(kAltX);
    }
    const int status = s.wait_exit(kLoadMs);
    EXPECT_EQ(s.raw_output().find("terminate called"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.captured_stderr().find("terminate called"), std::string::npos) << s.captured_stderr();
    if (status == 127) continue;  // the loader could not map the program
    EXPECT_TRUE(status == 0 || status == 8) << describe_status(status);
    if (status == 8) {
      ++errors;
      EXPECT_TRUE(s.find_text("Runtime error 8") || s.captured_stderr() == "Runtime error 8\n")
          << s.screen_text() << s.captured_stderr();
    }
    expect_terminal_restored(s);
  }
  EXPECT_GT(errors, 0) << "no limit ran out of memory";
  EXPECT_GT(started, 0) << "no limit was enough";
}

// ---------------------------------------------------------------- suspend and continue

enum class Stop { Signal, CtrlZ };

class SuspendIn : public ::testing::TestWithParam<std::tuple<Screen, Stop>> {};

TEST_P(SuspendIn, TerminalIsTheShellsWhileStoppedAndTheScreenComesBackWhole) {
  const auto [screen, how] = GetParam();
  ListDir dir(screen == Screen::Scan);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, screen));
  if (screen == Screen::Closing) {
    // Stopped while it ends, or too late to be: either way it ends in order.
    if (how == Stop::Signal) {
      signal_if_alive(s, SIGTSTP);
    } else {
      s.send("\x1a");
    }
    if (s.wait_stopped(300)) s.signal(SIGCONT);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
    expect_terminal_restored(s);
    return;
  }
  const Snapshot before = snapshot(s);
  const Position skip = screen == Screen::Scan ? kSpinner : Position{0, 0};

  if (how == Stop::Signal) {
    s.signal(SIGTSTP);
  } else {
    s.send("\x1a");  // the terminal's suspend character, which the program acts on itself
  }
  ASSERT_TRUE(s.wait_stopped()) << "the program did not stop";
  EXPECT_EQ(s.stop_signal(), SIGTSTP);
  // While it is stopped the terminal is the shell's.
  EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(s.pen().is_default());

  s.feed_local("\x1b[0m\x1b[H\x1b[2J[1]+  Stopped                 quorvel\r\n$ ls\r\nFIDONET.NA  ELIST612.TXT\r\n$ fg\r\n");
  ASSERT_NE(differences(s, before, skip), "");
  s.signal(SIGCONT);
  EXPECT_TRUE(s.wait_until([&] { return differences(s, before, skip).empty(); }, kStepMs))
      << differences(s, before, skip) << s.screen_text();

  // And it goes on as before.
  EXPECT_EQ(leave(s, screen), 0);
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, SuspendIn,
                         ::testing::Combine(::testing::ValuesIn(kAllScreens), ::testing::Values(Stop::Signal, Stop::CtrlZ)),
                         [](const auto& p) {
                           return std::string(screen_name(std::get<0>(p.param))) +
                                  (std::get<1>(p.param) == Stop::Signal ? "_Sigtstp" : "_CtrlZ");
                         });

// ---------------------------------------------------------------- resize storms

class ResizeStormIn : public ::testing::TestWithParam<Screen> {};

TEST_P(ResizeStormIn, ScreenIsRightAfterwards) {
  const Screen screen = GetParam();
  ListDir dir(screen == Screen::Scan);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, screen));
  if (screen == Screen::Closing) {
    // The program is ending: a burst of SIGWINCH must not get in its way.
    for (int i = 0; i < 200; ++i) signal_if_alive(s, SIGWINCH);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
    EXPECT_EQ(s.cursor(), (Position{20, 1}));
    expect_terminal_restored(s);
    return;
  }
  const Snapshot before = snapshot(s);
  const Position skip = screen == Screen::Scan ? kSpinner : Position{0, 0};

  // Sizes larger and smaller (the small ones get the size notice), and
  // signals without a change of size, faster than the program can paint.
  const std::pair<int, int> sizes[] = {{100, 30}, {60, 20}, {80, 24}, {132, 43}, {79, 25}, {80, 25}, {40, 10}, {81, 26}};
  for (int i = 0; i < 300; ++i) {
    const auto [c, r] = sizes[i % std::size(sizes)];
    s.resize(c, r);
    if (i % 3 == 0) s.signal(SIGWINCH);
    if (i % 10 == 0) s.pump(0);
  }
  s.resize(80, 25);
  EXPECT_TRUE(s.wait_until([&] { return differences(s, before, skip).empty(); }, kStepMs))
      << differences(s, before, skip) << s.screen_text();
  EXPECT_EQ(leave(s, screen), 0);
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, ResizeStormIn, ::testing::ValuesIn(kAllScreens),
                         [](const auto& p) { return std::string(screen_name(p.param)); });

// The terminal shrinks (and loses what it showed) and is back at its old
// size before the program looks: the size it reads is the one it knew, and
// still the screen must be painted again.
TEST(ResizeStorm, ShrinkAndBackBeforeTheProgramLooks) {
  ListDir dir(false);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, Screen::Info));
  const Snapshot before = snapshot(s);
  for (int i = 0; i < 5; ++i) {
    s.resize(40, 10);
    s.resize(80, 25);
    EXPECT_TRUE(s.wait_until([&] { return differences(s, before).empty(); }, kStepMs))
        << "round " << i << "\n" << differences(s, before) << s.screen_text();
  }
  EXPECT_EQ(leave(s, Screen::Info), 0);
  expect_terminal_restored(s);
}

// ---------------------------------------------------------------- the terminal goes away

// Processor time (user and system) the process has used, in clock ticks, or
// -1 when it is gone.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(f, all)) return -1;
  // Fields after the command name (in parentheses, which may hold blanks).
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class HangUpIn : public ::testing::TestWithParam<Screen> {};

TEST_P(HangUpIn, EndsAtOnceWithADeviceErrorAndDoesNotSpin) {
  const Screen screen = GetParam();
  ListDir dir(screen == Screen::Scan);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, screen));
  s.hang_up();
  // Soon, however loaded the machine: a program that spins or hangs never ends.
  if (!s.wait_until([&] { return s.exited(); }, kStepMs)) {
    const long t0 = cpu_ticks(s.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long t1 = cpu_ticks(s.pid());
    ADD_FAILURE() << "still running after the hang-up; processor time over the next 0.5 s: " << (t1 - t0)
                  << " ticks of " << sysconf(_SC_CLK_TCK) << " a second";
  }
  const int status = s.wait_exit();
  if (screen == Screen::Closing) {
    EXPECT_TRUE(status == 0 || status == 160 || status == 161 || status == -SIGHUP) << describe_status(status);
  } else {
    EXPECT_TRUE(status == 160 || status == 161 || status == -SIGHUP) << describe_status(status);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, HangUpIn, ::testing::ValuesIn(kAllScreens),
                         [](const auto& p) { return std::string(screen_name(p.param)); });

// The terminal goes while the program is blocked writing to it (nobody reads
// the screen's bytes, a resize storm asks for repaints).
TEST(HangUp, WhileTheOutputIsBackedUp) {
  ListDir dir(false);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, Screen::Menu));
  for (int i = 0; i < 400; ++i) {
    s.resize(i % 2 == 0 ? 100 : 80, i % 2 == 0 ? 30 : 25);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  s.hang_up();
  EXPECT_TRUE(s.wait_until([&] { return s.exited(); }, kStepMs)) << "still running after the hang-up";
  const int status = s.wait_exit();
  EXPECT_TRUE(status == 160 || status == 161 || status == -SIGHUP) << describe_status(status);
}

// ---------------------------------------------------------------- key floods

long rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

enum class Flood { Paste, HeldArrows };

// What the flood holds in each screen: keys that keep the program in it
// (no ESC, no answer to the information window's question).
std::string flood_bytes(Flood f, Screen screen) {
  std::string out;
  if (f == Flood::Paste) {
    const std::string letters = "abcdefghijklmopqrstuvwxzABCDEFGHIJKLMOPQRSTUVWXZ0123456789";
    while (out.size() < 10000) out += letters;
    out.resize(10000);
  } else {
    for (int i = 0; i < 10000; ++i) out += (screen == Screen::Viewer && i % 2) ? kUp : kDown;
  }
  return out;
}

// The selection is on the first tag: the menu has taken Home.
bool menu_at_home(const PtySession& s) { return s.row_trimmed(4).find("ADA_LANG") != std::string::npos && s.cell(4, 6).pc_attr() == 0x1F; }

class KeyFloodIn : public ::testing::TestWithParam<std::tuple<Screen, Flood>> {};

TEST_P(KeyFloodIn, NoLagAfterwardsAndMemoryStaysFlat) {
  if (!qv::test::has_proc()) GTEST_SKIP() << "measures the program's memory in /proc/PID/status";
  const auto [screen, flood] = GetParam();
  ListDir dir(screen == Screen::Scan);
  SpawnOptions o = program_in(dir.path());
  // Freed memory goes back at once, so the resident size tells what is held.
  o.set_env("ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  // A burst the terminal cannot take at once goes in pieces, and a piece can
  // end inside an arrow's sequence: the rest must not come after the pause
  // that makes its ESC a key of its own, however loaded the machine. (The
  // scan must still take the ESC that follows the flood before it ends.)
  if (flood == Flood::HeldArrows && screen != Screen::Scan) o.set_env("ESCDELAY", "1000");
  PtySession s(o);
  ASSERT_TRUE(open_screen(s, screen));
  const long rss_before = rss_kb(s.pid());
  const std::string bytes = flood_bytes(flood, screen);
  if (flood == Flood::Paste) {
    s.send(bytes);  // one write: a paste
  } else {
    // A key held down: repeats coming in quick bursts.
    for (std::size_t at = 0; at < bytes.size(); at += 300) {
      s.send(std::string_view(bytes).substr(at, 300));
      s.pump(1);
    }
  }
  // The flood is over: the program is soon quiet (the scan's spinner turns
  // on, so there the next key tells)...
  if (screen != Screen::Scan) {
    EXPECT_TRUE(s.wait_idle(kStepMs)) << "still busy with the flood";
  }
  // ...and the next key acts at once.
  switch (screen) {
    case Screen::Menu:
    case Screen::Notice:  // the first key closed the notice; the menu took the rest
      if (screen == Screen::Notice) {
        EXPECT_EQ(s.find_text(screen_marker(screen)), std::nullopt);
      }
      s.send(kHome);
      EXPECT_TRUE(s.wait_until([&] { return menu_at_home(s); }, kStepMs)) << s.screen_text();
      break;
    case Screen::Info:
      s.send("n");
      EXPECT_TRUE(gone(s, screen_marker(screen))) << s.screen_text();
      break;
    case Screen::Scan:
    case Screen::Viewer:
      s.send("\x1b");
      EXPECT_TRUE(gone(s, screen_marker(screen))) << s.screen_text();
      if (screen == Screen::Scan) expect_scan_aborted(s);
      break;
    case Screen::Closing: break;
  }
  EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  const long rss_after = rss_kb(s.pid());
  ASSERT_GT(rss_before, 0);
  // Under a user-mode emulator the process is the emulator: its resident
  // memory also holds the code it translates as new paths first run and what
  // it keeps for each thread a file reader starts (it has no preadv2), a few
  // megabytes that a flood's keys do not make grow.
  const long bound_kb = qv::test::emulator() != nullptr ? 4096 : 512;
  EXPECT_LT(rss_after - rss_before, bound_kb) << "VmRSS " << rss_before << " kB before the flood, " << rss_after
                                               << " kB after";
  // Every screen but the menu has closed: the menu is back.
  if (screen != Screen::Menu) {
    EXPECT_TRUE(gone(s, screen_marker(Screen::Info)));
    EXPECT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  }
  EXPECT_EQ(leave(s, Screen::Menu), 0);
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, KeyFloodIn,
                         ::testing::Combine(::testing::ValuesIn(kWaitingScreens),
                                            ::testing::Values(Flood::Paste, Flood::HeldArrows)),
                         [](const auto& p) {
                           return std::string(screen_name(std::get<0>(p.param))) +
                                  (std::get<1>(p.param) == Flood::Paste ? "_Paste" : "_HeldArrows");
                         });

// Keys that arrive while the program ends are dropped with the rest: none
// spills into the shell.
TEST(KeyFlood, TypedWhileClosingDoNotSpillIntoTheShell) {
  ListDir dir(false);
  PtySession s(program_in(dir.path()));
  ASSERT_TRUE(open_screen(s, Screen::Menu));
  s.send(std::string(kAltX) + flood_bytes(Flood::Paste, Screen::Closing).substr(0, 2000));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
  expect_terminal_restored(s);
}

}  // namespace
}  // namespace qv::e2e
