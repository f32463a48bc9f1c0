// Every byte of the files reaches the terminal only as a glyph, in each
// encoding the terminal may speak; and the program never writes, moves or
// touches a file, nor creates one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bad_files.h"
#include "term/cp437.h"
#include "pty_harness.h"
#include "support/program_session.h"
#include "support/temp_dir.h"
#include "support/terminal_output.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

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

// The glyph a code shows as in UTF-8 (the blank for 0 and 255): code page
// 437's, or page's from 0x80 on.
char32_t glyph(char code, const test::PageChars* page) {
  const auto c = static_cast<std::uint8_t>(code);
  if (c == 0 || c == 255) return U' ';
  return page != nullptr && c >= 0x80 ? (*page)[c] : cp437_to_unicode(c);
}

// The cells from (row, col) on show the codes' glyphs.
std::string glyph_mismatches(const PtySession& s, int row, int col, std::string_view codes,
                             const test::PageChars* page) {
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t want = glyph(codes[i], page);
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
  int page = 437;  // QUORVEL_CODEPAGE, set in env too
};

class EveryByteValue : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EveryByteValue, ReachesTheTerminalOnlyAsAGlyph) {
  const EncodingCase& ec = GetParam();
  std::optional<test::PageChars> table;
  if (ec.page != 437) {
    table = test::iconv_table(ec.page);
    ASSERT_TRUE(table) << "the iconv command converts no CP" << ec.page;
  }
  const test::PageChars* page = table ? &*table : nullptr;
  test::TempDir dir;
  const AllBytes a = write_all_bytes(dir.path());
  SpawnOptions o = program_in(dir.path());
  for (const auto& [k, v] : ec.env) o.set_env(k, v);
  PtySession s(o);
  const bool utf8 = ec.out == Out::Utf8;
  ASSERT_TRUE(s.wait_for_text("Echos", kLoadMs)) << s.screen_text();
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  if (utf8) {
    for (std::size_t i = 0; i < a.tags.size(); ++i)
      EXPECT_EQ(glyph_mismatches(s, 4 + static_cast<int>(i), 6, a.tags[i], page), "") << "tag " << i;
  }
  // The descriptions of lines 8 to 12, one information window each.
  for (std::size_t i = 0; i < a.descriptions.size(); ++i) {
    if (i > 0) {
      s.send(kDown);
      ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    }
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text("Would you like to view EList info", kStepMs)) << s.screen_text();
    ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    if (utf8) {
      EXPECT_EQ(glyph_mismatches(s, 10, 19, a.tags[8 + i], page), "") << "tag on the information window";
      EXPECT_EQ(glyph_mismatches(s, 11, 13, a.descriptions[i], page), "") << "description " << i;
    }
    if (i + 1 < a.descriptions.size()) {
      s.send("n");
      ASSERT_TRUE(s.wait_until([&] { return !s.find_text("Would you like to view EList info"); }, kStepMs));
      ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
    }
  }
  // The lookup of the last of them: its entry in the viewer.
  s.send("y");
  ASSERT_TRUE(s.wait_for_text("EList Information", kLoadMs)) << s.screen_text();
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  if (utf8) {
    const int top = viewer_top(s);
    ASSERT_GT(top, 0) << s.screen_text();
    for (std::size_t i = 0; i < a.entry.size(); ++i)
      EXPECT_EQ(glyph_mismatches(s, top + 1 + static_cast<int>(i), 2, a.entry[i], page), "") << "entry line " << i;
  }
  s.send(kDown);
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  s.send("\x1b");
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(kStepMs), 0) << s.screen_text();
  expect_terminal_restored(s);
  EXPECT_EQ(stray_output(s.raw_output(), ec.out, page), "");
}

INSTANTIATE_TEST_SUITE_P(Encodings, EveryByteValue,
                         ::testing::Values(EncodingCase{"Utf8", Out::Utf8, {}},
                                           EncodingCase{"Ascii", Out::Ascii, {{"LANG", "C"}, {"LC_ALL", "C"}}},
                                           EncodingCase{"PcAnsi", Out::Cp437, {{"TERM", "ansi"}}},
                                           EncodingCase{"Monochrome", Out::Utf8, {{"NO_COLOR", "1"}}},
                                           // Code page 866's letters in each encoding.
                                           EncodingCase{"Cp866Utf8", Out::Utf8, {{"QUORVEL_CODEPAGE", "866"}}, 866},
                                           EncodingCase{"Cp866Ascii", Out::Ascii,
                                                        {{"LANG", "C"}, {"LC_ALL", "C"}, {"QUORVEL_CODEPAGE", "866"}},
                                                        866},
                                           EncodingCase{"Cp866PcAnsi", Out::Cp437,
                                                        {{"TERM", "ansi"}, {"QUORVEL_CODEPAGE", "866"}}, 866}),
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
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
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
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
  // COOKING: the notice.
  for (const char* k : {"C", "O"}) {
    s.send(k);
    ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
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
  ASSERT_TRUE(s.wait_idle(kStepMs)) << s.screen_text();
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
