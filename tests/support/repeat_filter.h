// What a terminal that repeats less than libvterm makes of a program's
// bytes: REP (CSI n b) has no effect after a multibyte character, as in
// tmux, or none at all, as in GNU screen. The filter drops those REPs before
// the bytes reach the emulator, so the screen shows what such a terminal
// would show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

class RepeatFilter {
 public:
  enum class Repeats : std::uint8_t { All, AsciiOnly, Nothing };

  explicit RepeatFilter(Repeats r = Repeats::All) : repeats_(r) {}

  // The bytes as the terminal takes them. A sequence split across two calls
  // is passed on as it is.
  std::string take(std::string_view bytes) {
    if (repeats_ == Repeats::All) return std::string(bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
               static_cast<unsigned char>(bytes[j]) < 0x40)
          ++j;
        const std::string_view params = bytes.substr(i + 2, j - i - 2);
        const bool rep = j < bytes.size() && bytes[j] == 'b' &&
                         params.find_first_not_of("0123456789") == std::string_view::npos;
        const std::size_t end = j < bytes.size() ? j + 1 : j;
        if (!rep || (repeats_ == Repeats::AsciiOnly && !last_multibyte_)) out.append(bytes.substr(i, end - i));
        i = end;
        continue;
      }
      if (b == 0x1b && i + 1 < bytes.size()) {
        out.append(bytes.substr(i, 2));
        i += 2;
        continue;
      }
      // What REP would repeat: the last character printed (a continuation
      // byte belongs to the one before).
      if (b >= 0x20 && b != 0x7f && !(b >= 0x80 && b < 0xc0)) last_multibyte_ = b >= 0x80;
      out += bytes[i++];
    }
    return out;
  }

 private:
  Repeats repeats_;
  bool last_multibyte_ = false;
};

}  // namespace qv::test
