// SPDX-License-Identifier: MIT
// The console's curses library (ncursesw), loaded the first time a console is drawn with it.
// Most starts never draw one (a door under a BBS host runs headless), and the dynamic loader's
// mapping and binding of libncursesw and libtinfo at every start cost a sixth of the start-up.
// The renderer calls the library through a table of its functions and variables, filled from
// the library once; a library (or any one of its names) that cannot be loaded leaves no table,
// and the console is drawn by the plain renderer instead.
//
// State: the library's handle and the table, loaded once a process and never unloaded.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace vorla {

// What the renderer uses of the library: its functions by their own names, its variables by
// their address.
struct host_curses_api {
  decltype(&::newterm) newterm = nullptr;
  decltype(&::set_term) set_term = nullptr;
  decltype(&::delscreen) delscreen = nullptr;
  decltype(&::endwin) endwin = nullptr;
  decltype(&::raw) raw = nullptr;
  decltype(&::noecho) noecho = nullptr;
  decltype(&::nonl) nonl = nullptr;
  decltype(&::intrflush) intrflush = nullptr;
  decltype(&::keypad) keypad = nullptr;
  decltype(&::idlok) idlok = nullptr;
  decltype(&::scrollok) scrollok = nullptr;
  decltype(&::curs_set) curs_set = nullptr;
  decltype(&::has_colors) has_colors = nullptr;
  decltype(&::start_color) start_color = nullptr;
  decltype(&::assume_default_colors) assume_default_colors = nullptr;
  decltype(&::init_pair) init_pair = nullptr;
  decltype(&::setcchar) setcchar = nullptr;
  decltype(&::clearok) clearok = nullptr;
  decltype(&::wadd_wchnstr) wadd_wchnstr = nullptr;
  decltype(&::wmove) wmove = nullptr;
  decltype(&::wnoutrefresh) wnoutrefresh = nullptr;
  decltype(&::doupdate) doupdate = nullptr;
  decltype(&::beep) beep = nullptr;
  decltype(&::reset_prog_mode) reset_prog_mode = nullptr;
  decltype(&::resizeterm) resizeterm = nullptr;
  decltype(&::stdscr) standard_screen = nullptr;  // stdscr
  decltype(&::curscr) current_screen = nullptr;   // curscr
  decltype(&::LINES) lines = nullptr;
  decltype(&::COLS) columns = nullptr;
  decltype(&::COLORS) colors = nullptr;
  decltype(&::COLOR_PAIRS) color_pairs = nullptr;
};

// The library's table, loaded on the first call; nullptr when the library cannot be loaded.
const host_curses_api* host_curses();

}  // namespace vorla
