// A small program on the real terminal layer, for the end-to-end tests.
// It writes a two-line banner under what the terminal shows, then reads keys:
//   w       clears the screen and opens a framed, shadowed window of glyphs
//   q       ends with status 0
//   e       ends from deep inside with status 3
//   Ctrl-C  the console's Ctrl-Break: "^C" and status 255
//   other   shows the decoded key on row 24 as "key NNN ch=NNN scan=NNN"
//           (a running count of keys, the character, the scan code)
#include <cstdint>
#include <cstdio>
#include <memory>

#include "os/posix/terminal.h"
#include "ui/console.h"
#include "ui/window_kit.h"
#include "util/cursor.h"
#include "base/program_stop.h"

namespace {

constexpr int kKeyRow = 24;

void write_at(qv::Console& con, int col, int row, std::uint8_t attr, const char* text) {
  con.move_cursor(col, row);
  con.set_attr(attr);
  con.write_text(text);
}

void show_window(qv::Console& con, qv::WindowKit& kit) {
  con.set_attr(7);
  con.clear_viewport();
  // Text behind the window, so its shadow shows on characters.
  for (int r = 3; r <= 15; ++r)
    write_at(con, 1, r, qv::make_attr(3, 0), "0123456789012345678901234567890123456789012345678901234567890123456789");

  kit.open_window({.row = 5, .col = 10, .height = 8, .width = 40, .attr = qv::make_attr(15, 1),
                   .frame_attr = qv::make_attr(14, 1), .frame = qv::FrameStyle::Double,
                   .shadow_attr = qv::make_attr(8, 0), .shadow = qv::Shadow::RightTint});
  kit.window_title(qv::TitlePosition::TopLeft, qv::make_attr(15, 4), " termdemo ");
  write_at(con, 1, 1, 0x1F, "Faces \x01\x02");
  write_at(con, 1, 2, 0x1E, "Shades \xB0\xB1\xB2\xDB");
  write_at(con, 1, 3, 0x1A, "Caf\x82");
  con.move_cursor(1, 4);
  con.set_foreground(16 + 12);  // light red, blinking
  con.write_text("Blink");
  write_at(con, 1, 5, 0x70, "Inverse");
  write_at(con, 1, 6, 0x1B, "\xDA\xC4\xBF\xB3\xC0\xD9\x03\x7F");
  qv::cursor_hidden(con);
}

void show_key(qv::Console& con, unsigned count, std::uint8_t ch, std::uint8_t scan) {
  const qv::Viewport vp = con.viewport();
  const std::uint8_t attr = con.attr();
  const int col = con.cursor_column();
  const int row = con.cursor_row();
  char text[48];
  std::snprintf(text, sizeof text, "key %03u ch=%03u scan=%03u", count % 1000, static_cast<unsigned>(ch),
                static_cast<unsigned>(scan));
  con.set_viewport(1, 1, qv::kScreenCols, qv::kScreenRows);
  write_at(con, 1, kKeyRow, 7, text);
  con.set_viewport(vp.left, vp.top, vp.right, vp.bottom);
  con.set_attr(attr);
  con.move_cursor(col, row);
}

int run(qv::Console& con, qv::WindowKit& kit) {
  con.write_line("termdemo ready");
  con.write_line("w: window, q: quit, e: exit 3, other keys: their codes");
  unsigned count = 0;
  for (;;) {
    const std::uint8_t ch = con.read_key();
    const std::uint8_t scan = ch == 0 ? con.read_key() : 0;
    if (ch == 'q') return 0;
    if (ch == 'e') throw qv::ProgramStop::exit(3);
    if (ch == 'w') {
      show_window(con, kit);
      continue;
    }
    show_key(con, ++count, ch, scan);
  }
}

}  // namespace

int main() {
  try {
    std::unique_ptr<qv::TerminalDevice> terminal = qv::TerminalDevice::open_controlling();
    qv::Console con(*terminal);
    qv::WindowKit kit(con);
    int status = 0;
    try {
      status = run(con, kit);
      con.flush(true);
    } catch (const qv::ProgramStop& e) {
      status = e.status;
    }
    terminal->restore();
    return status;
  } catch (const qv::NoTerminal& e) {
    std::fprintf(stderr, "qv_termdemo: %s\n", e.what());
    return 1;
  }
}
