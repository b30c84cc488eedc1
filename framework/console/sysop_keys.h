// Sysop keys and the status line: the dispatcher for the sysop's function keys, read wherever a
// local key with code 0 arrives (during output, while waiting for a key), the switch and flag
// toggles behind them, and the status line drawn on the two rows below the caller's window.
//
// State: one record (`sysop_keys_state`), reset by sysop_keys_reset. `status_mode` is the mode of
// the last status line drawn.
#pragma once

#include <cstdint>
#include <string>

#include "framework/pcboard/pcbsys.h"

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

struct sysop_keys_state {
  int status_mode = 0;  // 0 normal, 1 key legend, 2 conference areas, 3 caller details
  int first_area = 0;   // first conference shown by mode 2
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

// Draws the status line in `mode` and puts the cursor back.
void draw_status_line(int mode);

// "-1" when the switch does not begin with "-", else " 0".
void toggle_switch(pcbsys_field::flag f);

// The flag becomes blank when it holds `letter`, else `letter`.
void toggle_flag(pcbsys_field::chr f, char letter);

}  // namespace vorla
