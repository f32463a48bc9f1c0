// Random windows opened, titled, written in and closed: nothing is written
// outside the screen (the sanitizers watch the cell buffer), and once every
// window is closed the screen is exactly what it was before the first opened.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ui/window_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  fuzz::ScriptDevice dev;
  Console con(dev);
  WindowKit kit(con);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c)
      con.put_cell(c, r, Cell{static_cast<std::uint8_t>(r * 7 + c), static_cast<std::uint8_t>(c)});

  ScreenBuffer base = con.screen();
  struct Open {
    int width;
    bool own_viewport;  // the inside became the viewport (a window too small or off screen has none)
  };
  std::vector<Open> widths;  // the open windows, to keep titles on their frames
  std::size_t i = 0;
  auto next = [&]() -> int { return i < size ? data[i++] : 0; };
  while (i < size) {
    const int op = next() % 4;
    if (op < 2) {
      // A 31st window writes its complaint at the cursor, which may lie on
      // the screen beneath every window: the limit has its own unit test.
      if (kit.open_count() == WindowKit::kMaxWindows) continue;
      if (kit.open_count() == 0) base = con.screen();
      const int row = next() % 30 - 2, col = next() % 90 - 5, height = next() % 30, width = next() % 90;
      const int before = kit.open_count();
      // Frame styles and shadows past the named ones too: they draw as Single and tint.
      const auto byte = [&] { return static_cast<std::uint8_t>(next()); };
      kit.open_window({.row = row, .col = col, .height = height, .width = width, .attr = byte(), .frame_attr = byte(),
                       .frame = static_cast<FrameStyle>(next() % 10), .shadow_attr = byte(),
                       .shadow = static_cast<Shadow>(next() % 12), .explode = next() % 2 != 0});
      if (kit.open_count() > before)
        widths.push_back({width, con.viewport() == Viewport{col + 1, row + 1, col + width - 2, row + height - 2}});
    } else if (op == 2) {
      if (widths.empty()) continue;
      const int room = widths.back().width - 4;
      const auto len = static_cast<std::size_t>(room > 0 ? next() % (room + 1) : 0);
      const std::string text(len, static_cast<char>(next()));
      const auto position = static_cast<TitlePosition>(next() % 8);  // 0 and 7 are no position: ignored
      kit.window_title(position, static_cast<std::uint8_t>(next()), text);
      if (widths.back().own_viewport)
        con.write_text(std::string(static_cast<std::size_t>(next() % 200), static_cast<char>(next())));
    } else {
      if (widths.empty()) continue;
      kit.close_window();
      widths.pop_back();
      if (widths.empty()) {
        for (int r = 1; r <= kScreenRows; ++r)
          for (int c = 1; c <= kScreenCols; ++c)
            if (!(base.at(c, r) == con.screen().at(c, r))) std::abort();
      }
    }
  }
  return 0;
}
