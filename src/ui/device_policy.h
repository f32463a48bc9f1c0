// What every console device does alike, whatever the system beneath it: the
// PC's keyboard buffer, Ctrl-Break, keys dropped while the screen cannot be
// seen, and when a frame goes out or is held back. A device does the
// system's side (reading keys, writing, the window's size, its modes) and
// asks this part what to do with what it read and when to write. There is
// no system call here: the device gives the clock. All of it is inline, as
// the devices ask it once per key and per line of long work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ui/keys.h"
#include "ui/screen.h"

namespace qv {

class DevicePolicy {
 public:
  // Keys typed ahead that are kept, as many as the PC's keyboard buffer holds.
  static constexpr std::size_t kKeyBufferSize = 15;
  // A frame held back goes out once changes have waited this long.
  static constexpr int kFrameGapMs = 30;
  // Calls to present(false) the console may leave out after one was held
  // back: at a line per call, a few microseconds' worth.
  static constexpr unsigned kPresentsHeldBack = 64;

  // A key the device read. Ctrl-C is the PC's Ctrl-Break and becomes
  // break_pressed(). Other keys are dropped while the screen is too small
  // to be shown (nobody can see what they would do), and when the buffer is
  // full: the PC's loses the keys typed into a full one, so a paste or a
  // held key cannot queue up minutes of work.
  void key_typed(PcKey k, bool too_small) {
    if (k.ch == key::kCtrlC) {
      break_ = true;
      return;
    }
    if (too_small || count_ == kKeyBufferSize) return;
    keys_[(first_ + count_) % kKeyBufferSize] = k;
    ++count_;
  }
  // The screen's room changed: when it is now too small, the keys typed
  // ahead would act unseen behind the notice, and are dropped.
  void size_changed(bool too_small) {
    if (too_small) clear_keys();
  }
  [[nodiscard]] bool has_key() const { return count_ != 0; }
  [[nodiscard]] bool keys_full() const { return count_ == kKeyBufferSize; }
  // The oldest key kept; PcKey{} when there is none.
  PcKey take_key() {
    if (count_ == 0) return PcKey{};
    const PcKey k = keys_[first_];
    first_ = (first_ + 1) % kKeyBufferSize;
    --count_;
    return k;
  }
  void clear_keys() {
    first_ = 0;
    count_ = 0;
  }

  void press_break() { break_ = true; }
  [[nodiscard]] bool break_pressed() const { return break_; }

  // A present(force=false) when the device has nothing that must go out at
  // once (a repaint, the bell). True when the frame is held back: changes
  // wait for the ones that follow them until kFrameGapMs after the first,
  // so that a screen drawn in steps goes out whole and long work sends at
  // most one frame per gap. The device then leaves the screen where it is
  // (it is copied only when it goes out: long work asks once per line, and
  // the program forces a frame before it waits or ends).
  bool hold_frame(std::int64_t now_ms) {
    if (!held_) {
      held_ = true;
      held_since_ms_ = now_ms;
      return true;
    }
    return now_ms - held_since_ms_ < kFrameGapMs;
  }
  // A frame held back is waiting to go out.
  [[nodiscard]] bool frame_held() const { return held_; }
  // The frame went out: what was held back is in it.
  void frame_sent() { held_ = false; }
  // For a frame that goes out: true when the device is to take the screen,
  // as it has none yet or the program wrote since it last took it; notes
  // the writes as taken.
  bool screen_to_take(const WriteLog& written) {
    if (taken_ && written.writes() == taken_writes_) return false;
    taken_ = true;
    taken_writes_ = written.writes();
    return true;
  }

 private:
  std::array<PcKey, kKeyBufferSize> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool break_ = false;

  bool held_ = false;
  std::int64_t held_since_ms_ = 0;
  bool taken_ = false;  // a screen was taken
  std::uint64_t taken_writes_ = 0;
};

}  // namespace qv
