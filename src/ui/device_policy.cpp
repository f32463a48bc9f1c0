#include "ui/device_policy.h"

namespace qv {

void DevicePolicy::key_typed(PcKey k, bool too_small) {
  if (k.ch == key::kCtrlC) {
    break_ = true;
    return;
  }
  if (too_small || count_ == kKeyBufferSize) return;
  keys_[(first_ + count_) % kKeyBufferSize] = k;
  ++count_;
}

PcKey DevicePolicy::take_key() {
  if (count_ == 0) return PcKey{};
  const PcKey k = keys_[first_];
  first_ = (first_ + 1) % kKeyBufferSize;
  --count_;
  return k;
}

bool DevicePolicy::hold_frame(std::int64_t now_ms) {
  if (!held_) {
    held_ = true;
    held_since_ms_ = now_ms;
    return true;
  }
  return now_ms - held_since_ms_ < kFrameGapMs;
}

bool DevicePolicy::screen_to_take(const WriteLog& written) {
  if (taken_ && written.writes() == taken_writes_) return false;
  taken_ = true;
  taken_writes_ = written.writes();
  return true;
}

}  // namespace qv
