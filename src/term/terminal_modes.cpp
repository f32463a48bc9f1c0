#include "term/terminal_modes.h"

#include "term/sequences.h"

namespace qv {
namespace {

constexpr int kAutowrap = seq::kAutowrapMode;
constexpr int kCursorVisible = seq::kCursorVisibleMode;
constexpr int kMetaEscape = seq::kMetaEscapeMode;

constexpr int kReset = 2;

}  // namespace

std::string PrivateModes::mode_list() const {
  std::string s = std::to_string(kAutowrap) + ";" + std::to_string(kCursorVisible);
  if (meta_escape_) s += ";" + std::to_string(kMetaEscape);
  return s;
}

int PrivateModes::answer_for(int mode) const {
  switch (mode) {
    case kAutowrap: return autowrap_;
    case kCursorVisible: return cursor_;
    case kMetaEscape: return meta_;
    default: return 0;
  }
}

std::string PrivateModes::query() {
  if (how_ == Keeping::Save) {
    saved_ = true;
    return seq::modes_save(mode_list());
  }
  if (how_ != Keeping::Ask) return {};
  std::string q = seq::mode_query(kAutowrap) + seq::mode_query(kCursorVisible);
  if (meta_escape_) q += seq::mode_query(kMetaEscape);
  return q;
}

std::string PrivateModes::autowrap_off() {
  autowrap_taken_ = true;
  return seq::dec_reset(kAutowrap);
}

void PrivateModes::answer(int mode, int value) {
  switch (mode) {
    case kAutowrap: autowrap_ = value; break;
    case kCursorVisible: cursor_ = value; break;
    case kMetaEscape: meta_ = value; break;
    default: break;
  }
  // The answer came after the modes were set (a slow link): 1036 is turned
  // on with the next frame.
  if (mode == kMetaEscape && entered_ && how_ == Keeping::Ask && meta_escape_ && !meta_set_ && value == kReset) {
    meta_set_ = true;
    again_ = true;
  }
}

std::string PrivateModes::enter() {
  entered_ = true;
  std::string s;
  if (how_ == Keeping::Save) {
    if (!saved_) s += seq::modes_save(mode_list());
    saved_ = true;
    meta_set_ = meta_escape_;
  } else if (how_ == Keeping::Ask) {
    // Only a mode the terminal says is off is turned on, and later off again.
    meta_set_ = meta_escape_ && meta_ == kReset;
  }
  if (meta_set_) s += seq::dec_set(kMetaEscape);
  return s;
}

std::string PrivateModes::leave() const {
  if (how_ == Keeping::Save) return saved_ ? seq::modes_restore(mode_list()) : std::string();
  if (!entered_ && !autowrap_taken_) return {};
  std::string s;
  if (answer_for(kAutowrap) == kReset) {
    s += seq::dec_reset(kAutowrap);
  } else if (autowrap_taken_) {
    s += seq::dec_set(kAutowrap);
  }
  if (answer_for(kCursorVisible) == kReset) s += seq::dec_reset(kCursorVisible);
  if (meta_set_) s += seq::dec_reset(kMetaEscape);
  return s;
}

std::string PrivateModes::take_again() {
  if (!again_) return {};
  again_ = false;
  std::string s;
  // What the shell left is what the next end puts back; after a resume
  // without our stop the modes are still the program's, and what was saved
  // at the start stays.
  if (how_ == Keeping::Save && handed_back_) s += seq::modes_save(mode_list());
  if (meta_set_) s += seq::dec_set(kMetaEscape);
  handed_back_ = false;
  return s;
}

}  // namespace qv
