// Length-counted string with a fixed capacity. Storing a longer value keeps
// its leading characters, as the program's fixed-size strings do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

template <std::size_t Cap>
class BoundedString {
  static_assert(Cap > 0 && Cap <= 255, "length must fit in one byte");

 public:
  BoundedString() = default;
  BoundedString(std::string_view s) { assign(s); }  // NOLINT: implicit like a Pascal string

  BoundedString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  void assign(std::string_view s) {
    const std::size_t n = s.size() < Cap ? s.size() : Cap;
    // One copy, not a loop that re-reads the length after every character
    // (a char store may alias it). Short strings are copied in two pieces
    // that may overlap, each read before either is written (the source may
    // be this string): no call for the copy of a tag.
    if constexpr (Cap <= 32) {
      copy_short(data_.data(), s.data(), n);
    } else if (n != 0) {
      std::memmove(data_.data(), s.data(), n);
    }
    len_ = static_cast<std::uint8_t>(n);
  }

  // Appends one character; a full string drops it and reports false.
  bool push_back(char c) {
    if (len_ >= Cap) return false;
    data_[len_++] = c;
    return true;
  }

  // Appends what fits.
  void append(std::string_view s) {
    for (char c : s)
      if (!push_back(c)) break;
  }

  void clear() { len_ = 0; }
  [[nodiscard]] std::size_t size() const { return len_; }
  [[nodiscard]] bool empty() const { return len_ == 0; }
  static constexpr std::size_t capacity() { return Cap; }
  [[nodiscard]] char operator[](std::size_t i) const { return data_[i]; }
  [[nodiscard]] std::string_view view() const { return {data_.data(), len_}; }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }

 private:
  template <std::size_t Piece>
  static void copy_ends(char* d, const char* s, std::size_t n) {
    char head[Piece];
    char tail[Piece];
    std::memcpy(head, s, Piece);
    std::memcpy(tail, s + n - Piece, Piece);
    std::memcpy(d, head, Piece);
    std::memcpy(d + n - Piece, tail, Piece);
  }
  // Copies n <= 32 bytes.
  static void copy_short(char* d, const char* s, std::size_t n) {
    if (n >= 16) copy_ends<16>(d, s, n);
    else if (n >= 8) copy_ends<8>(d, s, n);
    else if (n >= 4) copy_ends<4>(d, s, n);
    else if (n != 0) {  // 1 to 3: the first, middle and last byte cover them
      const char a = s[0];
      const char b = s[n / 2];
      const char c = s[n - 1];
      d[0] = a;
      d[n / 2] = b;
      d[n - 1] = c;
    }
  }

  std::array<char, Cap> data_{};
  std::uint8_t len_ = 0;
};

using String255 = BoundedString<255>;
using String76 = BoundedString<76>;
using String24 = BoundedString<24>;

}  // namespace qv
