// Loading arbitrary bytes as FIDONET.NA: every tag is at most 24 characters
// and is the start of its line up to its first blank; the table never
// holds more than the 16-bit index range.
#include "app/screens.h"
#include "fuzz_support.h"
#include "base/program_stop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::write_file("FIDONET.NA", data, size);
  fuzz::ScriptDevice dev;
  dev.keys.push_back(PcKey{' ', 0});
  Console con(dev);
  WindowKit kit(con);
  fuzz::QuietPc pc;
  DosDirectory dir(fuzz::scratch_dir());
  AppContext ctx(con, kit, pc, dir);
  try {
    load_echo_list(ctx);
  } catch (const ProgramStop& e) {
    if (e.status != kExitEmptyList) std::abort();
    return 0;
  }
  const EchoTable& t = ctx.echoes;
  if (t.last_index >= EchoTable::kMaxEntries || t.last_index >= t.tags.size()) std::abort();
  for (std::size_t i = 0; i <= t.last_index; ++i) {
    const std::string_view tag = t.tags[i].view();
    if (tag.size() > 24) std::abort();
    const std::size_t blank = tag.find(' ');
    if (blank != std::string_view::npos && blank != tag.size() - 1) std::abort();
    if (tag.find_first_of("\r\n\x1a") != std::string_view::npos) std::abort();
  }
  return 0;
}
