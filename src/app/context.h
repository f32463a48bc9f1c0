// The program's shared state and services, passed by reference to every
// screen, so tests can run any screen on a fake console, keyboard and host.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "files/dos_directory.h"
#include "files/memory.h"
#include "ui/console.h"
#include "ui/window_kit.h"
#include "base/bounded_string.h"
#include "util/host.h"

namespace qv {

// Tags by index, held in blocks of 4096 that are added as the table grows:
// growing never copies what is held, so loading a long list never needs the
// old and the new table at once, and an entry is found with a shift and a
// mask. A block's pages are taken at once (fresh_pages).
class TagStore {
 public:
  explicit TagStore(std::size_t n) {
    while (size_ < n) emplace_back();
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  String24& operator[](std::size_t i) { return block(i >> kShift)[i & kMask]; }
  const String24& operator[](std::size_t i) const { return block(i >> kShift)[i & kMask]; }

  // A new empty entry at the end.
  String24& emplace_back() {
    if ((size_ & kMask) == 0 && (size_ >> kShift) == blocks_.size())
      blocks_.push_back(fresh_pages(sizeof(String24) << kShift));
    return *new (&(*this)[size_++]) String24();
  }

 private:
  static_assert(std::is_trivially_destructible_v<String24>, "blocks are released without destructors");
  static constexpr unsigned kShift = 12;
  static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
  [[nodiscard]] String24* block(std::size_t b) const { return static_cast<String24*>(blocks_[b].get()); }

  std::vector<Pages> blocks_;
  std::size_t size_ = 0;
};

// The echo tags of FIDONET.NA, one entry per line in file order.
struct EchoTable {
  static constexpr std::size_t kInitialEntries = 1200;
  // Indices are 16-bit and last_index 65535 means "none": at most 65535 entries.
  static constexpr std::size_t kMaxEntries = 65535;

  TagStore tags{kInitialEntries};
  std::uint16_t last_index = 0;
  bool truncated = false;  // the file had more lines than the table holds

  // The entry at i, or an empty tag outside what was loaded.
  [[nodiscard]] const String24& tag(std::size_t i) const {
    static const String24 kEmpty;
    return i < tags.size() ? tags[i] : kEmpty;
  }
};

// The lines of one EList entry, numbered 1 to 50.
struct EntryLines {
  static constexpr int kMaxLines = 50;
  std::array<String76, kMaxLines + 1> line{};  // line[0] unused
  std::uint16_t count = 0;
};

struct AppContext {
  AppContext(Console& c, WindowKit& k, PcServices& p, const DosDirectory& d, HostState h = {})
      : con(c), kit(k), pc(p), dir(d), host(h) {}

  Console& con;
  WindowKit& kit;
  PcServices& pc;
  const DosDirectory& dir;
  HostState host;

  String255 title_text;
  std::uint8_t last_key = 0;
  EchoTable echoes;
  String255 line_buffer;
  EntryLines entry;

  void idle() { idle_slice(pc, host); }
};

inline constexpr std::string_view kTitle = "Quorvel 1.0fw";
inline constexpr std::string_view kEchoListName = "FIDONET.NA";

}  // namespace qv
