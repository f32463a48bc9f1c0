// Bad input end to end: FIDONET.NA and the EList file as whatever a user may
// have on disk (binary data, odd line ends, huge lines, links, devices,
// FIFOs, files that change or fail under the program), and EList entries
// that break the format's rules. Each run goes as far as the program lets
// it: menu, information window, lookup, then ESC. The program shows a clear
// message or goes on, never hangs or crashes, sends the terminal only its
// own sequences and glyphs, leaves the files as they were and hands the
// terminal back as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "e2e_common.h"
#include "pty_harness.h"
#include "unit/temp_dir.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;



// Generous bounds: the sanitizer build is slow. A hang runs into them.
constexpr int kLoadMs = 15000;
constexpr int kStepMs = 8000;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string example(const char* name) { return read_file(kExamples + "/" + name); }

// The sample file with every CR LF turned into `end`.
std::string with_line_ends(const std::string& text, const std::vector<std::string>& ends) {
  std::string out;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      out += ends[n++ % ends.size()];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first n lines (CR LF ended) of a text, and the rest.
std::string first_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = text.find("\r\n", at) + 2;
  return text.substr(0, at);
}

// Bytes from a fixed seed, without Ctrl-Z (which would end the text early).
std::string binary_data(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) {
    auto b = static_cast<unsigned char>(gen() & 0xFF);
    if (b == 26) b = 27;
    c = static_cast<char>(b);
  }
  return out;
}

// Every byte value but the given ones, in order.
std::string all_bytes_but(std::initializer_list<int> left_out) {
  std::string out;
  for (int b = 0; b < 256; ++b)
    if (std::find(left_out.begin(), left_out.end(), b) == left_out.end()) out += static_cast<char>(b);
  return out;
}

// An EList header line for a tag: at least 76 characters.
std::string header(const std::string& tag_and_title) {
  std::string h = tag_and_title;
  if (h.size() < 78) h.resize(78, ' ');
  return h + "Zone 1-4";
}

// ---------------------------------------------------------------- what a name stands for

// Creates a directory entry at path: a file with content, or something else.
using Make = std::function<void(const std::string& path)>;

Make bytes(std::string content) {
  return [content = std::move(content)](const std::string& p) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  };
}
Make example_file(const char* name) { return bytes(example(name)); }
Make directory() {
  return [](const std::string& p) { fs::create_directory(p); };
}
Make fifo() {
  return [](const std::string& p) {
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p);
  };
}
Make symlink_to(std::string target) {
  return [target = std::move(target)](const std::string& p) { fs::create_symlink(target, p); };
}
// Two links that point at each other.
Make symlink_loop() {
  return [](const std::string& p) {
    fs::create_symlink(p + ".other", p);
    fs::create_symlink(p, p + ".other");
  };
}

// ---------------------------------------------------------------- output checks

std::string show_bytes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 0x21 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return out;
}

enum class Out { Utf8, Ascii, Cp437 };

// The program's own CSI sequences: cursor moves and positions, erasing,
// colours, the scroll region, DEC modes it sets (autowrap, cursor, Alt as
// ESC, synchronized output), the cursor style, the position query and the
// mode query.
bool own_csi(std::string_view params, std::string_view inter, char final) {
  const auto digits = [](std::string_view p, bool semicolons) {
    return std::all_of(p.begin(), p.end(), [&](char c) { return (c >= '0' && c <= '9') || (semicolons && c == ';'); });
  };
  if (inter.empty() && std::string_view("ABCDGHJmr").find(final) != std::string_view::npos) return digits(params, true);
  if (inter.empty() && (final == 'h' || final == 'l'))
    return params == "?7" || params == "?25" || params == "?1036" || params == "?2026";
  if (inter == " " && final == 'q') return params.size() <= 1 && digits(params, false);
  if (inter.empty() && final == 'n') return params == "6";
  // Mode queries (DECRQM), and saving and restoring modes (XTSAVE, XTRESTORE).
  if (inter == "$" && final == 'p') return params == "?7" || params == "?25" || params == "?1036" || params == "?2026";
  if (inter.empty() && (final == 's' || final == 'r')) return params == "?7;25" || params == "?7;25;1036";
  return false;
}

// What in the bytes sent to the terminal is not the program's own: a control
// byte other than ESC, CR, LF, BS and BEL; DEL; an escape sequence that is
// not one of its own (OSC, DCS, APC, a foreign CSI...); a byte that is no
// glyph of the encoding (in UTF-8: a malformed sequence, a C1 control, a
// character that is not one of the code page's glyphs). Empty when clean.
std::string stray_output(std::string_view raw, Out enc) {
  std::set<char32_t> glyphs;
  for (int b = 1; b < 255; ++b) glyphs.insert(cp437_to_unicode(static_cast<std::uint8_t>(b)));
  auto at = [&](std::size_t i, const std::string& what) {
    const std::size_t from = i < 12 ? 0 : i - 12;
    return what + " at byte " + std::to_string(i) + ": ..." + show_bytes(raw.substr(from, 28));
  };
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == 0x1b) {
      if (i + 1 >= raw.size()) return at(i, "ESC at the end");
      const char next = raw[i + 1];
      if (next == '(') {
        if (i + 2 < raw.size() && (raw[i + 2] == '0' || raw[i + 2] == 'B')) {
          i += 3;
          continue;
        }
        return at(i, "foreign character set");
      }
      if (next != '[') return at(i, "foreign escape sequence");
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] >= 0x30 && raw[j] <= 0x3f) ++j;
      const std::size_t inter_from = j;
      while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x2f) ++j;
      if (j >= raw.size()) return at(i, "unfinished CSI");
      if (!own_csi(raw.substr(i + 2, inter_from - i - 2), raw.substr(inter_from, j - inter_from), raw[j]))
        return at(i, "foreign CSI");
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      if (b == '\r' || b == '\n' || b == '\b' || b == '\a') {
        ++i;
        continue;
      }
      return at(i, "control byte");
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (enc == Out::Ascii) return at(i, "8-bit byte in 7-bit output");
    if (enc == Out::Cp437) {
      if (b == 0xff) return at(i, "byte 255 (no glyph)");
      ++i;
      continue;
    }
    // UTF-8: a well-formed, shortest encoding of one of the code page's glyphs.
    const int len = b >= 0xf0 && b < 0xf5 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 0;
    if (len == 0 || b >= 0xf5 || i + len > raw.size()) return at(i, "malformed UTF-8");
    char32_t u = b & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(raw[i + k]);
      if ((c & 0xc0) != 0x80) return at(i, "malformed UTF-8");
      u = (u << 6) | (c & 0x3f);
    }
    if ((len == 3 && u < 0x800) || (len == 4 && u < 0x10000)) return at(i, "overlong UTF-8");
    if (u >= 0x80 && u < 0xa0) return at(i, "C1 control");
    if (!glyphs.contains(u)) return at(i, "a character that is no PC glyph");
    i += static_cast<std::size_t>(len);
  }
  return "";
}

// ---------------------------------------------------------------- sessions

SpawnOptions program_in(const std::string& dir) {
  SpawnOptions o;
  o.argv = {kProgram};
  o.cwd = dir;
  return o;
}

std::string columns(const PtySession& s, int row, int from, int len) {
  std::string out;
  for (int c = from; c < from + len && c <= s.cols(); ++c) out += s.cell(row, c).text;
  return out;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void expect_terminal_restored(const PtySession& s) {
  EXPECT_EQ(termios_difference(s.initial_termios(), s.current_termios()), "");
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(s.pen().is_default());
  EXPECT_EQ(s.unread_input(), 0);
}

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

// The viewer's page: the row of its top frame line.
int viewer_top(const PtySession& s) {
  const auto at = s.find_text("EList Information");
  return at ? at->row : -1;
}

// The page's lines, each trimmed.
std::vector<std::string> viewer_lines(const PtySession& s) {
  std::vector<std::string> out;
  const int top = viewer_top(s);
  if (top < 0) return out;
  for (int r = top + 1; r <= 25 && s.cell(r, 1).text == "│"; ++r) out.push_back(rtrim(columns(s, r, 2, 76)));
  return out;
}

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
  s.settle(100);

  if (c.after_menu) c.after_menu(dir);
  s.send("\r");
  ASSERT_TRUE(s.wait_until([&] { return s.exited() || s.find_text("Would you like to view EList info"); }, kStepMs))
      << s.screen_text();
  if (stopped_here(StopAt::Enter)) return finish();
  ASSERT_FALSE(s.exited()) << describe_status(s.wait_exit()) << "\n" << s.screen_text();
  s.settle(50);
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
  s.settle(100);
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
  s.settle(100);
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
      s.settle(100);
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

// As a user who may not read the file (root may read anything: the program
// then runs as nobody).
class Unreadable : public ::testing::TestWithParam<const char*> {};

TEST_P(Unreadable, FileIsNotFound) {
  const std::string which = GetParam();
  test::TempDir dir;
  example_file("FIDONET.NA")(dir.path() + "/FIDONET.NA");
  example_file("ELIST612.TXT")(dir.path() + "/ELIST612.TXT");
  ASSERT_EQ(::chmod((dir.path() + "/" + which).c_str(), 0), 0);
  SpawnOptions o = program_in(dir.path());
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "run as root and no setpriv to drop privileges";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kProgram};
  }
  PtySession s(o);
  if (which == "FIDONET.NA") {
    EXPECT_EQ(s.wait_exit(kLoadMs), 2);
    EXPECT_NE(s.find_text("FIDONET.NA NOT FOUND!"), std::nullopt) << s.screen_text();
  } else {
    ASSERT_TRUE(s.wait_for_text("Available Echos", kLoadMs)) << s.screen_text();
    s.settle(100);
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

// ---------------------------------------------------------------- every byte value on the terminal

// FIDONET.NA with every byte value in its tags and descriptions, and the
// EList with every byte value in the entry of the last of them.
struct AllBytes {
  std::vector<std::string> tags;          // without their blank
  std::vector<std::string> descriptions;  // for lines 8 to 12
  std::vector<std::string> entry;         // the entry's lines
};

AllBytes write_all_bytes(const std::string& dir) {
  AllBytes a;
  const std::string tag_bytes = all_bytes_but({10, 13, 26, 32});  // a blank ends a tag
  for (std::size_t at = 0; at < tag_bytes.size(); at += 16) a.tags.push_back(tag_bytes.substr(at, 16));
  const std::string text = all_bytes_but({10, 13, 26});
  for (std::size_t at = 0; at < text.size(); at += 63) a.descriptions.push_back(text.substr(at, 63));
  std::string na;
  for (std::size_t i = 0; i < a.tags.size(); ++i) {
    na += a.tags[i] + " ";
    if (i >= 8 && i - 8 < a.descriptions.size()) na += a.descriptions[i - 8];
    na += "\r\n";
  }
  bytes(na)(dir + "/FIDONET.NA");
  for (std::size_t at = 0; at < text.size(); at += 76) a.entry.push_back(text.substr(at, 76));
  std::string el;
  for (const std::string& l : a.entry) el += l + "\r\n";  // all of it before the entry too
  el += header(a.tags[12] + " " + text.substr(40, 30)) + "\r\n";
  for (const std::string& l : a.entry) el += l + "\r\n";
  el += "Last changed: never\r\n";
  bytes(el)(dir + "/ELIST612.TXT");
  return a;
}

// The glyph a code shows as in UTF-8 (the blank for 0 and 255).
char32_t glyph(char code) {
  const auto c = static_cast<std::uint8_t>(code);
  return c == 0 || c == 255 ? U' ' : cp437_to_unicode(c);
}

// The cells from (row, col) on show the codes' glyphs.
std::string glyph_mismatches(const PtySession& s, int row, int col, std::string_view codes) {
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t want = glyph(codes[i]);
    const char32_t got = s.cell(row, col + static_cast<int>(i)).ch;
    const bool blank = (want == U' ' || want == U'\u00a0') && (got == U' ' || got == U'\u00a0');
    if (got != want && !blank) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "(%d,%zu): code %u shows U+%04X, want U+%04X\n", row, col + i,
                    static_cast<unsigned>(static_cast<std::uint8_t>(codes[i])), static_cast<unsigned>(got),
                    static_cast<unsigned>(want));
      out += buf;
    }
  }
  return out;
}

struct EncodingCase {
  const char* name;
  Out out;
  std::vector<std::pair<std::string, std::string>> env;
};

class EveryByteValue : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EveryByteValue, ReachesTheTerminalOnlyAsAGlyph) {
  const EncodingCase& ec = GetParam();
  test::TempDir dir;
  const AllBytes a = write_all_bytes(dir.path());
  SpawnOptions o = program_in(dir.path());
  for (const auto& [k, v] : ec.env) o.set_env(k, v);
  PtySession s(o);
  const bool utf8 = ec.out == Out::Utf8;
  ASSERT_TRUE(s.wait_for_text("Echos", kLoadMs)) << s.screen_text();
  s.settle(100);
  if (utf8) {
    for (std::size_t i = 0; i < a.tags.size(); ++i)
      EXPECT_EQ(glyph_mismatches(s, 4 + static_cast<int>(i), 6, a.tags[i]), "") << "tag " << i;
  }
  // The descriptions of lines 8 to 12, one information window each.
  for (std::size_t i = 0; i < a.descriptions.size(); ++i) {
    if (i > 0) {
      s.send(kDown);
      s.settle(100);
    }
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Would you like to view EList info", kStepMs)) << s.screen_text();
    ASSERT_TRUE(s.settle(100));
    if (utf8) {
      EXPECT_EQ(glyph_mismatches(s, 10, 19, a.tags[8 + i]), "") << "tag on the information window";
      EXPECT_EQ(glyph_mismatches(s, 11, 13, a.descriptions[i]), "") << "description " << i;
    }
    if (i + 1 < a.descriptions.size()) {
      s.send("n");
      ASSERT_TRUE(s.wait_until([&] { return !s.find_text("Would you like to view EList info"); }, kStepMs));
      s.settle(100);
    }
  }
  // The lookup of the last of them: its entry in the viewer.
  s.send("y");
  ASSERT_TRUE(s.wait_for_text("EList Information", kLoadMs)) << s.screen_text();
  s.settle(100);
  if (utf8) {
    const int top = viewer_top(s);
    ASSERT_GT(top, 0) << s.screen_text();
    for (std::size_t i = 0; i < a.entry.size(); ++i)
      EXPECT_EQ(glyph_mismatches(s, top + 1 + static_cast<int>(i), 2, a.entry[i]), "") << "entry line " << i;
  }
  s.send(kDown);
  s.settle(100);
  s.send("\x1b");
  s.settle(150);
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(kStepMs), 0) << s.screen_text();
  expect_terminal_restored(s);
  EXPECT_EQ(stray_output(s.raw_output(), ec.out), "");
}

INSTANTIATE_TEST_SUITE_P(Encodings, EveryByteValue,
                         ::testing::Values(EncodingCase{"Utf8", Out::Utf8, {}},
                                           EncodingCase{"Ascii", Out::Ascii, {{"LANG", "C"}, {"LC_ALL", "C"}}},
                                           EncodingCase{"PcAnsi", Out::Cp437, {{"TERM", "ansi"}}},
                                           EncodingCase{"Monochrome", Out::Utf8, {{"NO_COLOR", "1"}}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The checker itself: it must see what it is there to catch.
TEST(StrayOutput, CatchesWhatIsNotTheProgramsOwn) {
  struct Probe {
    const char* what;
    std::string bytes;
    Out out;
    bool clean;
  } probes[] = {
      {"text, moves, colours and modes", "ab\x1b[2;5H\x1b[0;97;44mx\x1b[?25l\x1b[?7l\x1b(0q\x1b(B\r\n\b\a\x1b[3 q\x1b[6n",
       Out::Utf8, true},
      {"a glyph", "\xe2\x96\x92\xe2\x98\xba", Out::Utf8, true},
      {"raw code page bytes on a PC-ANSI terminal", "\xb1\xcd\x80", Out::Cp437, true},
      {"NUL", std::string("a\0b", 3), Out::Utf8, false},
      {"a file's Ctrl-Z", "\x1a", Out::Utf8, false},
      {"tab", "\t", Out::Utf8, false},
      {"DEL", "\x7f", Out::Utf8, false},
      {"OSC", "\x1b]0;title\a", Out::Utf8, false},
      {"DCS", "\x1bPq\x1b\\", Out::Utf8, false},
      {"APC", "\x1b_x\x1b\\", Out::Utf8, false},
      {"a lone ESC", "\x1b" "c", Out::Utf8, false},
      {"a foreign CSI", "\x1b[5i", Out::Utf8, false},
      {"a foreign DEC mode", "\x1b[?1049h", Out::Utf8, false},
      {"C1 as UTF-8", "\xc2\x9b", Out::Utf8, false},
      {"a raw 8-bit byte in UTF-8", "\xb1", Out::Utf8, false},
      {"an overlong form", "\xe0\x81\x81", Out::Utf8, false},
      {"a character that is no PC glyph", "\xe2\x82\xac", Out::Utf8, false},
      {"8-bit in 7-bit output", "\xb1", Out::Ascii, false},
  };
  for (const Probe& p : probes) EXPECT_EQ(stray_output(p.bytes, p.out).empty(), p.clean) << p.what;
}

// ---------------------------------------------------------------- files never touched

struct Entry {
  std::string name;
  std::string content;
  struct stat st {};
};

// Every entry of a directory, with its status and content.
std::map<std::string, Entry> listing(const std::string& dir) {
  std::map<std::string, Entry> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    Entry en;
    en.name = e.path().filename().string();
    ::lstat(e.path().c_str(), &en.st);
    if (S_ISREG(en.st.st_mode)) en.content = read_file(e.path().string());
    out[en.name] = en;
  }
  return out;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The files under dir the program has open, each with its access mode.
// (Descriptors it inherited, a test runner's log for one, are not its doing.)
std::map<std::string, int> open_files(pid_t pid, const std::string& dir) {
  std::map<std::string, int> out;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    if (target.rfind(dir + "/", 0) != 0) continue;
    std::ifstream info(proc + "/fdinfo/" + e.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value)
      if (key == "flags:") out[target.substr(dir.size() + 1)] = std::stoi(value, nullptr, 8) & O_ACCMODE;
  }
  return out;
}

// Names of open files that are not read-only.
std::string writable(const std::map<std::string, int>& files) {
  std::string out;
  for (const auto& [name, mode] : files)
    if (mode != O_RDONLY) out += name + " ";
  return out;
}

TEST(Files, NeverWrittenMovedOrTouchedAndNoneCreated) {
  test::TempDir dir;
  test::TempDir home;
  test::TempDir tmp;
  example_file("FIDONET.NA")(dir.path() + "/FIDONET.NA");
  example_file("ELIST612.TXT")(dir.path() + "/ELIST612.TXT");
  // Another EList that is not the first by name, and an unrelated file.
  example_file("ELIST612.TXT")(dir.path() + "/ELIST999.TXT");
  bytes("notes\n")(dir.path() + "/README");
  ASSERT_EQ(::chmod((dir.path() + "/README").c_str(), 0444), 0);
  // Read once first, a moment after the files were made, so that later
  // reads leave the access times alone where the file system updates them
  // only when they are not newer than the last change.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  (void)listing(dir.path());
  struct statvfs vfs {};
  const bool atime_kept = ::statvfs(dir.path().c_str(), &vfs) == 0 && (vfs.f_flag & (ST_RELATIME | ST_NOATIME)) != 0;
  const std::map<std::string, Entry> before = listing(dir.path());
  struct stat dir_before {};
  ASSERT_EQ(::stat(dir.path().c_str(), &dir_before), 0);

  SpawnOptions o = program_in(dir.path());
  o.set_env("HOME", home.path()).set_env("TMPDIR", tmp.path());
  PtySession s(o);
  ASSERT_TRUE(s.wait_for_text("Available Echos", kLoadMs));
  s.settle(100);
  const std::string real_dir = fs::canonical(dir.path()).string();
  std::string not_read_only;
  // CHESS: the information window (FIDONET.NA open), the viewer.
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("Would you like to view EList info", kStepMs));
  const auto at_info = open_files(s.pid(), real_dir);
  EXPECT_EQ(at_info.count("FIDONET.NA"), 1u) << "the information window holds FIDONET.NA open";
  not_read_only += writable(at_info);
  s.send("y");
  ASSERT_TRUE(s.wait_for_text("EList Information", kStepMs));
  not_read_only += writable(open_files(s.pid(), real_dir));
  s.send("\x1b");
  ASSERT_TRUE(s.wait_until([&] { return !s.find_text("Would you like to view EList info"); }, kStepMs));
  s.settle(100);
  // COOKING: the notice.
  for (const char* k : {"C", "O"}) {
    s.send(k);
    s.settle(100);
  }
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("Would you like to view EList info", kStepMs));
  s.send("y");
  ASSERT_TRUE(s.wait_for_text("No EList info found!", kStepMs));
  const auto at_notice = open_files(s.pid(), real_dir);
  EXPECT_EQ(at_notice.count("ELIST612.TXT"), 1u) << "the notice holds the EList open";
  not_read_only += writable(at_notice);
  s.send(" ");
  ASSERT_TRUE(s.wait_until([&] { return !s.find_text("Would you like to view EList info"); }, kStepMs));
  s.settle(100);
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(kStepMs), 0);
  EXPECT_EQ(not_read_only, "") << "open for writing";

  const std::map<std::string, Entry> after = listing(dir.path());
  std::vector<std::string> names_before;
  std::vector<std::string> names_after;
  for (const auto& [n, e] : before) names_before.push_back(n);
  for (const auto& [n, e] : after) names_after.push_back(n);
  EXPECT_EQ(names_after, names_before) << "entries created or removed";
  for (const auto& [name, b] : before) {
    const auto it = after.find(name);
    if (it == after.end()) continue;
    const Entry& a = it->second;
    EXPECT_EQ(a.content, b.content) << name;
    EXPECT_EQ(a.st.st_ino, b.st.st_ino) << name << " replaced";
    EXPECT_EQ(a.st.st_size, b.st.st_size) << name;
    EXPECT_EQ(a.st.st_mode, b.st.st_mode) << name;
    EXPECT_EQ(a.st.st_nlink, b.st.st_nlink) << name;
    EXPECT_TRUE(same_time(a.st.st_mtim, b.st.st_mtim)) << name << " modified";
    EXPECT_TRUE(same_time(a.st.st_ctim, b.st.st_ctim)) << name << " changed (renamed, touched, chmod...)";
    if (atime_kept) {
      EXPECT_TRUE(same_time(a.st.st_atim, b.st.st_atim)) << name << " access time set";
    }
  }
  // Nothing was created in the directory, not even for a while.
  struct stat dir_after {};
  ASSERT_EQ(::stat(dir.path().c_str(), &dir_after), 0);
  EXPECT_TRUE(same_time(dir_after.st_mtim, dir_before.st_mtim)) << "the directory was written";
  EXPECT_TRUE(fs::is_empty(home.path())) << "a file in HOME";
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a file in TMPDIR";
}

}  // namespace
}  // namespace qv::e2e
