// Shared pieces of the fuzz targets: the tests' console device with a
// scripted keyboard that never blocks (ENTER for ever once the script is
// used up, so every screen ends), their PC services, and one scratch
// directory per fuzzing process for the input files.
#pragma once

#include <cstdint>
#include <string_view>

#include "../tests/support/fake_device.h"
#include "../tests/support/fake_pc_services.h"
#include "../tests/support/temp_dir.h"

namespace qv::fuzz {

// The keys given, then ENTER for ever.
class ScriptDevice : public test::FakeDevice {
 public:
  ScriptDevice() { endless = PcKey{key::kEnter, 0}; }
};

using QuietPc = test::FakePcServices;

inline const test::TempDir& scratch() {
  static const test::TempDir dir;
  return dir;
}
inline const std::string& scratch_dir() { return scratch().path(); }

inline void write_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
  scratch().write(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace qv::fuzz
