// What the bad-input tests share: the sample files and ways to spoil them
// (other line ends, binary data, every byte value), directory entries that
// are not files, and reading the viewer's page off the terminal.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "support/program_session.h"

namespace qv::e2e {

// Generous bounds: the sanitizer build is slow. A hang runs into them.
inline constexpr int kLoadMs = 15000;
inline constexpr int kStepMs = 8000;

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string example(const char* name) { return read_file(kExamples + "/" + name); }

// The sample file with every CR LF turned into `end`.
inline std::string with_line_ends(const std::string& text, const std::vector<std::string>& ends) {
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
inline std::string first_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = text.find("\r\n", at) + 2;
  return text.substr(0, at);
}

// Bytes from a fixed seed, without Ctrl-Z (which would end the text early).
inline std::string binary_data(std::size_t n, std::uint32_t seed) {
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
inline std::string all_bytes_but(std::initializer_list<int> left_out) {
  std::string out;
  for (int b = 0; b < 256; ++b)
    if (std::find(left_out.begin(), left_out.end(), b) == left_out.end()) out += static_cast<char>(b);
  return out;
}

// An EList header line for a tag: at least 76 characters.
inline std::string header(const std::string& tag_and_title) {
  std::string h = tag_and_title;
  if (h.size() < 78) h.resize(78, ' ');
  return h + "Zone 1-4";
}

// Creates a directory entry at path: a file with content, or something else.
using Make = std::function<void(const std::string& path)>;

inline Make bytes(std::string content) {
  return [content = std::move(content)](const std::string& p) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  };
}
inline Make example_file(const char* name) { return bytes(example(name)); }
inline Make directory() {
  return [](const std::string& p) { std::filesystem::create_directory(p); };
}
inline Make fifo() {
  return [](const std::string& p) {
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p);
  };
}
inline Make symlink_to(std::string target) {
  return [target = std::move(target)](const std::string& p) { std::filesystem::create_symlink(target, p); };
}
// Two links that point at each other.
inline Make symlink_loop() {
  return [](const std::string& p) {
    std::filesystem::create_symlink(p + ".other", p);
    std::filesystem::create_symlink(p, p + ".other");
  };
}

// The viewer's page: the row of its top frame line.
inline int viewer_top(const PtySession& s) {
  const auto at = s.find_text("EList Information");
  return at ? at->row : -1;
}

// The page's lines, each trimmed.
inline std::vector<std::string> viewer_lines(const PtySession& s) {
  std::vector<std::string> out;
  const int top = viewer_top(s);
  if (top < 0) return out;
  for (int r = top + 1; r <= 25 && s.cell(r, 1).text == "│"; ++r) out.push_back(rtrim(columns(s, r, 2, 76)));
  return out;
}

}  // namespace qv::e2e
