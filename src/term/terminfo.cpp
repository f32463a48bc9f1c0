#include "term/terminfo.h"

namespace qv {
namespace {

constexpr int kLegacyMagic = 0432;   // numbers of 16 bits
constexpr int kNumber32Magic = 01036;  // numbers of 32 bits
// The strings of an entry, added up, where offsets point many times at the
// same long string: more than a real entry ever has.
constexpr std::size_t kMaxStrings = 256 * 1024;

// Reads little-endian values from the bytes, and remembers a read past the end.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  int i16() {
    if (pos_ + 2 > b_.size()) return fail();
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(b_[pos_]) |
                                             (static_cast<std::uint8_t>(b_[pos_ + 1]) << 8));
    pos_ += 2;
    return v;
  }
  int i32() {
    if (pos_ + 4 > b_.size()) return fail();
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(b_[pos_ + static_cast<std::size_t>(k)]);
    pos_ += 4;
    return static_cast<std::int32_t>(v);
  }
  int byte() {
    if (pos_ >= b_.size()) return fail();
    return static_cast<std::uint8_t>(b_[pos_++]);
  }
  std::string_view take(std::size_t n) {
    if (pos_ + n > b_.size()) {
      fail();
      return {};
    }
    const std::string_view s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void align() {
    if (pos_ % 2 != 0) ++pos_;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool at_end() const { return pos_ >= b_.size(); }

 private:
  int fail() {
    ok_ = false;
    pos_ = b_.size();
    return 0;
  }
  std::string_view b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The NUL-terminated string at off in table, or nothing.
std::optional<std::string> table_string(std::string_view table, int off) {
  if (off < 0 || static_cast<std::size_t>(off) >= table.size()) return std::nullopt;
  const std::size_t end = table.find('\0', static_cast<std::size_t>(off));
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(table.substr(static_cast<std::size_t>(off), end - static_cast<std::size_t>(off)));
}

bool counts_ok(std::initializer_list<int> counts) {
  for (int c : counts)
    if (c < 0 || c > 4096) return false;
  return true;
}

}  // namespace

std::optional<TerminfoEntry> TerminfoEntry::parse(std::string_view bytes) {
  Reader r(bytes);
  const int magic = r.i16();
  if (magic != kLegacyMagic && magic != kNumber32Magic) return std::nullopt;
  const bool wide_numbers = magic == kNumber32Magic;
  const int name_size = r.i16();
  const int bool_count = r.i16();
  const int num_count = r.i16();
  const int str_count = r.i16();
  const int table_size = r.i16();
  if (!r.ok() || !counts_ok({name_size, bool_count, num_count, str_count}) || table_size < 0) return std::nullopt;

  TerminfoEntry e;
  const std::string_view names = r.take(static_cast<std::size_t>(name_size));
  e.names_ = std::string(names.substr(0, names.find('\0')));
  for (int i = 0; i < bool_count; ++i) e.flags_.push_back(r.byte() == 1);
  r.align();
  for (int i = 0; i < num_count; ++i) e.numbers_.push_back(wide_numbers ? r.i32() : r.i16());
  std::vector<int> offsets;
  for (int i = 0; i < str_count; ++i) offsets.push_back(r.i16());
  const std::string_view table = r.take(static_cast<std::size_t>(table_size));
  if (!r.ok()) return std::nullopt;
  std::size_t total = 0;
  for (int off : offsets) {
    e.strings_.push_back(table_string(table, off));
    total += e.strings_.back() ? e.strings_.back()->size() : 0;
  }
  if (total > kMaxStrings) return std::nullopt;

  // The extended capabilities, after the standard ones on an even offset.
  r.align();
  if (r.at_end()) return e;
  const int xbools = r.i16();
  const int xnums = r.i16();
  const int xstrs = r.i16();
  const int xitems = r.i16();
  const int xtable_size = r.i16();
  if (!r.ok() || !counts_ok({xbools, xnums, xstrs, xitems}) || xtable_size < 0 ||
      xitems != xstrs + xbools + xnums + xstrs) {
    return std::nullopt;
  }
  std::vector<bool> xflag;
  for (int i = 0; i < xbools; ++i) xflag.push_back(r.byte() == 1);
  r.align();
  std::vector<int> xnum;
  for (int i = 0; i < xnums; ++i) xnum.push_back(wide_numbers ? r.i32() : r.i16());
  std::vector<int> xoff;
  for (int i = 0; i < xitems; ++i) xoff.push_back(r.i16());
  const std::string_view xtable = r.take(static_cast<std::size_t>(xtable_size));
  if (!r.ok()) return std::nullopt;
  // The values come first in the table, then the names, whose offsets count
  // from the end of the last value.
  std::size_t names_at = 0;
  std::vector<std::optional<std::string>> values;
  for (int i = 0; i < xstrs; ++i) {
    values.push_back(table_string(xtable, xoff[static_cast<std::size_t>(i)]));
    total += values.back() ? values.back()->size() : 0;
    if (total > kMaxStrings) return std::nullopt;
    if (values.back()) {
      names_at = std::max(names_at, static_cast<std::size_t>(xoff[static_cast<std::size_t>(i)]) +
                                        values.back()->size() + 1);
    }
  }
  if (names_at > xtable.size()) return std::nullopt;
  const std::string_view name_table = xtable.substr(names_at);
  std::size_t k = static_cast<std::size_t>(xstrs);
  auto next_name = [&]() { return table_string(name_table, xoff[k++]); };
  for (int i = 0; i < xbools; ++i) {
    const auto n = next_name();
    if (!n) return std::nullopt;
    e.ext_flags_[*n] = xflag[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < xnums; ++i) {
    const auto n = next_name();
    if (!n) return std::nullopt;
    e.ext_numbers_[*n] = xnum[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < xstrs; ++i) {
    const auto n = next_name();
    if (!n) return std::nullopt;
    if (values[static_cast<std::size_t>(i)]) e.ext_strings_[*n] = *values[static_cast<std::size_t>(i)];
  }
  return e;
}

bool TerminfoEntry::has(TiFlag f) const {
  const auto i = static_cast<std::size_t>(f);
  return i < flags_.size() && flags_[i];
}

int TerminfoEntry::number(TiNumber n) const {
  const auto i = static_cast<std::size_t>(n);
  return i < numbers_.size() && numbers_[i] >= 0 ? numbers_[i] : -1;
}

const std::string* TerminfoEntry::string(TiString s) const { return string_at(static_cast<std::size_t>(s)); }

const std::string* TerminfoEntry::string_at(std::size_t i) const {
  return i < strings_.size() && strings_[i] ? &*strings_[i] : nullptr;
}

bool TerminfoEntry::has_extended_flag(const std::string& name) const {
  const auto it = ext_flags_.find(name);
  return it != ext_flags_.end() && it->second;
}

const std::string* TerminfoEntry::extended_string(const std::string& name) const {
  const auto it = ext_strings_.find(name);
  return it != ext_strings_.end() ? &it->second : nullptr;
}

std::vector<std::string> terminfo_dirs(const std::function<const char*(const char*)>& get) {
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  std::vector<std::string> dirs;
  if (const char* t = get("TERMINFO"); t != nullptr && *t != '\0') dirs.emplace_back(t);
  if (const char* h = get("HOME"); h != nullptr && *h != '\0') dirs.push_back(std::string(h) + "/.terminfo");
  if (const char* list = get("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
    const std::string_view s(list);
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = s.find(':', start);
      const std::string_view part = s.substr(start, colon == std::string_view::npos ? colon : colon - start);
      if (part.empty()) {
        dirs.insert(dirs.end(), system.begin(), system.end());
      } else {
        dirs.emplace_back(part);
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  dirs.insert(dirs.end(), system.begin(), system.end());
  return dirs;
}

}  // namespace qv
