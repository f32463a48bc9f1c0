// The echo menu: the main screen with the scrolling, searchable tag list.
#include <string>

#include "app/screens.h"
#include "base/ascii.h"
#include "util/cursor.h"

namespace qv {
namespace {

constexpr int kListRows = 17;
constexpr int kListCols = 20;
// Away from the ends of a list that scrolls, the selection stays on the
// middle row (counted from 0); PgUp and PgDn move by all rows but two.
constexpr int kMiddleRow = kListRows / 2;
constexpr int kRowsBelowMiddle = kListRows - 1 - kMiddleRow;
constexpr int kPageStep = kListRows - 2;
static_assert(kMiddleRow == 8 && kRowsBelowMiddle == 8 && kPageStep == 15);
constexpr int kSearchShown = 16;  // frame characters under the search text
// Built at compile time: nothing is allocated before main, where running out
// of memory could not be reported.
constexpr std::string_view kFrameLine = "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD";
static_assert(kFrameLine.size() == kSearchShown);

constexpr std::string_view kPrompt =
    "                              <- Choose an echo tag from the menu to the left   ";
constexpr std::string_view kFooter =
    "                                                                     ESC - EXIT!";

// '0' to '>' and '@' to '}': digits, letters and most punctuation, but not
// '?', blanks or control characters.
bool accepted_search_char(std::uint8_t c) { return (c >= '0' && c <= '>') || (c >= '@' && c <= '}'); }

// The list shows kListRows tags from top_index on.
struct MenuState {
  std::uint16_t selection = kMiddleRow;
  std::uint16_t top_index = 0;
  String255 search_text;
};

// The highest top_index: the list scrolls only when it is longer than the window.
std::uint16_t max_top(std::uint16_t last) {
  return last >= kListRows - 1 ? static_cast<std::uint16_t>(last - (kListRows - 1)) : 0;
}

void draw_rows(AppContext& ctx, const MenuState& m) {
  Console& con = ctx.con;
  con.clear_viewport();
  for (int r = 0; r < kListRows; ++r) {
    const unsigned index = m.top_index + static_cast<unsigned>(r);
    if (index > ctx.echoes.last_index) break;
    con.move_cursor(1, r + 1);
    const bool selected = index == m.selection;
    if (selected) {
      con.set_foreground(PcColour::White);
      con.set_background(PcColour::Blue);
    }
    // Long tags are cut to the row: nothing wraps, nothing scrolls.
    con.write_clipped(ctx.echoes.tag(index).view().substr(0, kListCols));
    if (selected) {
      con.set_foreground(PcColour::LightGrey);
      con.set_background(PcColour::Black);
    }
  }
}

void show_search_text(AppContext& ctx, const MenuState& m) {
  std::string_view shown = m.search_text.view();
  if (shown.size() > kSearchShown) shown = shown.substr(shown.size() - kSearchShown);
  ctx.kit.window_title(TitlePosition::BottomLeft, attr_of(PcColour::White), shown);
}

void search_step(AppContext& ctx, MenuState& m, std::uint8_t key) {
  m.search_text.push_back(ascii_upper(static_cast<char>(key)));
  const std::string_view text = m.search_text.view();
  const std::uint16_t last = ctx.echoes.last_index;
  for (unsigned i = 0; i <= last; ++i) {
    if (!ctx.echoes.tag(i).view().starts_with(text)) continue;
    m.selection = static_cast<std::uint16_t>(i);
    if (last < kListRows - 1 || i < kMiddleRow) m.top_index = 0;
    else if (i + kRowsBelowMiddle > last) m.top_index = max_top(last);
    else m.top_index = static_cast<std::uint16_t>(i - kMiddleRow);
    break;
  }
  show_search_text(ctx, m);
}

void act_on_scan(AppContext& ctx, MenuState& m, std::uint8_t code) {
  Console& con = ctx.con;
  const std::uint16_t last = ctx.echoes.last_index;
  const bool long_list = last >= kListRows - 1;
  std::uint16_t& sel = m.selection;
  std::uint16_t& top = m.top_index;
  switch (code) {
    case scan::kUp:
      if (sel == 0) {
        beep(con);
      } else {
        --sel;
        if (sel >= kMiddleRow && sel < top + kMiddleRow) --top;
      }
      break;
    case scan::kDown:
      if (sel >= last) {
        beep(con);
      } else {
        ++sel;
        if (long_list && sel > top + kMiddleRow && sel + kRowsBelowMiddle <= last) ++top;
      }
      break;
    case scan::kPgDn:
    case scan::kRight:
      if (long_list && sel < last - (kListRows - 1)) {
        sel = static_cast<std::uint16_t>(sel + kPageStep);
        top = sel < last - kPageStep ? static_cast<std::uint16_t>(sel - kMiddleRow) : max_top(last);
      } else {
        sel = last;
        top = max_top(last);
        beep(con);
      }
      break;
    case scan::kPgUp:
    case scan::kLeft:
      if (sel > kPageStep) {
        sel = static_cast<std::uint16_t>(sel - kPageStep);
        top = sel > kPageStep ? static_cast<std::uint16_t>(sel - kMiddleRow) : 0;
      } else {
        sel = 0;
        top = 0;
        beep(con);
      }
      break;
    case scan::kHome:
      sel = 0;
      top = 0;
      break;
    case scan::kEnd:
      sel = last;
      top = max_top(last);
      break;
    case scan::kAltX:
      quit_program(ctx);
    default:
      break;
  }
}

// The screen behind the menu: shades, the title bar, the prompt and the footer.
void draw_menu_screen(AppContext& ctx) {
  Console& con = ctx.con;
  con.set_foreground(PcColour::LightGrey);
  con.clear_viewport();
  // The 2000th shade, in the bottom-right cell, scrolls the screen: row 25 ends up blank.
  con.write_text(std::string(kScreenCols * kScreenRows, static_cast<char>(177)));
  con.move_cursor(1, 1);
  con.set_foreground(PcColour::Yellow);
  con.set_background(PcColour::Blue);
  con.write_text(ctx.title_text.view());
  con.set_foreground(PcColour::LightCyan);
  con.write_line(std::string(67, ' '));
  con.move_cursor(1, 12);
  con.set_foreground(PcColour::LightGreen);
  con.write_line(kPrompt);
  con.move_cursor(1, 24);
  con.set_foreground(PcColour::LightBlue);
  con.write_text(kFooter);
}

}  // namespace

void run_echo_menu(AppContext& ctx) {
  Console& con = ctx.con;
  MenuState m;
  cursor_hidden(con);
  draw_menu_screen(ctx);
  ctx.kit.open_window({.row = 3, .col = 5, .height = 19, .width = 22, .attr = attr_of(PcColour::LightGrey),
                       .frame_attr = attr_of(PcColour::LightGrey), .frame = FrameStyle::Double,
                       .shadow_attr = attr_of(PcColour::DarkGrey), .shadow = Shadow::RightTint, .explode = true});
  ctx.kit.window_title(TitlePosition::TopLeft, attr_of(PcColour::LightBlue), "Available Echos");
  m.top_index = 0;
  m.selection = ctx.echoes.last_index < kMiddleRow ? ctx.echoes.last_index : kMiddleRow;

  for (;;) {
    draw_rows(ctx, m);
    while (con.key_waiting()) (void)con.read_key();
    do {
      ctx.idle();
    } while (!con.key_waiting());
    ctx.last_key = con.read_key();

    if (ctx.last_key == 0) {
      m.search_text.clear();
      ctx.kit.window_title(TitlePosition::BottomLeft, attr_of(PcColour::LightGrey), kFrameLine);
      ctx.last_key = con.read_key();
      act_on_scan(ctx, m, ctx.last_key);
    } else if (ctx.last_key == key::kEnter) {
      show_echo_info(ctx, m.selection);
    } else if (accepted_search_char(ctx.last_key)) {
      search_step(ctx, m, ctx.last_key);
    }
    if (ctx.last_key == key::kEsc) break;
  }
  ctx.kit.close_window();
}

}  // namespace qv
