// SPDX-License-Identifier: MIT
// Sysop keys and the status line: the dispatcher for the sysop's function keys, read wherever a
// local key with code 0 arrives (during output, while waiting for a key, during a page), the
// switch and flag toggles behind them, and the status line drawn on the two rows below the
// caller's window: the caller's particulars (mode 0), the key legend (1), the conferences the
// caller belongs to (2) and the caller's details (3).
//
// State: one record (`sysop_keys_state`), reset by sysop_keys_reset. `status_mode` is the mode of
// the last status line drawn; `first_area` and `area_ruler` persist between drawings so that
// PgUp pages through the conferences. What must stay true: the status rows are drawn with the
// full-screen window and the caller's window is put back afterwards, so the caller's output never
// reaches them; nothing is written past column 79, so the bottom row never scrolls the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/pcbsys.h"

namespace vorla {

// Scan codes of the extended keys the dispatcher knows.
namespace scan {
inline constexpr std::uint8_t f2 = 60, f3 = 61, f4 = 62, f5 = 63, f7 = 65, f8 = 66, f9 = 67,
                              f10 = 68;
inline constexpr std::uint8_t up = 72, down = 80, home = 71, pg_up = 73, pg_dn = 81;
inline constexpr std::uint8_t alt_b = 48, alt_f = 33, alt_i = 23, alt_m = 50, alt_n = 49,
                              alt_p = 25, alt_x = 45;
inline constexpr std::uint8_t shift_f1 = 84, shift_f10 = 93;
}  // namespace scan

inline constexpr std::size_t sysop_macro_limit = 128;  // type-ahead a macro key fills

// The status line's fixed texts and places.
inline constexpr std::string_view area_ruler_start =
    "      M.........1.........2.........3.........4.........5.........6.........";
inline constexpr int area_columns = 70;         // conferences shown by mode 2 at a time
inline constexpr int status_last_column = 79;   // status texts never reach column 80
inline constexpr std::string_view status_version_text = "3.4\xE1";
inline constexpr std::string_view legend_row_1 =
    "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v";
inline constexpr std::string_view legend_row_2 =
    "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat ";
inline constexpr std::string_view status_help_text = " (Home)=Help ";
inline constexpr std::size_t password_stars = 12;
static_assert(area_ruler_start.size() == 76);
static_assert(legend_row_2.size() == 79);

struct sysop_keys_state {
  int status_mode = 0;  // 0 normal, 1 key legend, 2 conference areas, 3 caller details
  int first_area = 0;   // first conference shown by mode 2
  std::string area_ruler = std::string(area_ruler_start);  // rebuilt by each mode 2 drawing
  std::uint8_t (*read_key)() = nullptr;  // the keyboard the second half comes from (empty: real)
  bool operator==(const sysop_keys_state&) const = default;
};

extern sysop_keys_state sysop_keys;

// Back to the values a process starts with.
void sysop_keys_reset();

// Reads the second half of an extended key from the local keyboard and acts on it.
void read_function_key();

// Acts on one sysop key by its scan code, then redraws the status line (PgUp areas, PgDn caller
// details, Home key legend, every other key the normal line).
void process_function_key(std::uint8_t scan_code);

// Draws the status line in `mode` and puts the cursor back. With the local display off it
// clears the whole screen instead and leaves the cursor at the top left.
void draw_status_line(int mode);

// Start-up: moves what is on the screen up out of the status rows when the cursor stands in
// them, sets the caller's window, draws the normal line, and redraws it whenever the screen
// changes size.
void init_status_line();

// Exit in a LOCAL session: erases the two status rows and leaves the cursor at the start of the
// caller's last row.
void remove_status_line();

// Moves the cursor on the status row to `column`: back when it stands right of it (what follows
// overwrites), else by writing blanks.
void status_tab(int column);

// Writes a status text at the cursor, straight to the local console, cut at column 79.
void status_write(std::string_view text);

// "-1" when the switch does not begin with "-", else " 0".
void toggle_switch(pcbsys_field::flag f);

// The flag becomes blank when it holds `letter`, else `letter`.
void toggle_flag(pcbsys_field::chr f, char letter);

}  // namespace vorla
