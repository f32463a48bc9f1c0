#include "platform/terminal_modes.h"

namespace qv {
namespace {

constexpr int kAutowrap = 7;
constexpr int kCursorVisible = 25;
constexpr int kMetaEscape = 1036;

std::string dec(int mode, char final) { return "\x1b[?" + std::to_string(mode) + final; }
std::string decrqm(int mode) { return "\x1b[?" + std::to_string(mode) + "$p"; }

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

std::string PrivateModes::query() const {
  if (how_ != Keeping::Ask) return {};
  std::string q = decrqm(kAutowrap) + decrqm(kCursorVisible);
  if (meta_escape_) q += decrqm(kMetaEscape);
  return q;
}

void PrivateModes::answer(int mode, int value) {
  switch (mode) {
    case kAutowrap: autowrap_ = value; break;
    case kCursorVisible: cursor_ = value; break;
    case kMetaEscape: meta_ = value; break;
    default: break;
  }
}

std::string PrivateModes::enter() {
  entered_ = true;
  std::string s;
  if (how_ == Keeping::Save) {
    s += "\x1b[?" + mode_list() + "s";
    meta_set_ = meta_escape_;
  } else if (how_ == Keeping::Ask) {
    // Only a mode the terminal says is off is turned on, and later off again.
    meta_set_ = meta_escape_ && meta_ == kReset;
  }
  if (meta_set_) s += dec(kMetaEscape, 'h');
  return s;
}

std::string PrivateModes::leave() const {
  if (!entered_) return {};
  if (how_ == Keeping::Save) return "\x1b[?" + mode_list() + "r";
  std::string s;
  if (answer_for(kAutowrap) == kReset) s += dec(kAutowrap, 'l');
  if (answer_for(kCursorVisible) == kReset) s += dec(kCursorVisible, 'l');
  if (meta_set_) s += dec(kMetaEscape, 'l');
  return s;
}

std::string PrivateModes::take_again() {
  if (!again_) return {};
  again_ = false;
  // What the shell left is what the next end puts back.
  if (how_ == Keeping::Save) return "\x1b[?" + mode_list() + "s" + (meta_set_ ? dec(kMetaEscape, 'h') : "");
  return meta_set_ ? dec(kMetaEscape, 'h') : "";
}

}  // namespace qv
