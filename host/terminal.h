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

// The Unicode character that shows each CP437 code (0x00 as a blank).
// clang-format off
inline constexpr std::array<char32_t, 256> cp437_unicode = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',  // 00
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',  // 08
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',  // 10
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',  // 18
    U' ',  U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0',  U'1', U'2', U'3', U'4', U'5', U'6', U'7',  U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@',  U'A', U'B', U'C', U'D', U'E', U'F', U'G',  U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P',  U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`',  U'a', U'b', U'c', U'd', U'e', U'f', U'g',  U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p',  U'q', U'r', U's', U't', U'u', U'v', U'w',  U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',                                                                             // 7F
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 80
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',  // 88
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 90
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',  // 98
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // A0
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',  // A8
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // B0
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',  // B8
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // C0
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',  // C8
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // D0
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',  // D8
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // E0
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',  // E8
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // F0
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',  // F8
};
// clang-format on

// Appends the UTF-8 form of a CP437 character.
void host_append_utf8(std::string& out, std::uint8_t cp437);

// Writes `content` to `path` through a temporary file renamed over it, so a reader never sees
// half a file. Returns false when it cannot be written.
[[nodiscard]] bool host_terminal_write_file(const std::string& path, std::string_view content);

}  // namespace vorla
