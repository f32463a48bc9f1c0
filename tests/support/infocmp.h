// The system's terminfo entries as ncurses' infocmp prints them (-1 -x: one
// capability a line, the extended ones too): the reference the program's
// own look-up and the key decoder are held to. POSIX only.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// Capability name to its text as infocmp writes it ("" for a flag; a
// number as written, 0x100 or 256). Cancelled ones ("name@") are left out.
using InfocmpEntry = std::map<std::string, std::string>;

inline std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::optional<std::string> command_output(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string text;
  char chunk[8192];
  std::size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
  const int st = pclose(p);
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  return text;
}

inline bool have_infocmp() { return command_output("command -v infocmp >/dev/null 2>&1").has_value(); }

// One capability line of infocmp -1: "\tname=value," "\tname#12," "\tname,".
inline void add_capability(std::string_view line, InfocmpEntry& e) {
  if (line.size() < 3 || line[0] != '\t' || line.back() != ',') return;
  line = line.substr(1, line.size() - 2);
  const std::size_t cut = line.find_first_of("=#");
  const std::string name(line.substr(0, cut));
  if (name.empty() || name.back() == '@') return;
  e[name] = cut == std::string_view::npos ? std::string() : std::string(line.substr(cut + 1));
}

// The entries of terms, all in one run of the shell; a term infocmp has no
// entry for (or every term, without infocmp) maps to nothing.
inline std::map<std::string, std::optional<InfocmpEntry>> infocmp_entries(const std::vector<std::string>& terms) {
  std::map<std::string, std::optional<InfocmpEntry>> out;
  for (const std::string& t : terms) out[t] = std::nullopt;
  if (terms.empty() || !have_infocmp()) return out;
  const std::string loop =
      "for t; do printf '\\n#@%s\\n' \"$t\"; infocmp -1 -x -- \"$t\" 2>/dev/null || printf '#!\\n'; done";
  std::string command = "sh -c " + shell_quote(loop) + " sh";
  for (const std::string& t : terms) command += " " + shell_quote(t);
  const auto text = command_output(command);
  if (!text) return out;
  std::optional<InfocmpEntry>* current = nullptr;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    if (line.starts_with("#@")) {
      const auto it = out.find(std::string(line.substr(2)));
      current = it == out.end() ? nullptr : &it->second;
      if (current != nullptr) *current = InfocmpEntry{};
    } else if (line == "#!") {
      if (current != nullptr) *current = std::nullopt;
      current = nullptr;
    } else if (current != nullptr) {
      add_capability(line, **current);
    }
  }
  return out;
}

inline std::optional<InfocmpEntry> infocmp_entry(const std::string& term) { return infocmp_entries({term})[term]; }

// A number capability's value (infocmp writes 256 as 0x100), -1 when absent.
inline int infocmp_number(const InfocmpEntry& e, const std::string& name) {
  const auto it = e.find(name);
  return it == e.end() ? -1 : static_cast<int>(std::strtol(it->second.c_str(), nullptr, 0));
}

// A string capability's bytes from terminfo's escapes (terminfo(5)).
inline std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '^' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1f);
    } else if (c == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      switch (n) {
        case 'E': case 'e': out += '\x1b'; break;
        case 'n': case 'l': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 's': out += ' '; break;
        case '0': case '1': case '2': case '3': {
          int v = n - '0';
          for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) {
            v = v * 8 + (s[++i] - '0');
          }
          out += static_cast<char>(v);
          break;
        }
        default: out += n; break;  // \^ \\ \, \:
      }
    } else {
      out += c;
    }
  }
  return out;
}

inline std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// The entries installed on the machine: every name in the system's
// terminfo directories, in either layout (x/xterm, 78/xterm).
inline std::vector<std::string> installed_terminfo_names() {
  std::set<std::string> names;
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    for (const std::string& sub : directory_names(dir)) {
      if (sub.size() > 2) continue;  // README and the like
      for (const std::string& n : directory_names(std::string(dir) + "/" + sub)) names.insert(n);
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace qv::test
