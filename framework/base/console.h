// SPDX-License-Identifier: MIT
// The local console: the sysop's screen and keyboard. Owns the screen model (80 columns by
// `caller_rows` + 2 rows of character and attribute cells, with window, cursor, saved cursor,
// saved attribute and text attribute), the console output stream that every text for the sysop
// goes through, the ANSI interpreter `console_filter` that turns the caller's escape sequences
// into cursor moves and colours, and the keyboard with PC key codes. The model is drawn on the
// sysop's terminal by host/terminal; without a terminal the console is headless (the model
// alone). Plain text behaves as on a DOS text window: it wraps at the window's right edge and
// scrolls the window when a line feed leaves its bottom row.
//
// State: one record (`console_state`), reset by console_reset; beside it, kept out of the
// record so that it compares as the screen it shows, what changed since the last draw and the
// output not yet interpreted while nobody sees the console. What must stay true: the cursor
// is inside the window, the window is inside the screen, and the screen has `caller_rows` + 2
// rows of 80 cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal.h"

namespace vorla {

inline constexpr int console_columns = 80;
inline constexpr int console_buffer_size = 128;  // characters per piece handed to console_filter
inline constexpr int ansi_max_params = 10;

using screen_cell = host_cell;

// The console's whole state. Coordinates are 1-based screen positions (column, row).
struct console_state {
  std::uint8_t caller_rows = 23;  // rows of the caller's window; the status line is below it
  bool direct_video = true;       // false: the plain line-by-line renderer
  bool monochrome = false;        // a terminal without colours: the PC's monochrome mode

  // ANSI parser, kept between pieces because a sequence may be split across two of them.
  bool in_escape = false;
  bool ansi_skip = false;  // the character after ESC is still to be passed over
  std::array<std::uint8_t, ansi_max_params> ansi_params{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int ansi_count = 0;
  std::uint8_t ansi_value = 0;  // eight-bit arithmetic: 256 wraps to 0
  bool ansi_digits = false;
  std::uint8_t ansi_fore = 7;  // PC colour numbers 0..7
  std::uint8_t ansi_back = 0;

  std::uint8_t text_attr = 7;    // foreground + 16 * background, bit 3 bright, bit 7 blink
  std::uint8_t saved_attr = 7;   // save_attr / restore_attr (and the @X00 / @XFF codes)
  int saved_x = 1, saved_y = 1;  // ESC [ s / ESC [ u, window-relative

  int win_left = 1, win_top = 1, win_right = console_columns, win_bottom = 25;
  int cursor_x = 1, cursor_y = 1;

  std::vector<screen_cell> cells = std::vector<screen_cell>(console_columns * 25);
  std::string out_buffer;  // the console output stream's buffer, up to 128 characters
  std::string open_error;  // why the sysop's terminal named by the settings could not be used

  int rows() const { return caller_rows + 2; }
  const screen_cell& cell(int column, int row) const {
    return cells[static_cast<std::size_t>((row - 1) * console_columns + (column - 1))];
  }
  bool operator==(const console_state&) const = default;
};

// The state as it stands (tests and the renderer read it).
const console_state& console();

// Forgets everything: a headless 25-row screen of blanks in light grey, window full screen.
// Does not close a terminal that init_console opened.
void console_reset();

// Start-up: chooses direct video or the plain renderer (PCB containing "/BIO", or OVCRT set),
// opens the sysop's terminal named by the `console` setting (`local_mode`: the command line asks
// for a LOCAL session, so the terminal on stdin may be used), takes `caller_rows` from the
// terminal's rows, sets the full-screen window and empties the output stream. A terminal that
// cannot be used is reported on standard error and on the console itself, and kept in
// `open_error` for the caller log.
void init_console(bool local_mode = false);

// Writes text to the console output stream in pieces of up to 128 characters, each passed
// through console_filter; the buffer is flushed at the end of the call.
void console_write(std::string_view text);
// console_write of the text followed by CR LF.
void console_write_line(std::string_view text = {});
// Writes plain text straight to the screen, past the ANSI interpreter: an escape sequence the
// caller's output left unfinished stays unfinished, and an ESC in the text is a character.
void console_write_direct(std::string_view text);
// Shows the sysop's terminal what the screen operations since the last write changed (window,
// cursor and clearing calls draw nothing themselves).
void console_update();

// Interprets one piece of the console output stream: plain text goes to the screen, escape
// sequences move the cursor and set colours. While nobody sees the console the piece is kept
// and interpreted when the model is next read or changed (see console_watch).
void console_filter(std::string_view piece);

// Whether a key is waiting; never blocks.
bool local_key_pressed();
// Reads one key, waiting for it; an extended key arrives as 0 followed by its scan code.
// Without a keyboard it returns Esc (27) at once, so no loop waits for a sysop who is not there.
std::uint8_t read_local_key();

// Sets the text window (screen columns and rows); a window that does not fit the screen is
// ignored. The cursor goes to the window's top left.
void set_window(int left, int top, int right, int bottom);
// Window columns 1 to 80, rows 1 to caller_rows + 2.
void full_window();
// Window columns 1 to 80, rows 1 to `rows`.
void caller_window(int rows);
// Moves the cursor within the window; a column or row below 1 is taken as 1, a position outside
// the window leaves the cursor where it is.
void goto_xy(int column, int row);
// Cursor column within the window.
int where_x();
// Cursor row within the window.
int where_y();
// Clears the window in the text attribute; the cursor goes to its top left.
void clear_screen();
// Clears from the cursor to the window's right edge.
void clear_to_eol();
// Bright white on black (15).
void normal_colors();
// Black on light grey (112).
void status_colors();
// Blinking black on light grey (240).
void flag_colors();
// Remembers the text attribute.
void save_attr();
// Puts the remembered text attribute back.
void restore_attr();
// Sets the text attribute directly (the @X colour codes).
void set_text_attr(std::uint8_t attr);
// The text attribute in force.
std::uint8_t text_attr();

// Rows of the caller's window.
std::uint8_t caller_rows();
// False when the console writes through the plain renderer.
bool direct_video();

// The screen model as text: each row's 80 characters (CP437 bytes) followed by '\n'.
std::string console_dump_text();
// The screen model's attributes: each row as 80 two-digit hexadecimal numbers and '\n'.
std::string console_dump_attrs();
// Writes the model to `path`: a header line "rows R cursor X Y window L T R B attr HH", the
// text rows, then the attribute rows. Returns false when the file cannot be written.
bool console_dump_to(const std::string& path);
// Writes the model to the `screen_dump` setting's path, when one is set.
void console_dump();

// Called after the screen changed size (the status line redraws itself); nullptr for none.
void console_on_resize(void (*handler)());

// Test seam: keys that local_key_pressed and read_local_key deliver before the terminal's, as
// if typed at the keyboard (an extended key as 0 followed by its scan code).
void console_feed_keys(std::string_view keys);
// Test seam: the screen takes `rows` caller rows as a terminal resize would give them.
void console_resize(int caller_rows);
// Whether the console counts as seen. `host` asks the sysop's terminal (a terminal, or a socket
// console with a client attached); while nobody sees it, output is kept and interpreted only
// when something reads or changes the model, which then stands exactly as if it had been
// interpreted at once.
enum class console_watch { host, watched, unwatched };
// Test seam: the console counts as seen, or not, whatever the terminal; console_reset puts it
// back to `host`.
void console_set_watch(console_watch watch);
// Test seam: the screen shows no colours (the PC's monochrome mode), as init_console decides
// for a terminal without them.
void console_set_monochrome(bool on);

}  // namespace vorla
