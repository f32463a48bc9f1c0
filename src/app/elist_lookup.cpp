// Finding an echo's entry in the EList file and capturing its lines.
#include <optional>
#include <string>

#include "app/screens.h"
#include "util/text_helpers.h"

namespace qv {
namespace {

constexpr std::string_view kElistPattern = "ELIST???.txt";
constexpr std::size_t kHeaderMinLength = 76;
constexpr int kNoticeWaitMs = 100;

bool is_header(std::string_view line, std::string_view tag) {
  return !tag.empty() && line.size() >= kHeaderMinLength && line.starts_with(tag);
}

// A line read so far that could still turn out to be the header.
bool may_be_header(std::string_view so_far, std::string_view tag) {
  return !tag.empty() && (so_far.size() < tag.size() ? tag.starts_with(so_far) : so_far.starts_with(tag));
}

bool escape_pressed(Console& con) { return con.key_waiting() && con.read_key() == key::kEsc; }

bool is_closing_line(std::string_view line) { return upper_copy(line).view().find("LAST CHANGED") != std::string_view::npos; }

}  // namespace

void lookup_elist(AppContext& ctx, std::string_view tag_in) {
  Console& con = ctx.con;
  WindowKit& kit = ctx.kit;
  const String24 tag(tag_in);

  // The search, the existence test and the open, with one open of the file.
  // Where the file system keeps them waiting, the information window stays
  // as it is, the console has its turns, and ESC gives up the lookup.
  TextFile file;
  give_console_turns(file, con);
  std::string name;
  switch (file.open_first_match(ctx.dir, kElistPattern, name, [&con] {
    con.work_step();
    return !escape_pressed(con);
  })) {
    case TextFile::Found::NoMatch:
      fail_not_found(con, "ELIST???.TXT");
    case TextFile::Found::Missing:
      fail_not_found(con, name);
    case TextFile::Found::Abandoned:
      return;
    case TextFile::Found::Opened:
      break;
  }

  kit.open_window({.row = 15, .col = 15, .height = 3, .width = 20, .attr = 4, .frame_attr = 12,
                   .frame = FrameStyle::DoubleHorizontal, .shadow_attr = 7, .shadow = Shadow::None,
                   .explode = false});
  kit.window_title(TitlePosition::BottomLeft, 15, "<ESC> to abort");
  con.write_text("Scanning EList...");
  con.set_foreground(15);

  // The keyboard is looked at before every line the scan reads and at least
  // once per block of the file: lines that do not begin with the tag cannot
  // be the header and are passed over a block at a time, counted, and the
  // spinner turns to where a line-by-line scan would have left it; a line
  // longer than a block is read a block at a time.
  //
  // A block of the file that has not come yet (a slow file system) is waited
  // for a turn at a time, with a look at the keyboard after each turn: ESC
  // aborts whatever a read costs.
  std::uint16_t counter = 1;
  bool found = false;
  auto abort_scan = [&] {
    file.close();
    kit.close_window();
  };
  auto await_text = [&] {
    while (!file.wait_for_text(TextFile::kTurn)) {
      con.work_step();
      if (escape_pressed(con)) return false;
    }
    return true;
  };
  for (;;) {
    if (!await_text()) return abort_scan();
    if (!file.fetch_next_line()) break;
    if (escape_pressed(con)) return abort_scan();
    if (const std::size_t passed = file.skip_lines_without(tag.view())) {
      counter = static_cast<std::uint16_t>(counter + passed);
      spin_step(con, static_cast<std::uint16_t>(counter - 1));
      continue;
    }
    // The line begins with the tag or goes on past the block: it is read a
    // block at a time. After each block of a line that cannot be the
    // header, a key is taken as the look before the next line would take
    // it: ESC aborts before anything else could be read. The spinner turns
    // only when the line is done.
    std::optional<std::string_view> line = file.read_line_step(255);
    while (!line) {
      if (!may_be_header(file.line_so_far(), tag.view()) && !await_text()) return abort_scan();
      line = file.read_line_step(255);
      if (!line && !may_be_header(file.line_so_far(), tag.view()) && escape_pressed(con)) return abort_scan();
    }
    found = is_header(*line, tag.view());
    spin_step(con, counter);
    if (found) break;
    ++counter;
  }
  kit.close_window();

  if (!found) {
    kit.open_window({.row = 20, .col = 10, .height = 3, .width = 50, .attr = 14, .frame_attr = 1,
                     .frame = FrameStyle::Double, .shadow_attr = 0, .shadow = Shadow::None, .explode = true});
    con.write_text("No EList info found!  Press any key, please...");
    // The key stays waiting: the menu drops it before its next read. The
    // console shows the screen and sleeps until a key comes.
    while (!con.key_waiting()) (void)con.wait_for_input(kNoticeWaitMs);
    kit.close_window();
    file.close();
    return;
  }

  // The entry runs to its closing line; a file that ends first, or an entry
  // longer than the table, ends the capture there.
  EntryLines& entry = ctx.entry;
  std::uint16_t n = 0;
  bool closed = false;
  do {
    ++n;
    file.read_line(entry.line[n]);
    closed = is_closing_line(entry.line[n].view());
  } while (!closed && n < EntryLines::kMaxLines && file.fetch_next_line());
  entry.count = n;
  file.close();
  view_elist_entry(ctx, tag.view(), n);
}

}  // namespace qv
