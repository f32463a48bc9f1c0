// Reading FIDONET.NA into the echo table: only the tags stay in memory.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "app/screens.h"
#include "base/program_stop.h"
#include "util/text_helpers.h"

namespace qv {

namespace {

// The first blank among the first 24 characters of a line that has at
// least 24, or npos: eight characters at a time in a 64-bit word, where the
// characters lie in it lowest first. A call of the C library's search for
// each line would cost more than the search.
inline std::size_t first_blank_of_24(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  for (std::size_t k = 0; k < 24; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    const std::uint64_t x = w ^ (kOnes * ' ');
    // The lowest byte of x that is zero has its top bit set here; bytes
    // above it may be set too, so only the lowest counts.
    if (const std::uint64_t zero = (x - kOnes) & ~x & (kOnes * 0x80))
      return k + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
  }
  return std::string_view::npos;
}

// The tag as the part of the line it is. Inline: the load asks it of every line.
inline std::string_view tag_part(std::string_view line) {
  // Only the first 24 characters are kept: past them the search for the
  // blank only tells whether the line has one at all.
  const std::size_t head = std::min(line.size(), String24::capacity());
  const std::size_t blank = std::endian::native == std::endian::little && head == 24
                                ? first_blank_of_24(line.data())
                                : line.substr(0, head).find(' ');
  if (blank != std::string_view::npos) return std::string_view(line.data(), blank + 1);
  if (line.find(' ', head) == std::string_view::npos) return {};
  return std::string_view(line.data(), head);
}

}  // namespace

String24 tag_of_line(std::string_view line) { return String24(tag_part(line)); }

void load_echo_list(AppContext& ctx) {
  Console& con = ctx.con;
  con.set_foreground(7);
  con.set_background(0);
  con.write_line();
  con.write_text("Reading FIDONET.NA into memory...  Please wait...  ");
  // The existence test and the open are one; where the file system keeps
  // them waiting, the console has its turns meanwhile (Ctrl-C, signals).
  TextFile file;
  if (file.open_existing(ctx.dir, kEchoListName, [&con] {
        con.work_step();
        return true;
      }) != TextFile::Found::Opened)
    fail_not_found(con, kEchoListName);
  EchoTable& table = ctx.echoes;
  std::uint16_t n = 0;
  // The spinner turns to the last line read before each block and at the
  // end: frames go out between blocks, so each shows it where a turn per
  // line would have left it, at a fraction of the cost.
  auto spin_to_lines_read = [&] {
    if (n > 0) spin_step(con, static_cast<std::uint16_t>(n - 1));
  };
  file.set_block_hook([&] {
    spin_to_lines_read();
    con.work_step();
  });
  // Each line is looked at where it lies: only its tag is copied.
  const bool whole = file.read_lines(String255::capacity(), [&](std::string_view line) {
    // Copied straight into its entry: a tag made first and then copied
    // costs as much again as the rest of the line's reading.
    String24& entry = n < table.tags.size() ? table.tags[n] : table.tags.emplace_back();
    entry = tag_part(line);
    ++n;
    return n != EchoTable::kMaxEntries;
  });
  if (!whole && file.fetch_next_line()) table.truncated = true;
  spin_to_lines_read();
  file.close();
  table.last_index = static_cast<std::uint16_t>(n - 1);

  if (n == 0) {
    con.write_line();
    constexpr const char* kNothing = "FIDONET.NA holds no echo tags: there is nothing to browse.";
    con.write_line(kNothing);
    throw ProgramStop::exit(kExitEmptyList, kNothing);
  }
  if (table.truncated) {
    // Tell the user before the menu covers the screen.
    con.write_line();
    con.write_line("FIDONET.NA has more than 65535 lines; only the first 65535 were loaded.");
    con.write_text("Press any key to continue...");
    while (!con.key_waiting()) ctx.idle();
    con.flush(true);
  }
}

}  // namespace qv
