// Turns the bytes a terminal sends into the PC's key codes (a character, or 0
// and a scan code) and into the terminal's replies to queries, in the order
// they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ui/console_device.h"

namespace qv {

// One thing the terminal sent: a key, or a reply to a query.
struct TermInput {
  enum class Kind : std::uint8_t {
    Key,       // key
    Position,  // a cursor position report (CSI row ; col R): row, col
    Mode,      // a DECRQM answer (CSI ? mode ; value $ y): mode, value
    Identity,  // a secondary device attributes answer (CSI > id ; version ; x c): mode = id, value = version
    Version,   // an XTVERSION answer (DCS > | text ST): text
  };
  Kind kind = Kind::Key;
  PcKey key{};
  int row = 0;
  int col = 0;
  int mode = 0;
  int value = 0;  // 0 not recognised, 1 set, 2 reset, 3 always set, 4 always reset
  std::string text = {};  // Version: what the terminal calls itself
};

class KeyDecoder {
 public:
  struct Options {
    // Where the terminal families' keys differ (the family table says which
    // family sends what); every other sequence means the same everywhere.
    bool vt220_shift_f = false;    // CSI 25~ to 34~ are Shift-F3 to Shift-F10
    bool esc_tab_backtab = false;  // ESC Tab is Shift-Tab
    std::uint8_t verase = 127;  // the byte the terminal's Backspace sends
    int esc_timeout_ms = 50;    // a lone ESC counts as ESC after this pause
    bool utf8 = true;           // input is UTF-8 (else single bytes, CP437 or Latin-1 as sent)
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options opt);

  // Adds bytes received at now_ms (a monotonic clock in milliseconds).
  void feed(std::string_view bytes, std::int64_t now_ms);

  // The next complete key or reply, or nothing yet. Bytes that may still
  // start a sequence wait until esc_timeout_ms have passed since the last
  // byte came.
  std::optional<TermInput> next_input(std::int64_t now_ms);
  // The same for keys only: replies are passed over.
  std::optional<PcKey> next(std::int64_t now_ms);

  // While cursor position reports are awaited, CSI row ; col R is one even
  // where it could be a key (CSI 1 ; 5 R is also Ctrl-F3), and ESC P starts
  // a device control string (an XTVERSION answer) rather than being Alt-P;
  // each report counts down the number awaited. Answers may also come in
  // their 8-bit forms (0x9B for CSI, 0x90 to 0x9C for a DCS): those count
  // where input is UTF-8 (no character starts with such a byte), elsewhere
  // only while reports are awaited. An ESC just before an answer is the ESC
  // key, not Alt with it.
  void expect_positions(int n) { positions_awaited_ = n > 0 ? n : 0; }
  void expect_position(bool on) { expect_positions(on ? 1 : 0); }
  [[nodiscard]] bool expecting_position() const { return positions_awaited_ > 0; }

  // Milliseconds until pending bytes resolve by the timeout; -1 when none wait.
  [[nodiscard]] int ms_until_timeout(std::int64_t now_ms) const;

  // The family's key rules, once the terminal has said what it is.
  void set_keys(const Options& from) {
    opt_.vt220_shift_f = from.vt220_shift_f;
    opt_.esc_tab_backtab = from.esc_tab_backtab;
  }

  // Drops everything pending.
  void reset();

 private:
  // Decodes from the pending bytes alone (keys resolved earlier by feed
  // come first, from ready_).
  std::optional<TermInput> decode(std::int64_t now_ms);
  [[nodiscard]] bool timed_out(std::int64_t now_ms) const;
  [[nodiscard]] bool pending() const { return head_ < buf_.size() || discarding_ || in_string_; }
  void consume(std::size_t n);

  Options opt_;
  std::string buf_;
  std::size_t head_ = 0;         // bytes before this index are consumed
  std::deque<TermInput> ready_;  // keys and replies decided while feeding
  bool discarding_ = false;      // inside an overlong sequence, up to its final byte
  bool in_string_ = false;       // inside an overlong control string, up to its ST
  int positions_awaited_ = 0;
  std::int64_t last_byte_ms_ = 0;
};

}  // namespace qv
