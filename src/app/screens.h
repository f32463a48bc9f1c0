// The program's screens and its main sequence. Each screen draws, waits for
// keys and returns; stopping the program unwinds to main as an exception.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/context.h"
#include "base/program_stop.h"
#include "ui/keys.h"

namespace qv {

// Exit status when FIDONET.NA holds no echo at all.
inline constexpr int kExitEmptyList = 3;

// The program on a started console, once the host is known: the DESQview
// query, the window kit, then title, banner, loading, the menu until ESC and
// the closing screen. Every stop from deep inside ends here: a run-time error
// is reported at the cursor. Returns the exit status;
// the stop that ended the program (a plain exit after the closing screen)
// goes to *end when given, for the terminal to report what its screen said.
int run_program(Console& con, PcServices& pc, HostState host, const DosDirectory& dir, ProgramStop* end = nullptr);

void load_echo_list(AppContext& ctx);
// The tag of a line: its text up to and including the first blank, cut to
// 24; empty when the line has no blank.
String24 tag_of_line(std::string_view line);

void run_echo_menu(AppContext& ctx);
void show_echo_info(AppContext& ctx, std::uint16_t index);
void lookup_elist(AppContext& ctx, std::string_view tag);
void view_elist_entry(AppContext& ctx, std::string_view tag, std::uint16_t n);
void show_closing_screen(AppContext& ctx);
[[noreturn]] void quit_program(AppContext& ctx);

}  // namespace qv
