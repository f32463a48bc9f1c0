// Random byte streams with random splits and timing, with or without
// position reports (and so answers in control strings) awaited: the decoder
// never blocks, never gives a code the PC keyboard cannot, and after a long
// pause it holds nothing.
#include <cstdlib>

#include "term/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 2) return 0;
  KeyDecoder::Options opt;
  opt.vt220_shift_f = (data[0] & 1) != 0;
  opt.esc_tab_backtab = (data[0] & 2) != 0;
  opt.utf8 = (data[1] & 1) != 0;
  opt.esc_timeout_ms = 50;
  KeyDecoder dec(opt);
  dec.expect_positions((data[1] >> 1) & 7);
  std::int64_t now = 1000;
  std::size_t i = 2;
  auto check = [](const PcKey& k) {
    // Extended keys carry a PC scan code (1 to 166); characters carry none but Ctrl-C's.
    if (k.ch == 0 && (k.scan == 0 || k.scan > 166)) std::abort();
    if (k.ch != 0 && k.scan != 0 && !(k.ch == 3 && k.scan == 46)) std::abort();
  };
  while (i < size) {
    const std::size_t chunk = 1 + data[i] % 16;
    now += data[i] % 4 == 0 ? 60 : data[i] % 8;  // sometimes a pause longer than the timeout
    ++i;
    const std::size_t n = chunk < size - i ? chunk : size - i;
    dec.feed(std::string_view(reinterpret_cast<const char*>(data + i), n), now);
    i += n;
    while (auto k = dec.next(now)) check(*k);
    const int wait = dec.ms_until_timeout(now);
    if (wait > opt.esc_timeout_ms) std::abort();
  }
  now += 1000;
  while (auto k = dec.next(now)) check(*k);
  if (dec.ms_until_timeout(now) != -1) std::abort();
  return 0;
}
