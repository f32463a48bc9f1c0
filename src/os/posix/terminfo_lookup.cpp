// Reading a terminfo entry with ncurses' terminfo library.
#include "os/posix/terminfo_lookup.h"

#include <sys/mman.h>

#include <new>
#include <string>

// term.h names every capability as a macro (columns, lines, ...): it comes
// last, and nothing below uses those names.
#if QV_HAVE_TINFO
#include <term.h>
#endif

namespace qv {

#if QV_HAVE_TINFO
namespace {

// The library does not check every allocation it makes (one that fails is a
// crash inside setupterm), so it is called only where the address space has
// room for many times what it takes (under 20 KiB); where it has not, the
// program is out of memory anyway.
constexpr std::size_t kLibraryRoom = 256 * 1024;
#if defined(MAP_NORESERVE)
constexpr int kNoReserve = MAP_NORESERVE;
#else
constexpr int kNoReserve = 0;  // FreeBSD: never reserved anyway
#endif

// As operator new does where memory is short: the program's new handler
// (which gives back its reserve and throws), else std::bad_alloc.
void ensure_room_for_library() {
  for (;;) {
    void* p = mmap(nullptr, kLibraryRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kNoReserve, -1, 0);
    if (p != MAP_FAILED) {
      munmap(p, kLibraryRoom);
      return;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Older ncurses (macOS's) declares the names without const.
char* cap(const char* name) { return const_cast<char*>(name); }

}  // namespace
#endif

bool terminfo_library() { return QV_HAVE_TINFO != 0; }

std::optional<TerminfoCaps> lookup_terminfo(std::string_view term) {
  if (term.empty() || term.front() == '.' || term.find('/') != std::string_view::npos || term.size() > 255) {
    return std::nullopt;
  }
#if QV_HAVE_TINFO
  const std::string name(term);
  ensure_room_for_library();
  // The library keeps the terminal it set up as cur_term: the one found here
  // goes again once read, and whatever was there before comes back.
  TERMINAL* const before = set_curterm(nullptr);
  int status = 0;
  // No descriptor (-1): the library looks at no terminal's modes or size and
  // prints nothing (status given). A hardcopy entry is refused but still
  // set up, so what counts is whether an entry is there.
  (void)setupterm(cap(name.c_str()), -1, &status);
  std::optional<TerminfoCaps> caps;
  if (cur_term != nullptr) {
    auto has_string = [](const char* id) {
      const char* v = tigetstr(cap(id));
      return v != nullptr && v != reinterpret_cast<char*>(-1);
    };
    TerminfoCaps c;
    const int colours = tigetnum(cap("colors"));
    c.colours = colours >= 0 ? colours : -1;
    c.bce = tigetflag(cap("bce")) > 0;
    c.cup = has_string("cup");
    c.acsc = has_string("acsc");
    c.ech = has_string("ech");
    c.rep = has_string("rep");
    caps = c;
    del_curterm(cur_term);
  }
  set_curterm(before);
  return caps;
#else
  return std::nullopt;
#endif
}

}  // namespace qv
