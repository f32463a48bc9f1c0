// A temporary directory for a test, removed with everything in it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::test {

// Creates a uniquely named directory on construction and deletes the tree on destruction; the
// helpers between resolve names through at(), so they work on entries below that one path.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    // No mkdtemp: a random name, taken when it is free.
    std::random_device rd;
    for (int tries = 0; path_.empty(); ++tries) {
      if (tries == 100) throw std::runtime_error("no temporary directory");
      const auto p = std::filesystem::temp_directory_path() / ("qv-test-" + std::to_string(rd()));
      // False means the directory already exists, so path_ stays empty and the loop draws another
      // name.
      if (std::filesystem::create_directory(p)) path_ = p.generic_string();
    }
#else
    // mkdtemp overwrites the six X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
#endif
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string at(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream f(at(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("write failed: " + std::string(name));
  }
  void mkdir(std::string_view name) const { std::filesystem::create_directory(at(name)); }
#if !defined(_WIN32)
  void fifo(std::string_view name) const {
    if (::mkfifo(at(name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  }
#endif
  // The target is stored as given; a relative one resolves from the link's own directory.
  void symlink(const std::string& target, std::string_view name) const {
    std::filesystem::create_symlink(target, at(name));
  }

 private:
  std::string path_;
};

}  // namespace qv::test
