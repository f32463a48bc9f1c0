// The DEC private modes the program changes on the terminal, and how they are
// put back as they were found: autowrap (7) and the cursor's visibility (25),
// which the renderer turns off and on again, and xterm's "meta sends escape"
// (1036), so that Alt with a key arrives as ESC and the key. Every sequence
// for them is built here.
//
// Where the terminal family saves modes (xterm's XTSAVE and XTRESTORE) they
// are saved at the start and restored at the end. Elsewhere the terminal is
// asked first (DECRQM) and the answers are put back; a mode it does not
// answer for is left alone where the program can do without it (1036), and
// otherwise ends as a terminal's default (autowrap on, the cursor shown).
#pragma once

#include <cstdint>
#include <string>

namespace qv {

class PrivateModes {
 public:
  enum class Keeping : std::uint8_t {
    Save,  // XTSAVE / XTRESTORE
    Ask,   // DECRQM first, then put back the answers
    None,  // neither: the defaults at the end, 1036 never touched
  };

  PrivateModes() = default;
  PrivateModes(Keeping how, bool meta_escape) : how_(how), meta_escape_(meta_escape) {}

  // What goes out with the start-up queries, before anything is changed:
  // the questions (Ask), or the save itself (Save).
  [[nodiscard]] std::string query();
  // Turns autowrap off before enter() (the start-up probe must not wrap);
  // leave() then puts it back as it was found (on where not asked).
  [[nodiscard]] std::string autowrap_off();
  // A DECRQM answer: 0 not recognised, 1 set, 2 reset, 3 always set, 4
  // always reset. One that comes after enter() still counts: 1036 is then
  // set with the next frame (take_again).
  void answer(int mode, int value);

  // Sets the modes, once the answers are in.
  [[nodiscard]] std::string enter();
  // Puts back what the program changed; follows the renderer's restore
  // string, which turns autowrap on and shows the cursor. Nothing before
  // query() and autowrap_off(): nothing was saved or changed yet.
  [[nodiscard]] std::string leave() const;

  // The terminal may have been another program's meanwhile (a resume): the
  // next frame sets the modes again. handed_back tells that the program put
  // the modes back before (its own stop): only then are the terminal's modes
  // its own, to be saved again.
  void lost(bool handed_back) {
    again_ = true;
    handed_back_ = handed_back_ || handed_back;
  }
  // What the next frame starts with: the modes set again once after lost(),
  // else nothing.
  [[nodiscard]] std::string take_again();
  [[nodiscard]] bool sets_again() const { return again_; }

 private:
  [[nodiscard]] std::string mode_list() const;
  [[nodiscard]] int answer_for(int mode) const;

  Keeping how_ = Keeping::None;
  bool meta_escape_ = false;  // the program wants 1036 on
  bool meta_set_ = false;     // and turned it on
  bool again_ = false;
  bool handed_back_ = false;
  bool saved_ = false;           // XTSAVE was sent
  bool autowrap_taken_ = false;  // autowrap_off() was sent
  bool entered_ = false;
  int autowrap_ = 0;  // the answers for 7, 25 and 1036
  int cursor_ = 0;
  int meta_ = 0;
};

}  // namespace qv
