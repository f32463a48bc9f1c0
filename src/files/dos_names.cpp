#include "files/dos_names.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "files/dos_directory.h"

namespace qv {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

namespace {

// One part of an 8.3 name laid out as DOS keeps it: fixed width, blank-padded.
template <std::size_t W>
using Field = std::array<char, W>;

// The pattern part as DOS expands it: '*' turns the rest of the part into
// '?'; a part longer than the field is cut.
template <std::size_t W>
Field<W> pattern_field(std::string_view part) {
  Field<W> f;
  f.fill(' ');
  for (std::size_t i = 0; i < W && i < part.size(); ++i) {
    if (part[i] == '*') {
      for (std::size_t j = i; j < W; ++j) f[j] = '?';
      break;
    }
    f[i] = part[i];
  }
  return f;
}

bool valid_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 32) return false;  // controls and the blank
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

template <std::size_t W>
std::optional<Field<W>> name_field(std::string_view part) {
  if (part.size() > W) return std::nullopt;
  Field<W> f;
  f.fill(' ');
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (!valid_name_char(part[i])) return std::nullopt;
    f[i] = part[i];
  }
  return f;
}

// '?' takes any character, the padding blank included: so it also matches
// nothing at the end of a part.
template <std::size_t W>
bool field_match(const Field<W>& pat, const Field<W>& name) {
  for (std::size_t i = 0; i < W; ++i)
    if (pat[i] != '?' && ascii_upper(pat[i]) != ascii_upper(name[i])) return false;
  return true;
}

std::pair<std::string_view, std::string_view> split_at_dot(std::string_view s) {
  const auto dot = s.find('.');
  if (dot == std::string_view::npos) return {s, {}};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  const auto [nbase, next] = split_at_dot(name);
  if (nbase.empty() || next.find('.') != std::string_view::npos) return false;
  const auto base = name_field<8>(nbase);
  const auto ext = name_field<3>(next);
  if (!base || !ext) return false;
  const auto [pbase, pext] = split_at_dot(pattern);
  return field_match(pattern_field<8>(pbase), *base) && field_match(pattern_field<3>(pext), *ext);
}

}  // namespace qv
