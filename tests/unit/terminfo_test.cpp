// The terminfo reader: entries written here in both compiled formats, the
// system's own entries checked against infocmp, damaged files, and where
// entries are looked for.
#include "term/terminfo.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv {
namespace {

// ------------------------------------------------------------ a small compiler

struct EntryText {
  // Aliases are separated by "|", with the description last, and the whole text is stored as one
  // NUL-terminated field.
  std::string names = "qvtest|Quorvel test terminal";
  std::vector<int> flags;           // indices of the booleans that are set
  // Indexes may have gaps: compile fills the missing ones with -1, the format's mark for an absent
  // capability.
  std::map<int, int> numbers;       // index -> value
  std::map<int, std::string> strings;
  // The extended lists are vectors because order matters: a name belongs to a value only by its
  // position. A flag can be listed as false, so its name is stored although the capability is off.
  std::vector<std::pair<std::string, bool>> ext_flags;
  std::vector<std::pair<std::string, int>> ext_numbers;
  std::vector<std::pair<std::string, std::string>> ext_strings;
  bool wide_numbers = false;  // the format with 32-bit numbers
};

// Writes the low 16 bits, low byte first, whatever the host's byte order. So 0432 (0x011A) becomes
// 1A 01, and -1 becomes FF FF.
void put16(std::string& s, int v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The wide form is the low half followed by the high half. 1 << 24 gives 00 00 00 01, and -1 stays
// -1 because the shift keeps the sign, giving four FF bytes.
void put_number(std::string& s, int v, bool wide) {
  put16(s, v);
  if (wide) put16(s, v >> 16);
}
// Numbers and offsets must start on an even byte. The parity is that of the whole string so far,
// which works because the entry starts at offset 0.
void align(std::string& s) {
  if (s.size() % 2 != 0) s += '\0';
}

// The bytes term(5) gives for the entry.
std::string compile(const EntryText& e) {
  // Each section is as long as its highest index plus one, not the number of capabilities set:
  // flags 1 and 28 alone would need 29 bytes.
  int nflags = 0, nnums = 0, nstrs = 0;
  for (int f : e.flags) nflags = std::max(nflags, f + 1);
  for (const auto& [i, v] : e.numbers) nnums = std::max(nnums, i + 1);
  for (const auto& [i, v] : e.strings) nstrs = std::max(nstrs, i + 1);
  std::string table;
  // Offsets start as -1, so an index without a string is written as absent; the others get their
  // position in the table.
  std::vector<int> offsets(static_cast<std::size_t>(nstrs), -1);
  for (const auto& [i, v] : e.strings) {
    offsets[static_cast<std::size_t>(i)] = static_cast<int>(table.size());
    table += v + '\0';
  }
  std::string s;
  // The first number tells the reader how wide the numbers section is: 01036 for 32 bits, 0432 for
  // 16. Offsets and counts stay 16 bits in both.
  put16(s, e.wide_numbers ? 01036 : 0432);
  // The size of the names counts the closing NUL.
  put16(s, static_cast<int>(e.names.size() + 1));
  put16(s, nflags);
  put16(s, nnums);
  put16(s, nstrs);
  put16(s, static_cast<int>(table.size()));
  s += e.names + '\0';
  for (int i = 0; i < nflags; ++i) s += static_cast<char>(std::count(e.flags.begin(), e.flags.end(), i) ? 1 : 0);
  align(s);
  for (int i = 0; i < nnums; ++i) put_number(s, e.numbers.count(i) ? e.numbers.at(i) : -1, e.wide_numbers);
  for (int off : offsets) put16(s, off);
  s += table;
  if (e.ext_flags.empty() && e.ext_numbers.empty() && e.ext_strings.empty()) return s;
  // The string table may end on an odd byte, and the extended header needs an even start. An entry
  // without extensions returns before this padding.
  align(s);
  std::string values, names;
  std::vector<int> value_offsets, name_offsets;
  for (const auto& [n, v] : e.ext_strings) {
    value_offsets.push_back(static_cast<int>(values.size()));
    values += v + '\0';
  }
  auto add_name = [&](const std::string& n) {
    // Name offsets count from the start of the names, not from the start of the combined table,
    // which is why names are gathered in a string of their own.
    name_offsets.push_back(static_cast<int>(names.size()));
    names += n + '\0';
  };
  // Names must come in the order flags, numbers, strings, the same order as the values, since
  // nothing else ties a name to its value.
  for (const auto& [n, v] : e.ext_flags) add_name(n);
  for (const auto& [n, v] : e.ext_numbers) add_name(n);
  for (const auto& [n, v] : e.ext_strings) add_name(n);
  const auto xb = static_cast<int>(e.ext_flags.size());
  const auto xn = static_cast<int>(e.ext_numbers.size());
  const auto xs = static_cast<int>(e.ext_strings.size());
  put16(s, xb);
  put16(s, xn);
  put16(s, xs);
  // Counts the items in the extended table: one value per string, plus one name per capability.
  // For the sample that is 2 + 2 + 1 + 2 = 7.
  put16(s, xs + xb + xn + xs);
  put16(s, static_cast<int>(values.size() + names.size()));
  for (const auto& [n, v] : e.ext_flags) s += static_cast<char>(v ? 1 : 0);
  align(s);
  for (const auto& [n, v] : e.ext_numbers) put_number(s, v, e.wide_numbers);
  for (int off : value_offsets) put16(s, off);
  for (int off : name_offsets) put16(s, off);
  return s + values + names;
}

// The entry most tests start from. It leaves gaps between indexes and has one extended flag set
// and one false, so absent and false capabilities are covered too.
EntryText sample(bool wide) {
  EntryText e;
  e.flags = {static_cast<int>(TiFlag::AutoRightMargin), static_cast<int>(TiFlag::BackColorErase)};
  // 1 << 24 does not fit in 16 bits, so the wide sample fails if a reader takes only half of the
  // number.
  e.numbers = {{static_cast<int>(TiNumber::Columns), 80}, {static_cast<int>(TiNumber::MaxColors), wide ? 1 << 24 : 256}};
  e.strings = {{static_cast<int>(TiString::CursorAddress), "\x1b[%i%p1%d;%p2%dH"},
               {static_cast<int>(TiString::RepeatChar), "%p1%c\x1b[%p2%{1}%-%db"}};
  e.ext_flags = {{"AX", true}, {"XF", false}};
  e.ext_numbers = {{"U8", 1}};
  e.ext_strings = {{"Ss", "\x1b[%p1%d q"}, {"kUP5", "\x1b[1;5A"}};
  e.wide_numbers = wide;
  return e;
}

TEST(TerminfoRead, BothFormatsWithExtendedCapabilities) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "32-bit numbers" : "legacy");
    const auto e = TerminfoEntry::parse(compile(sample(wide)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->names(), "qvtest|Quorvel test terminal");
    EXPECT_TRUE(e->has(TiFlag::AutoRightMargin));
    EXPECT_TRUE(e->has(TiFlag::BackColorErase));
    EXPECT_EQ(e->number(TiNumber::Columns), 80);
    EXPECT_EQ(e->number(TiNumber::MaxColors), wide ? 1 << 24 : 256);
    ASSERT_NE(e->string(TiString::CursorAddress), nullptr);
    EXPECT_EQ(*e->string(TiString::CursorAddress), "\x1b[%i%p1%d;%p2%dH");
    EXPECT_EQ(e->string(TiString::EraseChars), nullptr);  // absent
    EXPECT_EQ(e->string(TiString::CursorPosition), nullptr);  // past the table
    EXPECT_TRUE(e->has_extended_flag("AX"));
    EXPECT_FALSE(e->has_extended_flag("XF"));
    // XF is named in the entry with the value false, while XT is not named at all; both must read
    // as not set.
    EXPECT_FALSE(e->has_extended_flag("XT"));
    ASSERT_NE(e->extended_string("kUP5"), nullptr);
    EXPECT_EQ(*e->extended_string("kUP5"), "\x1b[1;5A");
    EXPECT_EQ(*e->extended_string("Ss"), "\x1b[%p1%d q");
  }
  // Without the extended part.
  EntryText plain = sample(false);
  plain.ext_flags.clear();
  plain.ext_numbers.clear();
  plain.ext_strings.clear();
  const auto e = TerminfoEntry::parse(compile(plain));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->extended_string("Ss"), nullptr);
  EXPECT_NE(e->string(TiString::RepeatChar), nullptr);
}

// Damage never reads past the bytes (the sanitizer build watches) and never
// gives an entry that is not there: a file cut anywhere before the end of
// what it declares is no entry.
TEST(TerminfoRead, DamagedFilesAreNoEntry) {
  const std::string good = compile(sample(true));
  EntryText plain = sample(true);
  plain.ext_flags.clear();
  plain.ext_numbers.clear();
  plain.ext_strings.clear();
  // Compiling the same entry without its extended lists gives the length of the standard part, the
  // one place where a cut still leaves a complete entry.
  const std::size_t standard_end = compile(plain).size();
  for (std::size_t n = 0; n < good.size(); ++n) {
    const auto e = TerminfoEntry::parse(good.substr(0, n));
    // Cut exactly where the standard part ends (or its padding): an entry
    // without extended capabilities, which is what the file then says.
    if (n == standard_end || (standard_end % 2 == 1 && n == standard_end + 1)) {
      EXPECT_TRUE(e) << "cut at " << n;
    } else {
      EXPECT_FALSE(e) << "cut at " << n;
    }
  }
  struct Damage {
    const char* what;
    std::size_t at;
    char byte;
    bool entry;
  };
  // Byte 3 is the high byte of the names size, so 0x80 makes it negative. Byte 9 is the high byte
  // of the string count, making it at least 0x7F00. The last case changes the item count from 7 to
  // 1, which contradicts the other three counts.
  const std::vector<Damage> damages = {
      {"magic", 0, '\x1b', false},
      {"negative count of names", 3, '\x80', false},
      {"a huge count of strings", 9, '\x7f', false},
      {"the extended item count disagrees", standard_end + (standard_end % 2) + 6, '\x01', false},
  };
  for (const Damage& d : damages) {
    std::string bad = good;
    bad[d.at] = d.byte;
    EXPECT_EQ(TerminfoEntry::parse(bad).has_value(), d.entry) << d.what;
  }
  // Every string at one long one: no entry rather than megabytes of copies.
  std::string shared;
  put16(shared, 0432);
  put16(shared, 2);
  put16(shared, 0);
  put16(shared, 0);
  put16(shared, 1000);
  put16(shared, 30001);
  shared += std::string("x\0", 2);
  // All 1000 offsets point at the same 30000 characters, so a file of about 32 KB would expand to
  // some 30 MB if each string were copied.
  for (int i = 0; i < 1000; ++i) put16(shared, 0);
  shared += std::string(30000, 'a') + '\0';
  EXPECT_FALSE(TerminfoEntry::parse(shared));

  // A string offset past the table: that capability is absent, the rest stays.
  EntryText s = sample(false);
  std::string bytes = compile(s);
  // After the header, the names, 29 booleans (to bce), padding to an even
  // offset and 14 numbers (to colors).
  std::size_t offsets_at = 12 + s.names.size() + 1 + 29;
  // With the 28 characters of names the booleans end at 12 + 28 + 1 + 29 = 70, which is even, so
  // no padding is added and the offsets start at 70 + 28 = 98. The numbers take two bytes each
  // because the sample is the legacy one.
  offsets_at += offsets_at % 2 + 14 * 2;
  const std::size_t cup_at = offsets_at + 2 * static_cast<std::size_t>(TiString::CursorAddress);
  // Low byte first, this makes the offset 0x7F00, or 32512, far beyond the sample's short table.
  bytes[cup_at] = '\x00';
  bytes[cup_at + 1] = '\x7f';
  const auto e = TerminfoEntry::parse(bytes);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->string(TiString::CursorAddress), nullptr);
  EXPECT_NE(e->string(TiString::RepeatChar), nullptr);
}

// ------------------------------------------------------------ the system's entries

// The entry as infocmp prints it: name -> value text ("" for a boolean).
std::optional<std::map<std::string, std::string>> infocmp(const std::string& term) {
  FILE* p = popen(("infocmp -x -1 '" + term + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
  const int st = pclose(p);
  // A missing infocmp and an unknown terminal both end with a non-zero status, so the caller gets
  // no reference rather than an empty one.
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  std::map<std::string, std::string> caps;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Capability lines start with a tab; the comment and the line of names do not.
    if (line.empty() || line[0] != '\t') continue;
    line = line.substr(1, line.size() - 2);  // the tab, the comma
    // Cuts at the first separator only, as a value may contain "=" or "#" itself. "colors#0x100"
    // gives "colors" and "0x100"; "bce" has no separator and gets an empty value.
    const std::size_t cut = line.find_first_of("=#");
    caps[line.substr(0, cut)] = cut == std::string::npos ? "" : line.substr(cut + 1);
  }
  return caps;
}

// Uses the real environment, which the infocmp child process inherits too, so both sides search
// under the same TERMINFO settings.
std::vector<std::string> system_dirs() {
  return terminfo_dirs([](const char* n) { return std::getenv(n); });
}

TEST(TerminfoSystem, EntriesAgreeWithInfocmp) {
  const std::vector<std::string> terms = {"xterm-256color", "xterm-direct", "tmux-256color", "screen", "linux",
                                          "rxvt-unicode-256color", "vt100", "dumb", "putty-256color"};
  int checked = 0;
  for (const std::string& term : terms) {
    const auto ref = infocmp(term);
    // Terminals that infocmp cannot describe here are passed over; the test is skipped only when
    // none could be compared.
    if (!ref) continue;
    ++checked;
    SCOPED_TRACE(term);
    const auto e = find_terminfo(term, system_dirs());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->names().substr(0, term.size()), term);
    EXPECT_EQ(e->has(TiFlag::BackColorErase), ref->count("bce") == 1);
    EXPECT_EQ(e->has(TiFlag::AutoRightMargin), ref->count("am") == 1);
    const std::map<std::string, TiString> strings = {
        {"cup", TiString::CursorAddress}, {"hpa", TiString::ColumnAddress}, {"ech", TiString::EraseChars},
        {"rep", TiString::RepeatChar},    {"acsc", TiString::AcsChars},     {"smacs", TiString::EnterAcs},
        {"u7", TiString::CursorPosition}};
    for (const auto& [name, cap] : strings) EXPECT_EQ(e->string(cap) != nullptr, ref->count(name) == 1) << name;
    // Base 0 accepts both decimal and the 0x form, so "0x100" reads as 256. Without the capability
    // the expected number is -1.
    const int colours = ref->count("colors") ? static_cast<int>(std::stol(ref->at("colors"), nullptr, 0)) : -1;
    EXPECT_EQ(e->number(TiNumber::MaxColors), colours);
    for (const char* ext : {"Ss", "Se", "kUP5", "XM"})
      EXPECT_EQ(e->extended_string(ext) != nullptr, ref->count(ext) == 1) << ext;
    for (const char* ext : {"AX", "XT", "Tc"}) EXPECT_EQ(e->has_extended_flag(ext), ref->count(ext) == 1) << ext;
  }
  if (checked == 0) GTEST_SKIP() << "no infocmp";
  const auto x = find_terminfo("xterm-256color", system_dirs());
  ASSERT_TRUE(x);
  EXPECT_EQ(*x->string(TiString::CursorAddress), "\x1b[%i%p1%d;%p2%dH");
  ASSERT_NE(x->extended_string("kUP5"), nullptr);
  EXPECT_EQ(*x->extended_string("kUP5"), "\x1b[1;5A");
}

// ------------------------------------------------------------ where entries are looked for

TEST(TerminfoSearch, DirectoriesInOrder) {
  const std::map<std::string, const char*> vars = {
      {"TERMINFO", "/t"}, {"HOME", "/home/u"}, {"TERMINFO_DIRS", "/a::/b"}};
  // Passing the lookup as a function lets the test supply its own variables without changing the
  // process environment; an unset one is null.
  const auto dirs = terminfo_dirs([&](const char* n) -> const char* {
    const auto it = vars.find(n);
    return it == vars.end() ? nullptr : it->second;
  });
  const std::vector<std::string> sys = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  std::vector<std::string> want = {"/t", "/home/u/.terminfo", "/a"};
  want.insert(want.end(), sys.begin(), sys.end());  // the empty element
  want.emplace_back("/b");
  want.insert(want.end(), sys.begin(), sys.end());
  EXPECT_EQ(dirs, want);
  EXPECT_EQ(terminfo_dirs([](const char*) -> const char* { return nullptr; }), sys);
}

TEST(TerminfoSearch, LayoutsNamesAndBadFiles) {
  test::TempDir first, second;
  const std::string entry = compile(sample(false));
  first.mkdir("q");
  second.mkdir("q");
  second.mkdir("71");  // 'q' in hex, as on macOS
  // The first directory holds unusable candidates and the second good ones under the same names,
  // so finding an entry proves that the search went on.
  first.write("q/qv-broken", "not an entry");
  second.write("q/qv-broken", entry);
  second.write("71/qv-hex", entry);
  first.mkdir("q/qv-dir");  // a directory named like an entry
  second.write("q/qv-dir", entry);
  const std::vector<std::string> dirs = {first.path(), second.path()};
  EXPECT_TRUE(find_terminfo("qv-broken", dirs)) << "a damaged file hides the good one after it";
  EXPECT_TRUE(find_terminfo("qv-hex", dirs));
  EXPECT_TRUE(find_terminfo("qv-dir", dirs));
  // An empty name, a name with a slash and one starting with a dot must give no entry.
  for (const char* name : {"", "qv-none", "../q/qv-broken", "q/qv-broken", ".hidden"})
    EXPECT_FALSE(find_terminfo(name, dirs)) << name;
}

}  // namespace
}  // namespace qv
