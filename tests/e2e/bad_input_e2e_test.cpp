// Bad input end to end: FIDONET.NA and the EList file as whatever a user may
// have on disk (binary data, odd line ends, huge lines, links, devices,
// FIFOs, files that change or fail under the program), and EList entries
// that break the format's rules. Each run goes as far as the program lets
// it: menu, information window, lookup, then ESC. The program shows a clear
// message or goes on, never hangs or crashes, sends the terminal only its
// own sequences and glyphs, leaves the files as they were and hands the
// terminal back as it found it. (Every byte value, and the files left
// untouched, are tried in file_safety_e2e_test.cpp.)
//
// The file is long because it is a table of cases, a few lines each, run by
// one session (run_case); read it by its sections.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bad_files.h"
#include "pty_harness.h"
#include "support/program_session.h"
#include "support/temp_dir.h"
#include "support/terminal_output.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Where a run stops early, if it does.
enum class StopAt { Never, Start, Enter, Lookup };
enum class Lookup { Viewer, Notice, Either };

struct Case {
  const char* name;
  Make fidonet = example_file("FIDONET.NA");
  Make elist = example_file("ELIST612.TXT");
  // Changes made after the menu is shown, and after the information window is.
  std::function<void(const std::string& dir)> after_menu{};
  std::function<void(const std::string& dir)> after_info{};

  StopAt stop = StopAt::Never;
  int status = 0;                // the exit status
  std::string message{};         // a text the last screen shows (for a stop)
  std::optional<std::string> tag{};        // the information window's "Echo: " row, after "Echo: "
  std::optional<std::string> description{};  // what its second row begins with
  Lookup lookup = Lookup::Either;
  std::vector<std::string> viewer{};  // the first lines of the viewer's page (each a prefix)
  std::function<void(PtySession&)> in_viewer{};  // more to try and check there
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

// Runs the case's files through a session: menu, ENTER, Y, the viewer or
// notice, ESC; each step as far as the program goes.
void run_case(const Case& c, const std::string& dir) {
  c.fidonet(dir + "/FIDONET.NA");
  c.elist(dir + "/ELIST612.TXT");
  PtySession s(program_in(dir));
  auto stopped_here = [&](StopAt where) {
    if (c.stop != where) return false;
    const int status = s.wait_exit(kStepMs);
    EXPECT_EQ(status, c.status) << describe_status(status) << "\n" << s.screen_text();
    if (!c.message.empty()) {
      EXPECT_NE(s.find_text(c.message), std::nullopt) << s.screen_text();
    }
    return true;
  };
  auto finish = [&] {
    expect_terminal_restored(s);
    EXPECT_EQ(stray_output(s.raw_output(), Out::Utf8), "");
  };

  const bool up = s.wait_until(
      [&] { return s.exited() || s.find_text("Available Echos") || s.find_text("Press any key to continue"); },
      kLoadMs);
  ASSERT_TRUE(up) << "neither the menu nor an end\n" << s.screen_text();
  if (stopped_here(StopAt::Start)) return finish();
  ASSERT_FALSE(s.exited()) << describe_status(s.wait_exit()) << "\n" << s.screen_text();
  if (s.find_text("Press any key to continue")) {
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("Available Echos", kStepMs)) << s.screen_text();
  }
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();

  if (c.after_menu) c.after_menu(dir);
  s.send("\r");
  ASSERT_TRUE(s.wait_until([&] { return s.exited() || s.find_text("Would you like to view EList info"); }, kStepMs))
      << s.screen_text();
  if (stopped_here(StopAt::Enter)) return finish();
  ASSERT_FALSE(s.exited()) << describe_status(s.wait_exit()) << "\n" << s.screen_text();
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  // The information window's interior: rows 10 to 12 from column 13.
  EXPECT_EQ(columns(s, 10, 13, 6), "Echo: ");
  if (c.tag) {
    EXPECT_EQ(rtrim(columns(s, 10, 19, 57)), *c.tag) << s.screen_text();
  }
  if (c.description) {
    EXPECT_EQ(columns(s, 11, 13, 63).rfind(*c.description, 0), 0u) << "row 11: " << columns(s, 11, 13, 63);
  }

  if (c.after_info) c.after_info(dir);
  s.send("y");
  ASSERT_TRUE(s.wait_until(
      [&] { return s.exited() || s.find_text("EList Information") || s.find_text("No EList info found!"); }, kLoadMs))
      << s.screen_text();
  if (stopped_here(StopAt::Lookup)) return finish();
  ASSERT_FALSE(s.exited()) << describe_status(s.wait_exit()) << "\n" << s.screen_text();
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  const bool viewer = s.find_text("EList Information").has_value();
  if (c.lookup == Lookup::Viewer) {
    EXPECT_TRUE(viewer) << s.screen_text();
  }
  if (c.lookup == Lookup::Notice) {
    EXPECT_FALSE(viewer) << s.screen_text();
  }
  if (viewer) {
    const std::vector<std::string> page = viewer_lines(s);
    for (std::size_t i = 0; i < c.viewer.size(); ++i) {
      EXPECT_TRUE(i < page.size() && page[i].rfind(c.viewer[i], 0) == 0)
          << "viewer line " << i + 1 << ": want \"" << c.viewer[i] << "\"\n"
          << s.screen_text();
    }
    if (c.in_viewer) c.in_viewer(s);
    s.send("\x1b");
    EXPECT_TRUE(s.wait_until([&] { return !s.find_text("EList Information"); }, kStepMs)) << s.screen_text();
  } else {
    s.send(" ");
    EXPECT_TRUE(s.wait_until([&] { return !s.find_text("No EList info found!"); }, kStepMs)) << s.screen_text();
  }
  // The lookup returns and the information window closes with it.
  EXPECT_TRUE(s.wait_until([&] { return !s.find_text("Would you like to view EList info"); }, kStepMs))
      << s.screen_text();
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  s.send("\x1b");
  const int status = s.wait_exit(kStepMs);
  EXPECT_EQ(status, 0) << describe_status(status) << "\n" << s.screen_text();
  EXPECT_EQ(s.row_trimmed(19), "Thanks for using Quorvel 1.0fw.  This program is freeware.");
  finish();
}

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, ShowsAClearMessageOrGoesOn) {
  test::TempDir dir;
  run_case(GetParam(), dir.path());
}

const std::string kChessLine1 = "    Moderator   : Karl Ostby, 1:396/425";
const std::string kChessDescription = "Chess games, problems and tournaments";

// The sample EList with CHESS's entry cut after its third line.
std::string elist_cut_in_chess() {
  const std::string e = example("ELIST612.TXT");
  const std::size_t at = e.find("\r\nCHESS ");
  std::size_t end = at + 2;
  for (int i = 0; i < 4; ++i) end = e.find("\r\n", end) + 2;
  return e.substr(0, end);
}

// ---- FIDONET.NA

std::vector<Case> fidonet_cases() {
  const std::string na = example("FIDONET.NA");
  std::vector<Case> v;
  auto chess = [&](Case c) {
    // The first selection is the ninth line, CHESS, which has an entry.
    c.tag = "CHESS";
    c.description = kChessDescription;
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1};
    return c;
  };
  v.push_back(Case{.name = "binary_data", .fidonet = bytes(binary_data(64 * 1024, 1))});
  {
    std::string nul;
    for (int i = 0; i < 8; ++i) nul += "\0\0\0\0NUL"s + std::to_string(i) + " a\0tag\0line\r\n"s;
    nul += "CHESS           Chess\0games\0\r\n"s;
    Case c{.name = "nul_bytes", .fidonet = bytes(nul + std::string(100, '\0'))};
    c.tag = "CHESS";
    c.description = "Chess games";
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1};
    v.push_back(c);
  }
  {
    std::string one = "CHESS ";
    while (one.size() < 100000) one += "Chess games, problems and tournaments; ";
    v.push_back(chess(Case{.name = "no_line_ends", .fidonet = bytes(one)}));
  }
  {
    // One line of 10 MB before the sample's lines: the information window
    // reads past it again.
    Case c{.name = "single_10mb_line", .fidonet = bytes("BIG " + std::string(10 << 20, 'x') + "\r\n" + na)};
    c.tag = "C_ECHO";
    c.description = "The C programming language";
    c.lookup = Lookup::Viewer;
    c.viewer = {"    Moderator   : Lena Strom, 4:359/372"};
    v.push_back(c);
    Case alone{.name = "only_a_10mb_line", .fidonet = bytes("CHESS " + std::string(10 << 20, 'x'))};
    alone.tag = "CHESS";
    alone.description = std::string(63, 'x');
    alone.lookup = Lookup::Viewer;
    v.push_back(alone);
  }
  v.push_back(chess(Case{.name = "cr_only", .fidonet = bytes(with_line_ends(na, {"\r"}))}));
  v.push_back(chess(Case{.name = "lf_only", .fidonet = bytes(with_line_ends(na, {"\n"}))}));
  v.push_back(chess(Case{.name = "mixed_line_ends", .fidonet = bytes(with_line_ends(na, {"\r\n", "\n", "\r"}))}));
  v.push_back(Case{.name = "ctrl_z_at_start",
                   .fidonet = bytes("\x1a" + na),
                   .stop = StopAt::Start,
                   .status = 3,
                   .message = "FIDONET.NA holds no echo tags: there is nothing to browse."});
  {
    // Five lines are read: the selection starts on the last of them.
    Case c{.name = "ctrl_z_in_the_middle", .fidonet = bytes(first_lines(na, 5) + "\x1a" + na.substr(first_lines(na, 5).size()))};
    c.tag = "ASTRONOMY";
    c.description = "Amateur astronomy, telescopes and star parties";
    c.lookup = Lookup::Viewer;
    c.viewer = {"    Moderator   : Jon Baird, 1:248/213"};
    v.push_back(c);
    Case mid_line{.name = "ctrl_z_inside_a_line", .fidonet = bytes(first_lines(na, 4) + "ASTRONOMY   Amateur\x1a astronomy\r\n" + na)};
    mid_line.tag = "ASTRONOMY";
    mid_line.description = "Amateur";
    v.push_back(mid_line);
  }
  v.push_back(chess(Case{.name = "ctrl_z_at_end", .fidonet = bytes(na + "\x1a")}));
  {
    std::string all;
    const std::string tag_bytes = all_bytes_but({10, 13, 26, 32});
    for (std::size_t at = 0; at < tag_bytes.size(); at += 16)
      all += tag_bytes.substr(at, 16) + " " + all_bytes_but({10, 13, 26}).substr(at % 64, 63) + "\r\n";
    v.push_back(Case{.name = "all_byte_values", .fidonet = bytes(all), .lookup = Lookup::Notice});
  }
  {
    std::string many;
    for (int i = 0; i < 70000; ++i) many += "E" + std::to_string(100000 + i) + " echo number " + std::to_string(i) + "\n";
    Case c{.name = "lines_70000", .fidonet = bytes(many)};
    c.tag = "E100008";
    c.description = "echo number 8";
    c.lookup = Lookup::Notice;
    v.push_back(c);
  }
  v.push_back(Case{.name = "zero_length",
                   .fidonet = bytes(""),
                   .stop = StopAt::Start,
                   .status = 3,
                   .message = "FIDONET.NA holds no echo tags: there is nothing to browse."});
  for (auto [name, make] : std::initializer_list<std::pair<const char*, Make>>{
           {"directory", directory()},
           {"fifo", fifo()},
           {"device_zero", symlink_to("/dev/zero")},
           {"device_null", symlink_to("/dev/null")},
           {"dangling_symlink", symlink_to("nowhere/FIDONET.NA")},
           {"symlink_loop", symlink_loop()}})
    v.push_back(Case{.name = name, .fidonet = make, .stop = StopAt::Start, .status = 2, .message = "FIDONET.NA NOT FOUND!"});
#ifdef __linux__
  v.push_back(Case{.name = "read_fails",
                   .fidonet = symlink_to("/proc/self/mem"),
                   .stop = StopAt::Start,
                   .status = 100,
                   .message = "Runtime error 100"});
#endif
  return v;
}

INSTANTIATE_TEST_SUITE_P(EchoList, BadInput, ::testing::ValuesIn(fidonet_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The EList file

std::vector<Case> elist_cases() {
  const std::string el = example("ELIST612.TXT");
  const std::size_t chess_at = el.find("\r\nCHESS ") + 2;
  std::vector<Case> v;
  auto found = [&](Case c) {
    c.tag = "CHESS";
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1, "    Distribution: Backbone, all zones"};
    return c;
  };
  v.push_back(Case{.name = "binary_data", .elist = bytes(binary_data(256 * 1024, 2)), .lookup = Lookup::Notice});
  {
    std::string nul;
    for (int i = 0; i < 50; ++i) nul += std::string(90, '\0') + "\r\n";
    nul += header("CHESS \0\0 Chess"s) + "\r\n" + "  Moderator\0: nobody\r\n"s + "Last changed: never\r\n";
    Case c{.name = "nul_bytes", .elist = bytes(nul)};
    c.lookup = Lookup::Viewer;
    c.viewer = {"  Moderator : nobody", "Last changed: never"};
    v.push_back(c);
  }
  {
    // The header is the whole file: the entry is one empty line.
    std::string one = "CHESS ";
    while (one.size() < 100000) one += "no line end here ";
    Case c{.name = "no_line_ends", .elist = bytes(one)};
    c.lookup = Lookup::Viewer;
    c.viewer = {""};
    c.in_viewer = [](PtySession& s) { EXPECT_EQ(viewer_lines(s).size(), 1u) << s.screen_text(); };
    v.push_back(c);
  }
  v.push_back(found(Case{.name = "single_10mb_line", .elist = bytes(std::string(10 << 20, 'x') + "\r\n" + el)}));
  v.push_back(found(Case{.name = "cr_only", .elist = bytes(with_line_ends(el, {"\r"}))}));
  v.push_back(found(Case{.name = "lf_only", .elist = bytes(with_line_ends(el, {"\n"}))}));
  v.push_back(found(Case{.name = "mixed_line_ends", .elist = bytes(with_line_ends(el, {"\n", "\r\n", "\r"}))}));
  v.push_back(Case{.name = "ctrl_z_at_start", .elist = bytes("\x1a" + el), .lookup = Lookup::Notice});
  v.push_back(Case{.name = "ctrl_z_before_the_entry",
                   .elist = bytes(el.substr(0, chess_at) + "\x1a" + el.substr(chess_at)),
                   .lookup = Lookup::Notice});
  {
    // The text ends inside the entry: the capture ends there.
    std::string cut = elist_cut_in_chess();
    Case c{.name = "ctrl_z_inside_the_entry", .elist = bytes(cut + "\x1a" + el.substr(cut.size()))};
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1, "    Distribution: Backbone, all zones", "    Gateways    : none"};
    c.in_viewer = [](PtySession& s) { EXPECT_EQ(viewer_lines(s).size(), 3u) << s.screen_text(); };
    v.push_back(c);
  }
  v.push_back(found(Case{.name = "ctrl_z_at_end", .elist = bytes(el + "\x1a")}));
  {
    std::string all;
    const std::string b = all_bytes_but({10, 13, 26});
    for (std::size_t at = 0; at < b.size(); at += 76) all += b.substr(at, 76) + "\r\n";
    v.push_back(found(Case{.name = "all_byte_values", .elist = bytes(all + all + el + all)}));
  }
  {
    std::string many;
    for (int i = 0; i < 70000; ++i) many += "filler line " + std::to_string(i) + "\n";
    v.push_back(found(Case{.name = "lines_70000", .elist = bytes(many + el)}));
  }
  v.push_back(Case{.name = "zero_length", .elist = bytes(""), .lookup = Lookup::Notice});
  for (auto [name, make] : std::initializer_list<std::pair<const char*, Make>>{
           {"directory", directory()},
           {"fifo", fifo()},
           {"device_zero", symlink_to("/dev/zero")},
           {"device_null", symlink_to("/dev/null")},
           {"dangling_symlink", symlink_to("nowhere/ELIST612.TXT")},
           {"symlink_loop", symlink_loop()}})
    v.push_back(Case{.name = name, .elist = make, .stop = StopAt::Lookup, .status = 2, .message = "ELIST???.TXT NOT FOUND!"});
#ifdef __linux__
  v.push_back(Case{.name = "read_fails",
                   .elist = symlink_to("/proc/self/mem"),
                   .stop = StopAt::Lookup,
                   .status = 100,
                   .message = "Runtime error 100"});
#endif
  return v;
}

INSTANTIATE_TEST_SUITE_P(Elist, BadInput, ::testing::ValuesIn(elist_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Files that change after start-up

void remove_entry(const std::string& p) { fs::remove(p); }

std::vector<Case> changing_cases() {
  std::vector<Case> v;
  auto na = [](const std::string& d) { return d + "/FIDONET.NA"; };
  auto el = [](const std::string& d) { return d + "/ELIST612.TXT"; };
  v.push_back(Case{.name = "echo_list_vanishes",
                   .after_menu = [=](const std::string& d) { remove_entry(na(d)); },
                   .stop = StopAt::Enter,
                   .status = 2,
                   .message = "Runtime error 2"});
  {
    // Reads past the end give empty lines: the tag from memory, no description.
    Case c{.name = "echo_list_emptied", .after_menu = [=](const std::string& d) { fs::resize_file(na(d), 0); }};
    c.tag = "CHESS";
    c.description = std::string(63, ' ');
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1};
    v.push_back(c);
    Case shrunk{.name = "echo_list_shrinks",
                .after_menu = [=](const std::string& d) { bytes(first_lines(example("FIDONET.NA"), 3))(na(d)); }};
    shrunk.tag = "CHESS";
    shrunk.description = std::string(63, ' ');
    shrunk.lookup = Lookup::Viewer;
    v.push_back(shrunk);
  }
  v.push_back(Case{.name = "echo_list_becomes_a_directory",
                   .after_menu = [=](const std::string& d) { remove_entry(na(d)); directory()(na(d)); },
                   .stop = StopAt::Enter,
                   .status = 5,
                   .message = "Runtime error 5"});
  v.push_back(Case{.name = "echo_list_becomes_a_fifo",
                   .after_menu = [=](const std::string& d) { remove_entry(na(d)); fifo()(na(d)); },
                   .stop = StopAt::Enter,
                   .status = 5,
                   .message = "Runtime error 5"});
#ifdef __linux__
  v.push_back(Case{.name = "echo_list_starts_failing",
                   .after_menu = [=](const std::string& d) { remove_entry(na(d)); symlink_to("/proc/self/mem")(na(d)); },
                   .stop = StopAt::Enter,
                   .status = 100,
                   .message = "Runtime error 100"});
#endif
  v.push_back(Case{.name = "elist_vanishes",
                   .after_info = [=](const std::string& d) { remove_entry(el(d)); },
                   .stop = StopAt::Lookup,
                   .status = 2,
                   .message = "ELIST???.TXT NOT FOUND!"});
  v.push_back(Case{.name = "elist_emptied",
                   .after_info = [=](const std::string& d) { fs::resize_file(el(d), 0); },
                   .lookup = Lookup::Notice});
  {
    Case c{.name = "elist_shrinks_into_the_entry",
           .after_info = [=](const std::string& d) { bytes(elist_cut_in_chess())(el(d)); }};
    c.lookup = Lookup::Viewer;
    c.viewer = {kChessLine1, "    Distribution: Backbone, all zones", "    Gateways    : none"};
    c.in_viewer = [](PtySession& s) { EXPECT_EQ(viewer_lines(s).size(), 3u) << s.screen_text(); };
    v.push_back(c);
  }
#ifdef __linux__
  v.push_back(Case{.name = "elist_starts_failing",
                   .after_info = [=](const std::string& d) { remove_entry(el(d)); symlink_to("/proc/self/mem")(el(d)); },
                   .stop = StopAt::Lookup,
                   .status = 100,
                   .message = "Runtime error 100"});
#endif
  return v;
}

INSTANTIATE_TEST_SUITE_P(AfterStartUp, BadInput, ::testing::ValuesIn(changing_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- EList entries that break the format's rules, through the viewer

// Waits until the page's first line is the text.
bool page_starts_with(PtySession& s, const std::string& text) {
  return s.wait_until([&] {
    const auto page = viewer_lines(s);
    return !page.empty() && page[0] == text;
  }, kStepMs);
}

std::vector<Case> entry_cases() {
  std::vector<Case> v;
  const Make one_echo = bytes("CHESS           Chess games, problems and tournaments\r\n");
  {
    Case c{.name = "no_closing_line",
           .fidonet = one_echo,
           .elist = bytes(header("CHESS             Chess") + "\r\none\r\ntwo\r\nthree\r\nfour\r\nfive\r\n")};
    c.lookup = Lookup::Viewer;
    c.viewer = {"one", "two", "three", "four", "five"};
    c.in_viewer = [](PtySession& s) { EXPECT_EQ(viewer_lines(s).size(), 5u) << s.screen_text(); };
    v.push_back(c);
  }
  {
    // Cut to 76 characters, the line no longer holds "LAST CHANGED".
    const std::string late = std::string(70, '.') + "Last changed: 1 Jan";
    Case c{.name = "closing_line_beyond_column_76",
           .fidonet = one_echo,
           .elist = bytes(header("CHESS             Chess") + "\r\none\r\n" + late + "\r\nthree\r\nLast changed: 2 Feb\r\nafter\r\n")};
    c.lookup = Lookup::Viewer;
    c.viewer = {"one", late.substr(0, 76), "three", "Last changed: 2 Feb"};
    c.in_viewer = [](PtySession& s) { EXPECT_EQ(viewer_lines(s).size(), 4u) << s.screen_text(); };
    v.push_back(c);
  }
  {
    std::string lines;
    for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
    Case c{.name = "more_than_50_lines",
           .fidonet = one_echo,
           .elist = bytes(header("CHESS             Chess") + "\r\n" + lines + "Last changed: never\r\n")};
    c.lookup = Lookup::Viewer;
    c.viewer = {"line 1", "line 2"};
    c.in_viewer = [](PtySession& s) {
      EXPECT_NE(s.find_text("Top of Info"), std::nullopt);
      // Down to the end of what was captured: lines 34 to 50.
      for (int top = 2; top <= 34; ++top) {
        s.send(kDown);
        ASSERT_TRUE(page_starts_with(s, "line " + std::to_string(top))) << s.screen_text();
      }
      const auto page = viewer_lines(s);
      ASSERT_EQ(page.size(), 17u);
      EXPECT_EQ(page.back(), "line 50");
      EXPECT_NE(s.find_text("End of Info"), std::nullopt);
      const int bells = s.bell_count();
      s.send(kDown);
      EXPECT_TRUE(s.wait_until([&] { return s.bell_count() > bells; }, kStepMs)) << "no beep at the end";
      ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
      EXPECT_EQ(viewer_lines(s).back(), "line 50");
      EXPECT_EQ(s.find_text("line 51"), std::nullopt);
    };
    v.push_back(c);
  }
  for (const char* end : {"", "\r\n"}) {
    // The header is the file's last line: one empty line to show.
    Case c{.name = *end ? "header_as_last_line" : "header_as_last_line_without_line_end",
           .fidonet = one_echo,
           .elist = bytes("first line\r\n" + header("CHESS             Chess") + end)};
    c.lookup = Lookup::Viewer;
    c.viewer = {""};
    c.in_viewer = [](PtySession& s) {
      EXPECT_EQ(viewer_top(s), 10) << s.screen_text();
      EXPECT_EQ(viewer_lines(s).size(), 1u) << s.screen_text();
    };
    v.push_back(c);
  }
  {
    // Stored cut to 24 characters, without its blank: any long line that
    // begins with them is the header.
    Case c{.name = "tag_of_24_characters",
           .fidonet = bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ  The alphabet echo\r\n"),
           .elist = bytes(header("ABCDEFGHIJKLMNOPQRSTUVW   no") + "\r\nnot this\r\nLast changed\r\n" +
                          header("ABCDEFGHIJKLMNOPQRSTUVWXYZ The alphabet") + "\r\nthis one\r\nLast changed: now\r\n")};
    c.tag = "ABCDEFGHIJKLMNOPQRSTUVWX";
    c.description = "The alphabet echo";
    c.lookup = Lookup::Viewer;
    c.viewer = {"this one", "Last changed: now"};
    c.in_viewer = [](PtySession& s) {
      // The tag on the frame, whole.
      EXPECT_NE(s.find_text("ABCDEFGHIJKLMNOPQRSTUVWX"), std::nullopt) << s.screen_text();
    };
    v.push_back(c);
  }
  {
    // A line without a blank stores an empty tag, which matches no line.
    Case c{.name = "empty_tag",
           .fidonet = bytes("NOBLANKATALL\r\n"),
           .elist = bytes(header("") + "\r\n" + header("NOBLANKATALL") + "\r\nLast changed\r\n")};
    c.tag = "";
    c.description = "NOBLANKATALL";
    c.lookup = Lookup::Notice;
    v.push_back(c);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(ElistEntry, BadInput, ::testing::ValuesIn(entry_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- no read permission

// As a user who may not read the file. Root may read anything: the program
// then runs as root without the capabilities that override file modes, so
// that a mode of 0 keeps it out of its own file as it would any user, while
// the program (and, under an emulator, its script) stays within its reach
// wherever the checkout lies, a folder only its owner may enter included.
class Unreadable : public ::testing::TestWithParam<const char*> {};

const std::vector<std::string> kWithoutModeOverride = {"/usr/bin/setpriv",
                                                       "--bounding-set=-dac_override,-dac_read_search"};

// Why the program cannot be run here so that file is unreadable to it and
// the program is not, or nothing when it can.
std::optional<std::string> cannot_keep_out(const std::string& file) {
  if (::access(kWithoutModeOverride[0].c_str(), X_OK) != 0)
    return "run as root, and no setpriv to drop the capabilities that override file modes";
  SpawnOptions probe;
  probe.argv = kWithoutModeOverride;
  probe.argv.insert(probe.argv.end(), {"/bin/sh", "-c", "! /usr/bin/test -r \"$1\" && /usr/bin/test -r \"$2\" -a -x \"$2\"",
                                       "sh", file, kProgram});
  const DetachedResult r = run_without_terminal(probe);
  if (r.status == 0) return std::nullopt;
  return "root without the capabilities that override file modes either still reads " + file +
         " or cannot reach " + kProgram + " (" + describe_status(r.status) + ") " + r.err;
}

TEST_P(Unreadable, FileIsNotFound) {
  const std::string which = GetParam();
  test::TempDir dir;
  example_file("FIDONET.NA")(dir.path() + "/FIDONET.NA");
  example_file("ELIST612.TXT")(dir.path() + "/ELIST612.TXT");
  ASSERT_EQ(::chmod((dir.path() + "/" + which).c_str(), 0), 0);
  SpawnOptions o = program_in(dir.path());
  if (::geteuid() == 0) {
    if (const auto why = cannot_keep_out(dir.path() + "/" + which)) GTEST_SKIP() << *why;
    o.argv = kWithoutModeOverride;
    o.argv.push_back(kProgram);
  }
  PtySession s(o);
  if (which == "FIDONET.NA") {
    EXPECT_EQ(s.wait_exit(kLoadMs), 2);
    EXPECT_NE(s.find_text("FIDONET.NA NOT FOUND!"), std::nullopt) << s.screen_text();
  } else {
    ASSERT_TRUE(s.wait_for_text("Available Echos", kLoadMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Would you like to view EList info", kStepMs)) << s.screen_text();
    s.send("y");
    EXPECT_EQ(s.wait_exit(kStepMs), 2);
    // Found by the directory search, but it does not open.
    EXPECT_EQ(columns(s, 10, 13, 23), "ELIST612.TXT NOT FOUND!") << s.screen_text();
  }
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(NoReadPermission, Unreadable, ::testing::Values("FIDONET.NA", "ELIST612.TXT"),
                         [](const auto& p) { return std::string(p.param) == "FIDONET.NA" ? "EchoList" : "Elist"; });

}  // namespace
}  // namespace qv::e2e
