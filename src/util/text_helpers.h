// Small text and file helpers the screens share.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/text_file.h"
#include "ui/console.h"
#include "base/bounded_string.h"

namespace qv {

// Turns a bar in the cell left of the cursor: "|", "\", "-", "/" by counter
// mod 4. Inline: a long file turns it once per line.
inline void spin_step(Console& con, std::uint16_t counter) {
  static constexpr char kBar[4] = {'|', '\\', '-', '/'};
  con.write_left_of_cursor(kBar[counter % 4]);
}

// The text without its leading spaces (only code 32 is a blank).
String255 trim_leading_blanks(std::string_view text);

// The text with a..z upper-cased; everything else unchanged.
String255 upper_copy(std::string_view text);

// Before every block the file reads, and every TextFile::kTurn while a
// block is awaited, the console gets a turn (Console::work_step): a loop
// reading the file then sends frames and notices Ctrl-Break however long its
// lines are and however long a read takes.
void give_console_turns(TextFile& file, Console& con);

// True when the name is not empty and the file opens for reading. A file
// that may be there but cannot be opened for lack of file descriptors is
// not taken as absent: that ends the program with run-time error 4.
bool file_exists(const DosDirectory& dir, std::string_view name);

// Shows the name upper-cased and " NOT FOUND!" in the current viewport and
// ends the program with status 2.
[[noreturn]] void fail_not_found(Console& con, std::string_view name);

}  // namespace qv
