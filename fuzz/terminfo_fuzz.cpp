// Random compiled terminfo entries: the reader never reads past the bytes,
// and what it gives can be asked about in full.
#include <cstdlib>
#include <string>
#include <string_view>

#include "term/terminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const auto e = TerminfoEntry::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!e) return 0;
  // Nothing the reader gives is longer than the bytes it came from.
  if (e->names().size() > size) std::abort();
  for (std::size_t i = 0; i < 600; ++i)
    if (const std::string* s = e->string_at(i); s != nullptr && s->size() > size) std::abort();
  for (const auto& [name, value] : e->extended_strings())
    if (name.size() > size || value.size() > size) std::abort();
  (void)e->has(TiFlag::BackColorErase);
  (void)e->number(TiNumber::MaxColors);
  (void)e->has_extended_flag("AX");
  return 0;
}
