/*
 * Trims and upper-cases text, ties file reads to the console, and ends the program over a missing
 * file.
 */
#include "util/text_helpers.h"

#include "base/ascii.h"
#include "base/program_stop.h"

namespace qv {

String255 trim_leading_blanks(std::string_view text) {
  const std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  return String255(text.substr(i));
}

String255 upper_copy(std::string_view text) {
  String255 out;
  for (char c : text) out.push_back(ascii_upper(c));
  return out;
}

void give_console_turns(TextFile& file, Console& con) {
  // The hook holds a reference, so the console must outlive the file's use of it.
  file.set_block_hook([&con] { con.work_step(); });
}

bool file_exists(const DosDirectory& dir, std::string_view name) { return !name.empty() && dir.file_exists(name); }

void fail_not_found(Console& con, std::string_view name) {
  con.set_background(PcColour::Black);
  con.clear_viewport();
  con.set_foreground(PcColour::White);
  con.write_text(upper_copy(name).view());
  con.set_foreground(PcColour::LightGrey);
  con.write_line(" NOT FOUND!");
  // Thrown only after the screen is written, and carries the same words out with status 2.
  throw ProgramStop::exit(2, upper_copy(name).view(), " NOT FOUND!");
}

}  // namespace qv
