// SPDX-License-Identifier: MIT
// The sysop's terminal: the only code that talks to it. Draws the console's screen model (CP437
// cells with PC attributes) either through ncursesw, which sends only what changed, or through a
// plain line-by-line renderer for dumb terminals, and reads the keyboard, decoding the
// terminal's byte sequences into PC key codes (extended keys as 0 followed by the scan code).
// Also here: the CP437-to-Unicode table, the pure key decoder, and the signals the console
// answers (SIGWINCH for a resize, SIGUSR1 for a screen dump), delivered through a self-pipe so
// a wait in poll() wakes for them.
//
// State: one record inside terminal.cpp (renderer, descriptors, the plain renderer's copy of the
// screen, pending input bytes and decoded keys). host_terminal_close restores the terminal and is
// safe to call any number of times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// One screen cell: a CP437 character and its PC attribute (foreground + 16 * background,
// bit 3 bright, bit 7 blink).
struct host_cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool operator==(const host_cell&) const = default;
};

// Rows top..bottom (0-based, inclusive) of the screen moved up by `count` rows.
struct host_scroll {
  int top = 0, bottom = 0, count = 1;
  bool operator==(const host_scroll&) const = default;
};

// What a draw call shows: the whole model and what changed since the last draw.
struct host_screen_view {
  int rows = 25;
  int columns = 80;
  const host_cell* cells = nullptr;                   // rows * columns, row by row
  const std::vector<bool>* dirty = nullptr;           // per row: changed since the last draw
  const std::vector<host_scroll>* scrolls = nullptr;  // in the order they happened
  int cursor_row = 0, cursor_column = 0;              // 0-based
  int bells = 0;                                      // console beeps to ring
  bool repaint = false;                               // draw everything again (after a resize)
};

enum class host_renderer { none, plain, curses };

struct host_terminal_options {
  bool plain = false;       // the plain line-by-line renderer instead of ncursesw
  bool local_mode = false;  // a LOCAL session: the terminal on stdin is the console
};

// Opens the sysop's terminal that the `console` setting names (`auto`, `none`, a tty path).
// Returns the renderer in use; when a named terminal cannot be used, `error` says why and the
// console is headless.
host_renderer host_terminal_open(const host_terminal_options& options, std::string& error);
// Restores the terminal (raw mode off, ncurses ended); safe to call twice and from atexit.
void host_terminal_close();
// The renderer in use (none when headless).
host_renderer host_terminal_renderer();
// Whether anyone sees the screen: a terminal is open, or a socket console has a client attached.
// While nobody does, the console may keep its output unread until something looks at the model.
bool host_terminal_watched();
// The terminal's rows and columns (0 when headless).
int host_terminal_rows();
int host_terminal_columns();
// Whether the terminal shows colours.
bool host_terminal_has_colors();

// Shows the screen model.
void host_terminal_draw(const host_screen_view& view);

// Reads what the keyboard has sent and decodes it; true when a key is waiting. Never blocks,
// except for a short grace time after a lone Esc to tell it from the start of a sequence.
bool host_terminal_key_ready();
// The next byte of a key (0 then the scan code for extended keys), waiting up to timeout_ms
// (-1: for ever). -1 when none came or there is no keyboard.
int host_terminal_read_key(int timeout_ms);

// Gives the terminal back for a child program (endwin) and takes it again afterwards.
void host_terminal_suspend();
void host_terminal_resume();

// Runs a program on the sysop's terminal (its standard input, output and error there) with the
// console suspended, waits for it and takes the terminal back, redrawn. Never on the caller's
// line: without a sysop's terminal nothing runs. Returns the program's exit code, or -1 when it
// did not run.
int host_terminal_run(const std::vector<std::string>& argv);

// Installs the handlers for SIGWINCH (resize) and SIGUSR1 (screen dump request).
void host_terminal_install_signals();
struct host_terminal_events {
  bool resized = false;
  bool dump_requested = false;
};
// Signals that arrived since the last call (and, on a resize, the new size taken).
host_terminal_events host_terminal_take_events();

// Decodes terminal input into PC key codes. Consumes as many bytes as form whole keys and
// returns how many; an unfinished escape sequence or UTF-8 character at the end is left
// unconsumed unless `at_end` (no more bytes are coming soon), when a lone ESC becomes Esc.
std::size_t host_decode_keys(std::string_view bytes, bool at_end, std::vector<std::uint8_t>& out);

// The Unicode character a CP437 code is drawn as on the sysop's screen (0x00 as a blank).
char32_t host_screen_glyph(std::uint8_t cp437);

// Appends the UTF-8 form of a CP437 character as drawn on the screen.
void host_append_utf8(std::string& out, std::uint8_t cp437);

// Writes `content` to `path` through a temporary file renamed over it, so a reader never sees
// half a file. Returns false when it cannot be written.
[[nodiscard]] bool host_terminal_write_file(const std::string& path, std::string_view content);

}  // namespace vorla
