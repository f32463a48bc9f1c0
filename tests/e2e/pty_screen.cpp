// The emulated terminal of a session: libvterm shows the program's output,
// and the session reads back cells, colours (as the PC's), the cursor, the
// pen, the bell and the lines that scrolled away.
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/glyphs.h"
#include "pty_harness.h"

namespace qv::e2e {
namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) to the PC's.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The default flags are tested first because libvterm sets them beside an ordinary indexed or RGB
// value, which would otherwise be taken as a colour the program chose.
Colour to_colour(const VTermColor& c, bool is_fg) {
  Colour out;
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = Colour::Kind::Indexed;
    out.index = c.indexed.idx;
  } else {
    out.kind = Colour::Kind::Rgb;
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
  }
  return out;
}

// Gives a PC colour from 0 to 15, or -1 when none matches. Indexed 9 (bright red) becomes
// kAnsiToPc[1] + 8 = 12.
int to_pc_colour(const VTermState* state, const Colour& c, int dflt) {
  if (c.kind == Colour::Kind::Default) return dflt;
  if (c.kind == Colour::Kind::Indexed && c.index >= 0 && c.index < 16)
    return kAnsiToPc[c.index % 8] + (c.index >= 8 ? 8 : 0);
  VTermColor rgb;
  if (c.kind == Colour::Kind::Indexed) {
    vterm_state_get_palette_color(state, c.index, &rgb);
    vterm_state_convert_color_to_rgb(state, &rgb);
  } else {
    vterm_color_rgb(&rgb, c.r, c.g, c.b);
  }
  // The match is exact: one channel off by one against the 16 base palette entries gives -1, and
  // the lowest matching index wins.
  for (int i = 0; i < 16; ++i) {
    VTermColor p;
    vterm_state_get_palette_color(state, i, &p);
    vterm_state_convert_color_to_rgb(state, &p);
    if (p.rgb.red == rgb.rgb.red && p.rgb.green == rgb.rgb.green && p.rgb.blue == rgb.rgb.blue)
      return kAnsiToPc[i % 8] + (i >= 8 ? 8 : 0);
  }
  return -1;
}

// The characters of a libvterm cell as UTF-8; an empty cell is a blank.
std::string cell_chars(const uint32_t* chars, std::size_t max) {
  if (chars[0] == 0) return " ";
  if (chars[0] == static_cast<uint32_t>(-1)) return "";  // right half of a wide character
  std::string s;
  // A cell may hold a base character with combining marks. A full array has no terminating zero,
  // so max bounds the loop too.
  for (std::size_t i = 0; i < max && chars[i] != 0; ++i) append_utf8(s, static_cast<char32_t>(chars[i]));
  return s;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// ---- libvterm callbacks.
struct VtCallbacks {
  static void output(const char* s, std::size_t len, void* user) {
    static_cast<PtySession*>(user)->queue_input(std::string_view(s, len));
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<PtySession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursor_visible_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: self->cursor_shape_ = val->number; break;
      case VTERM_PROP_CURSORBLINK: self->cursor_blink_ = val->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // Called by libvterm as a line leaves the top of the screen. Trailing blanks go, so these lines
  // compare like those of row_trimmed().
  static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int i = 0; i < cols; ++i) line += cell_chars(cells[i].chars, VTERM_MAX_CHARS_PER_CELL);
    static_cast<PtySession*>(user)->scrollback_.push_back(rtrim(std::move(line)));
    return 1;
  }
};

namespace {
// libvterm keeps a pointer to this table, not a copy, so it has to outlive the emulator.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                    // damage
    nullptr,                    // moverect
    nullptr,                    // movecursor
    VtCallbacks::settermprop,   // settermprop
    VtCallbacks::bell,          // bell
    nullptr,                    // resize
    VtCallbacks::sb_pushline,   // sb_pushline
    nullptr,                    // sb_popline
};
}  // namespace

// rows_ and cols_ must be set before this call. The filters and modes are filled in before the
// prefeed, which passes through them in show_output().
void PtySession::start_emulator(const SpawnOptions& opt) {
  modes_ = {{7, true}, {25, true}};
  for (const auto& [m, on] : opt.extra_modes) {
    modes_[m] = on;
    // Membership here decides which mode questions show_output() answers; the current value is
    // read from modes_.
    extra_modes_[m] = on;
  }
  saves_modes_ = opt.saves_modes;
  ignored_queries_ = opt.ignored_queries;
  repeats_ = test::RepeatFilter(opt.repeats);
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  // The reset comes after the callbacks are set, so that settermprop receives the initial cursor
  // properties.
  vterm_screen_reset(screen_, 1);
  show_output(opt.prefeed);
}

// screen_ and state_ belong to vt_ and die with it. Clearing vt_ makes a second call do nothing.
void PtySession::stop_emulator() {
  if (vt_ != nullptr) vterm_free(vt_);
  vt_ = nullptr;
}

void PtySession::resize_emulator(int cols, int rows) {
  vterm_set_size(vt_, rows, cols);
  rows_ = rows;
  cols_ = cols;
}

// Goes straight to the emulator, past the filters and the mode tracking: a mode set this way does
// not show in dec_mode().
void PtySession::feed_local(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

// ---- DEC private modes: set, reset, saved, restored and asked about.

std::string PtySession::as_terminal_takes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    bool dropped = false;
    for (const std::string& q : ignored_queries_) {
      // A match is dropped whole and the search resumes right behind it, so adjacent queries both
      // go.
      if (bytes.compare(i, q.size(), q) == 0) {
        i += q.size();
        dropped = true;
        break;
      }
    }
    if (!dropped) out += bytes[i++];
  }
  return repeats_.take(out);
}

// Follows DEC private modes in the output while passing it on to libvterm. A sequence cut off at
// the end waits in held_output_: "ESC[?20" and then "04h" are read together as mode 2004. The held
// bytes are joined after filtering, so they are not filtered twice.
void PtySession::show_output(std::string_view output) {
  std::string bytes = held_output_ + as_terminal_takes(output);
  held_output_.clear();
  std::size_t shown = 0;  // bytes before this index are on the emulator
  auto show_up_to = [&](std::size_t end) {
    if (end > shown) vterm_input_write(vt_, bytes.data() + shown, end - shown);
    shown = end;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    // CSI ? params [$] final
    std::size_t j = i + 1;
    if (j >= bytes.size() || bytes[j] != '[') {
      if (j >= bytes.size()) {
        held_output_ = bytes.substr(i);
        // Cutting the tail off keeps the last show_up_to() from sending it now and again with the
        // next output.
        bytes.resize(i);
      }
      continue;
    }
    if (++j >= bytes.size() || bytes[j] != '?') {
      if (j >= bytes.size()) {
        held_output_ = bytes.substr(i);
        bytes.resize(i);
      }
      continue;
    }
    std::size_t k = ++j;
    while (k < bytes.size() && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';')) ++k;
    bool dollar = false;
    if (k < bytes.size() && bytes[k] == '$') {
      dollar = true;
      ++k;
    }
    if (k >= bytes.size()) {
      held_output_ = bytes.substr(i);
      bytes.resize(i);
      break;
    }
    const char final = bytes[k];
    std::vector<int> params;
    int v = 0;
    // The loop runs one place past the last digit so that the last number is stored too: "7;25"
    // gives 7 at the semicolon and 25 at the end. No digits at all give a single 0.
    for (std::size_t p = j; p <= k - (dollar ? 1 : 0); ++p) {
      if (p < k - (dollar ? 1 : 0) && bytes[p] != ';') {
        v = v * 10 + (bytes[p] - '0');
      } else {
        params.push_back(v);
        v = 0;
      }
    }
    if (!dollar && (final == 'h' || final == 'l')) {
      for (int m : params) modes_[m] = final == 'h';
    } else if (!dollar && final == 's' && saves_modes_) {
      // Only modes with a known state are saved; restoring one that was never saved leaves it as
      // it is.
      for (int m : params)
        if (modes_.count(m) != 0) saved_modes_[m] = modes_[m];
    } else if (!dollar && final == 'r' && saves_modes_) {
      for (int m : params)
        if (saved_modes_.count(m) != 0) modes_[m] = saved_modes_[m];
    } else if (dollar && final == 'p' && params.size() == 1 && extra_modes_.count(params[0]) != 0) {
      // A question about a mode the harness answers for: it goes no further.
      show_up_to(i);
      const int m = params[0];
      // The output before the question has been shown first, so libvterm's replies to it are
      // queued ahead of this one. With mode 2004 on, the answer is "ESC[?2004;1$y"; off gives 2.
      queue_input("\x1b[?" + std::to_string(m) + ";" + (modes_[m] ? "1" : "2") + "$y");
      // Skips the question, so that libvterm does not answer it a second time.
      shown = k + 1;
    }
    i = k;
  }
  show_up_to(bytes.size());
}

// An empty result means the mode was never mentioned, which differs from false, a mode switched
// off.
std::optional<bool> PtySession::dec_mode(int mode) const {
  const auto it = modes_.find(mode);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

// ---- Reading the screen back.

int ScreenCell::pc_attr() const {
  // Bit 7 of the attribute is blink, which leaves three bits for the background: above 7 it cannot
  // be expressed. White (15) on blue (1) is 15 + 16 = 0x1F.
  if (pc_fg < 0 || pc_bg < 0 || pc_bg > 7) return -1;
  return pc_fg + 16 * pc_bg + (blink ? 0x80 : 0);
}

bool Pen::is_default() const {
  return !bold && !underline && !italic && !blink && !reverse && fg.kind == Colour::Kind::Default &&
         bg.kind == Colour::Kind::Default;
}

// Rows and columns count from 1; a position off the screen gives a default ScreenCell.
ScreenCell PtySession::cell(int row, int col) const {
  ScreenCell out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  out.text = cell_chars(c.chars, VTERM_MAX_CHARS_PER_CELL);
  // Holds the first code point only, while text has the combining marks as well.
  out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.fg = to_colour(c.fg, true);
  out.bg = to_colour(c.bg, false);
  // A default foreground counts as light grey (7) and a default background as black (0).
  out.pc_fg = to_pc_colour(state_, out.fg, 7);
  out.pc_bg = to_pc_colour(state_, out.bg, 0);
  out.bold = c.attrs.bold != 0;
  out.underline = c.attrs.underline != 0;
  out.italic = c.attrs.italic != 0;
  out.blink = c.attrs.blink != 0;
  out.reverse = c.attrs.reverse != 0;
  out.width = c.width;
  return out;
}

// A wide character adds its text once for two columns, so offsets in this string are not columns;
// find_text() does that conversion.
std::string PtySession::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s += cell(row, c).text;
  return s;
}

std::string PtySession::row_trimmed(int row) const { return rtrim(row_text(row)); }

std::string PtySession::screen_text() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    s += num + row_trimmed(r) + "\n";
  }
  return s;
}

// Searches row by row from the top, so a text that wraps onto the next row is not found.
std::optional<Position> PtySession::find_text(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    // Column of each byte offset, to turn a byte match into a column.
    std::string line;
    std::vector<int> col_at;
    for (int c = 1; c <= cols_; ++c) {
      const std::string t = cell(r, c).text;
      // With a three-byte "╔" in column 1 and "A" in column 2, col_at is 1, 1, 1, 2, and a match
      // at byte 3 is column 2.
      for (std::size_t i = 0; i < t.size(); ++i) col_at.push_back(c);
      line += t;
    }
    const std::size_t at = line.find(text);
    if (at != std::string::npos) return Position{r, col_at[at]};
  }
  return std::nullopt;
}

Position PtySession::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(state_, &p);
  return Position{p.row + 1, p.col + 1};
}

Pen PtySession::pen() const {
  Pen p;
  VTermValue v{};
  auto get_bool = [&](VTermAttr a) {
    // The attribute's type decides which member of the union is filled, so this helper suits
    // boolean attributes only.
    vterm_state_get_penattr(state_, a, &v);
    return v.boolean != 0;
  };
  p.bold = get_bool(VTERM_ATTR_BOLD);
  p.italic = get_bool(VTERM_ATTR_ITALIC);
  p.blink = get_bool(VTERM_ATTR_BLINK);
  p.reverse = get_bool(VTERM_ATTR_REVERSE);
  // Underline is a number, the style of the line; any style but 0 counts as underlined.
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &v);
  p.underline = v.number != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v);
  p.fg = to_colour(v.color, true);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v);
  p.bg = to_colour(v.color, false);
  return p;
}

}  // namespace qv::e2e
