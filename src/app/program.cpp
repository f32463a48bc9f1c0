// The main sequence: title, banner, loading, the menu, the closing screen.
#include "app/screens.h"

namespace qv {

void run_main_sequence(AppContext& ctx) {
  ctx.title_text = kTitle;
  show_banner(ctx.con, ctx.pc, ctx.title_text.view(), ctx.host);
  load_echo_list(ctx);
  do {
    run_echo_menu(ctx);
  } while (ctx.last_key != 27);
  show_closing_screen(ctx);
}

}  // namespace qv
