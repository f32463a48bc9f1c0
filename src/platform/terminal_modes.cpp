#include "platform/terminal_modes.h"

namespace qv {
namespace {

constexpr const char* kMetaEscapeOn = "\x1b[?1036h";
constexpr const char* kMetaEscapeOff = "\x1b[?1036l";

}  // namespace

std::string PrivateModes::enter() const { return meta_escape_ ? kMetaEscapeOn : ""; }

std::string PrivateModes::leave() const { return meta_escape_ ? kMetaEscapeOff : ""; }

std::string PrivateModes::take_again() {
  if (!again_) return {};
  again_ = false;
  return enter();
}

}  // namespace qv
