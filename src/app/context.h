// The program's shared state and services, passed by reference to every
// screen, so tests can run any screen on a fake console, keyboard and host.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/dos_files.h"
#include "ui/console.h"
#include "ui/window_kit.h"
#include "base/bounded_string.h"
#include "util/host.h"

namespace qv {

// The echo tags of FIDONET.NA, one entry per line in file order.
struct EchoTable {
  static constexpr std::size_t kInitialEntries = 1200;
  // Indices are 16-bit and last_index 65535 means "none": at most 65535 entries.
  static constexpr std::size_t kMaxEntries = 65535;

  // A deque grows an entry at a time without copying what it holds: loading
  // a long list never needs the old and the new table at once.
  std::deque<String24> tags = std::deque<String24>(kInitialEntries);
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
