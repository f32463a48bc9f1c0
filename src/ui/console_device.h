// What the console model needs from the machine beneath it: a place to show
// the screen, a keyboard, a speaker and a clock. The terminal layer is one
// implementation; tests use a scripted one.
#pragma once

#include <cstdint>

#include "ui/keys.h"
#include "ui/screen.h"

namespace qv {

struct CursorState {
  int col = 1;  // screen position, 1-based
  int row = 1;
  CursorShape shape{};
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Shows the screen; written says which cells the program has written so
  // far. With force false the device may hold the frame back when one went
  // out very recently (long work sends frames at a capped rate); it keeps
  // what it needs, as the screen changes after the call.
  virtual void present(const ScreenBuffer& screen, const WriteLog& written, const CursorState& cursor,
                       bool force) = 0;

  // True when a key is ready. Waits up to timeout_ms for one (0: just look).
  virtual bool poll_key(int timeout_ms) = 0;
  // The next key; only called after poll_key answered true.
  virtual PcKey take_key() = 0;
  // Drops every key that is ready.
  virtual void flush_keys() = 0;

  // Ctrl-Break was pressed (Ctrl-C on a terminal).
  [[nodiscard]] virtual bool break_pending() const = 0;

  virtual void tone_on(unsigned hz) = 0;
  virtual void tone_off() = 0;
  virtual void sleep_ms(unsigned ms) = 0;

  [[nodiscard]] virtual DisplayKind display_kind() const = 0;
  // Where the cursor stood when the program started (screen position).
  [[nodiscard]] virtual int start_col() const { return 1; }
  [[nodiscard]] virtual int start_row() const { return 1; }

  // True when the device said in its last present that it would hold this
  // present(force=false) back anyway: the console then leaves the call out,
  // and it counts as one of those. Long work that writes a glyph per line so
  // calls the device only now and then.
  bool skip_present() {
    if (presents_to_skip_ == 0) return false;
    --presents_to_skip_;
    return true;
  }

 protected:
  // Set in present: how many present(force=false) calls after this one the
  // device would hold back; 0 after a forced one or a frame that went out.
  void set_presents_to_skip(unsigned n) { presents_to_skip_ = n; }

 private:
  unsigned presents_to_skip_ = 0;
};

}  // namespace qv
