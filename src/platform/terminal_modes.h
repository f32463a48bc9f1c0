// The DEC private modes the program sets on the terminal besides the
// renderer's own: xterm's "meta sends escape" (1036), so that Alt with a key
// arrives as ESC and the key. Every sequence for them is built here.
#pragma once

#include <string>

namespace qv {

class PrivateModes {
 public:
  PrivateModes() = default;
  explicit PrivateModes(bool meta_escape) : meta_escape_(meta_escape) {}

  // Sets the modes, at start-up.
  [[nodiscard]] std::string enter() const;
  // Puts them back as the shell expects them.
  [[nodiscard]] std::string leave() const;

  // The terminal was the shell's meanwhile (a stop): the next frame sets the
  // modes again.
  void lost() { again_ = meta_escape_; }
  // What the next frame starts with: enter() once after lost(), else nothing.
  [[nodiscard]] std::string take_again();

 private:
  bool meta_escape_ = false;
  bool again_ = false;
};

}  // namespace qv
