#include "emulator.h"

#include <vterm.h>

#include <cstdio>

#include "pc_palette.h"
#include "term/glyphs.h"

namespace qv::e2e {
namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) to the PC's.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The default test has to come first: libvterm marks a default colour with a flag beside its
// indexed or RGB type, so the later tests would report it as an ordinary colour.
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

// A Default colour would come out as black here, since its r, g and b are 0; callers deal with
// that kind beforehand.
VTermColor to_rgb(VTermState* state, const Colour& c) {
  VTermColor rgb;
  if (c.kind == Colour::Kind::Indexed) {
    vterm_state_get_palette_color(state, c.index, &rgb);
    vterm_state_convert_color_to_rgb(state, &rgb);
  } else {
    vterm_color_rgb(&rgb, c.r, c.g, c.b);
  }
  return rgb;
}

int to_pc_colour(VTermState* state, const Colour& c, int dflt) {
  if (c.kind == Colour::Kind::Default) return dflt;
  if (c.kind == Colour::Kind::Indexed && c.index >= 0 && c.index < 16)
    return kAnsiToPc[c.index % 8] + (c.index >= 8 ? 8 : 0);
  // Past the first 16, the PC colour the terminals' own table or a 24-bit
  // colour comes near.
  if (c.kind == Colour::Kind::Indexed && c.index >= 16 && c.index < 256) {
    const auto t = test::xterm256_rgb(c.index);
    if (const int pc = test::pc_colour_near(t[0], t[1], t[2]); pc >= 0) return pc;
  }
  const VTermColor rgb = to_rgb(state, c);
  if (c.kind == Colour::Kind::Rgb) {
    if (const int pc = test::pc_colour_near(rgb.rgb.red, rgb.rgb.green, rgb.rgb.blue); pc >= 0) return pc;
  }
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
  for (std::size_t i = 0; i < max && chars[i] != 0; ++i) append_utf8(s, static_cast<char32_t>(chars[i]));
  return s;
}

}  // namespace

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int ScreenCell::pc_attr() const {
  // Bright backgrounds are refused because their top bit would land in bit 7, which holds blink.
  // Yellow 14 on blue 1, blinking, gives 14 + 16 + 128 = 158.
  if (pc_fg < 0 || pc_bg < 0 || pc_bg > 7) return -1;
  return pc_fg + 16 * pc_bg + (blink ? 0x80 : 0);
}

bool Pen::is_default() const {
  return !bold && !underline && !italic && !blink && !reverse && fg.kind == Colour::Kind::Default &&
         bg.kind == Colour::Kind::Default;
}

// ---- libvterm callbacks.
struct EmulatorCallbacks {
  // The user pointer is the `this` registered in the constructor, so an Emulator must stay at one
  // address. The struct stays outside the unnamed namespaces so that it is the one the header
  // befriends.
  static Emulator* self(void* user) { return static_cast<Emulator*>(user); }
  static void output(const char* s, std::size_t len, void* user) { self(user)->reply(std::string_view(s, len)); }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    Emulator* e = self(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: e->cursor_visible_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: e->cursor_shape_ = val->number; break;
      case VTERM_PROP_CURSORBLINK: e->cursor_blink_ = val->boolean != 0; break;
      default: break;
    }
    // Returning 1 tells libvterm the property was accepted, including those ignored above.
    return 1;
  }
  static int bell(void* user) {
    ++self(user)->bells_;
    return 1;
  }
  static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::string line;
    // The right half of a wide character adds an empty string, so the character appears once in
    // the line.
    for (int i = 0; i < cols; ++i) line += cell_chars(cells[i].chars, VTERM_MAX_CHARS_PER_CELL);
    self(user)->scrollback_.push_back(rtrim(std::move(line)));
    return 1;
  }
  static int control(unsigned char c, void* user) {
    self(user)->unknown_.push_back("control byte " + std::to_string(c));
    return 1;
  }
  static int escape(const char* bytes, size_t len, void* user) {
    self(user)->unknown_.push_back("ESC " + std::string(bytes, len));
    return 1;
  }
  // The numeric arguments are not recorded, so sequences that differ only in them give the same
  // entry, such as "CSI >q".
  static int csi(const char* leader, const long[], int, const char* inter, char command, void* user) {
    self(user)->unknown_.push_back(std::string("CSI ") + (leader ? leader : "") + (inter ? inter : "") + command);
    return 1;
  }
};

namespace {
// Callbacks left null are skipped by libvterm. The tables have static lifetime because libvterm
// keeps the pointer, not a copy.
const VTermScreenCallbacks kScreenCallbacks = [] {
  VTermScreenCallbacks cb{};
  cb.settermprop = EmulatorCallbacks::settermprop;
  cb.bell = EmulatorCallbacks::bell;
  cb.sb_pushline = EmulatorCallbacks::sb_pushline;
  return cb;
}();
const VTermParserCallbacks kUnknownCallbacks = [] {
  VTermParserCallbacks cb{};
  cb.control = EmulatorCallbacks::control;
  cb.escape = EmulatorCallbacks::escape;
  cb.csi = EmulatorCallbacks::csi;
  return cb;
}();
}  // namespace

Emulator::Emulator(int cols, int rows, bool utf8, bool altscreen) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  vterm_output_set_callback(vt_, EmulatorCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  // Callbacks are registered before the reset below, so that the cursor properties it sets reach
  // this object.
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_set_unrecognised_fallbacks(screen_, &kUnknownCallbacks, this);
  vterm_screen_enable_altscreen(screen_, altscreen ? 1 : 0);
  vterm_screen_reset(screen_, 1);
}

// The screen and state belong to the VTerm and are freed with it.
Emulator::~Emulator() { vterm_free(vt_); }

// Callbacks, on_reply among them, run before this returns. A sequence cut between two calls is
// completed by the next one.
void Emulator::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Emulator::resize(int cols, int rows) {
  vterm_set_size(vt_, rows, cols);
  rows_ = rows;
  cols_ = cols;
}

void Emulator::press(TermKey k) {
  VTermKey vk = VTERM_KEY_NONE;
  switch (k) {
    case TermKey::Up: vk = VTERM_KEY_UP; break;
    case TermKey::Down: vk = VTERM_KEY_DOWN; break;
    case TermKey::Left: vk = VTERM_KEY_LEFT; break;
    case TermKey::Right: vk = VTERM_KEY_RIGHT; break;
    case TermKey::PgUp: vk = VTERM_KEY_PAGEUP; break;
    case TermKey::PgDn: vk = VTERM_KEY_PAGEDOWN; break;
    case TermKey::Home: vk = VTERM_KEY_HOME; break;
    case TermKey::End: vk = VTERM_KEY_END; break;
    case TermKey::Enter: vk = VTERM_KEY_ENTER; break;
    case TermKey::Esc: vk = VTERM_KEY_ESCAPE; break;
  }
  // The bytes depend on the modes set so far: Up is ESC [ A, or ESC O A with application cursor
  // keys on.
  vterm_keyboard_key(vt_, vk, VTERM_MOD_NONE);
}

void Emulator::type(std::string_view text) {
  // The cast keeps a byte above 0x7F from being sign-extended into a huge code point.
  for (char c : text) vterm_keyboard_unichar(vt_, static_cast<unsigned char>(c), VTERM_MOD_NONE);
}

namespace {
CellLook look_of(const VTermScreenCell& c) {
  CellLook out;
  // Combining marks after the first code point are left out; the right half of a wide character
  // keeps libvterm's all-ones marker.
  out.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.fg = to_colour(c.fg, true);
  out.bg = to_colour(c.bg, false);
  out.bold = c.attrs.bold != 0;
  out.underline = c.attrs.underline != 0;
  out.italic = c.attrs.italic != 0;
  out.blink = c.attrs.blink != 0;
  out.reverse = c.attrs.reverse != 0;
  out.width = c.width;
  return out;
}
}  // namespace

CellLook Emulator::look(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return CellLook{};
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  return look_of(c);
}

ScreenCell Emulator::cell(int row, int col) const {
  ScreenCell out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  static_cast<CellLook&>(out) = look_of(c);
  out.text = cell_chars(c.chars, VTERM_MAX_CHARS_PER_CELL);
  // Reverse video does not swap the two colours; it is reported only as an attribute. A default
  // cell gives 7 on 0, attribute 7.
  out.pc_fg = to_pc_colour(state_, out.fg, 7);
  out.pc_bg = to_pc_colour(state_, out.bg, 0);
  return out;
}

std::uint32_t Emulator::rgb(const Colour& c, bool fg) const {
  if (c.kind == Colour::Kind::Default) return fg ? 0x1000000u : 0x2000000u;
  const VTermColor v = to_rgb(state_, c);
  return (static_cast<std::uint32_t>(v.rgb.red) << 16) | (static_cast<std::uint32_t>(v.rgb.green) << 8) |
         v.rgb.blue;
}

std::string Emulator::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s += cell(row, c).text;
  return s;
}

std::string Emulator::screen_text() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    s += num + row_trimmed(r) + "\n";
  }
  return s;
}

std::optional<Position> Emulator::find_text(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    // Column of each byte offset, to turn a byte match into a column.
    std::string line;
    std::vector<int> col_at;
    for (int c = 1; c <= cols_; ++c) {
      const std::string t = cell(r, c).text;
      // One entry per byte: a "│" in column 1 takes three bytes, so a match at byte 3 is in column
      // 2.
      for (std::size_t i = 0; i < t.size(); ++i) col_at.push_back(c);
      line += t;
    }
    const std::size_t at = line.find(text);
    if (at != std::string::npos) return Position{r, col_at[at]};
  }
  return std::nullopt;
}

Position Emulator::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(state_, &p);
  return Position{p.row + 1, p.col + 1};
}

Pen Emulator::pen() const {
  Pen p;
  VTermValue v{};
  auto get_bool = [&](VTermAttr a) {
    vterm_state_get_penattr(state_, a, &v);
    return v.boolean != 0;
  };
  p.bold = get_bool(VTERM_ATTR_BOLD);
  p.italic = get_bool(VTERM_ATTR_ITALIC);
  p.blink = get_bool(VTERM_ATTR_BLINK);
  p.reverse = get_bool(VTERM_ATTR_REVERSE);
  // Underline is a number, not a boolean, because it also tells the styles apart; any style counts
  // as underlined.
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &v);
  p.underline = v.number != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v);
  p.fg = to_colour(v.color, true);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v);
  p.bg = to_colour(v.color, false);
  return p;
}

}  // namespace qv::e2e
