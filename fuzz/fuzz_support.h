// Shared pieces of the fuzz targets: a console device with a scripted
// keyboard that never blocks, and a scratch directory for input files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ui/console_device.h"
#include "util/host.h"

namespace qv::fuzz {

// Gives the scripted keys, then ENTER for ever, so every screen ends.
class ScriptDevice : public ConsoleDevice {
 public:
  std::deque<PcKey> keys;
  void present(const ScreenBuffer&, const WriteLog&, const CursorState&, bool) override {}
  bool poll_key(int) override { return true; }
  PcKey take_key() override {
    if (keys.empty()) return PcKey{13, 0};
    PcKey k = keys.front();
    keys.pop_front();
    return k;
  }
  void flush_keys() override { keys.clear(); }
  [[nodiscard]] bool break_pending() const override { return false; }
  void tone_on(unsigned) override {}
  void tone_off() override {}
  void sleep_ms(unsigned) override {}
  [[nodiscard]] DisplayKind display_kind() const override { return DisplayKind::Colour; }
};

class QuietPc : public PcServices {
 public:
  DosVersion dos_version() override { return {5, 0}; }
  std::uint8_t desqview_check(std::uint16_t&) override { return 0xFF; }
  std::uint16_t windows_query() override { return 0x160A; }
  void dos_idle() override {}
  void desqview_pause() override {}
  void release_time_slice() override {}
};

// One scratch directory per fuzzing process.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

inline void write_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(scratch_dir() + "/" + std::string(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace qv::fuzz
