// SPDX-License-Identifier: MIT
#include "host/curses.h"

#include <dlfcn.h>

#include <string>

namespace vorla {
namespace {

struct curses_state {
  bool tried = false;     // the library has been looked for
  bool loaded = false;    // and every name found
  host_curses_api api;
};
curses_state curses;

// The library of the major version the renderer was built for (libncursesw.so.6).
std::string library_name() {
  return "libncursesw.so." + std::to_string(NCURSES_VERSION_MAJOR);
}

// Points `to` at the library's name `name`; false when it has none.
template <typename T>
bool take(void* library, T& to, const char* name) {
  void* found = ::dlsym(library, name);
  if (found == nullptr) return false;
  to = reinterpret_cast<T>(found);
  return true;
}

bool load(host_curses_api& api) {
  // Local, so that nothing the program defines is bound to it and it binds nothing of ours;
  // its own dependency (libtinfo) comes with it.
  void* library = ::dlopen(library_name().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const bool all =
      take(library, api.newterm, "newterm") && take(library, api.set_term, "set_term") &&
      take(library, api.delscreen, "delscreen") && take(library, api.endwin, "endwin") &&
      take(library, api.raw, "raw") && take(library, api.noecho, "noecho") && take(library, api.nonl, "nonl") &&
      take(library, api.intrflush, "intrflush") && take(library, api.keypad, "keypad") &&
      take(library, api.idlok, "idlok") && take(library, api.scrollok, "scrollok") &&
      take(library, api.curs_set, "curs_set") && take(library, api.has_colors, "has_colors") &&
      take(library, api.start_color, "start_color") &&
      take(library, api.assume_default_colors, "assume_default_colors") &&
      take(library, api.init_pair, "init_pair") && take(library, api.setcchar, "setcchar") &&
      take(library, api.clearok, "clearok") && take(library, api.wadd_wchnstr, "wadd_wchnstr") &&
      take(library, api.wmove, "wmove") && take(library, api.wnoutrefresh, "wnoutrefresh") &&
      take(library, api.doupdate, "doupdate") && take(library, api.beep, "beep") &&
      take(library, api.reset_prog_mode, "reset_prog_mode") && take(library, api.resizeterm, "resizeterm") &&
      take(library, api.standard_screen, "stdscr") && take(library, api.current_screen, "curscr") &&
      take(library, api.lines, "LINES") && take(library, api.columns, "COLS") &&
      take(library, api.colors, "COLORS") && take(library, api.color_pairs, "COLOR_PAIRS");
  if (!all) {
    ::dlclose(library);
    api = host_curses_api{};
  }
  return all;
}

}  // namespace

const host_curses_api* host_curses() {
  if (!curses.tried) {
    curses.tried = true;
    curses.loaded = load(curses.api);
  }
  return curses.loaded ? &curses.api : nullptr;
}

}  // namespace vorla
