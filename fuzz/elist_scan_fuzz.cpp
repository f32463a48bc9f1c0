// Arbitrary bytes as the EList file, looked up for a tag taken from the
// input: the lookup ends (notice or viewer), the captured entry holds 1 to
// 50 lines of at most 76 characters, and every window is closed afterwards.
#include <cstring>

#include "app/screens.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2) return 0;
  const std::size_t tag_len = data[0] % 26;
  if (size < 1 + tag_len) return 0;
  const std::string_view tag(reinterpret_cast<const char*>(data + 1), tag_len);
  fuzz::write_file("ELIST001.TXT", data + 1 + tag_len, size - 1 - tag_len);

  fuzz::ScriptDevice dev;
  // Keys for the notice or the viewer: some scrolling, then ENTER.
  for (const std::uint8_t code : {scan::kDown, scan::kDown, scan::kUp, scan::kDown}) dev.press_ahead(code);
  dev.keys.push_back(PcKey{key::kEnter, 0});
  Console con(dev);
  WindowKit kit(con);
  fuzz::QuietPc pc;
  DosDirectory dir(fuzz::scratch_dir());
  AppContext ctx(con, kit, pc, dir);
  lookup_elist(ctx, tag);
  if (kit.open_count() != 0) std::abort();
  const std::uint16_t n = ctx.entry.count;
  if (n > EntryLines::kMaxLines) std::abort();
  for (std::size_t i = 1; i <= n; ++i)
    if (ctx.entry.line[i].size() > 76) std::abort();
  return 0;
}
