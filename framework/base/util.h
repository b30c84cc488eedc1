// SPDX-License-Identifier: MIT
// Small routines used all over the framework: the date and time texts the BBS shows, clock
// readings for time limits and delays, the idle time slice, number/text conversions,
// PCBoard's Microsoft Binary Format numbers, path handling and string trimming and padding.
// Texts are CP437 bytes in std::string; each routine cuts its result at the length it keeps.
// The only state is the idle service hook that the serial driver may register, so that the
// port is serviced after every time slice.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorla {

// ---- time and date ----

// Today as MM-DD-YY.
std::string system_date();
// The time of day as HH:MM on the 24-hour clock.
std::string system_time();
// Two digits of the day of the month.
std::string date_day();
// Two digits of the month.
std::string date_month();
// Two digits of the year minus 1900 (2024 gives 24).
std::string date_year();
// The tens digit and the ones digit of n.
std::string two_digits(int n);
// Seconds since midnight.
std::int32_t seconds_of_day();
// Milliseconds since midnight, in steps of 10 (the clock counts hundredths).
std::int32_t msec_of_day();
// Minutes since midnight.
int minutes_of_day();
// The same read the cheap way, up to the kernel's tick late: for checks made at every line.
int minutes_of_day_coarse();

// Waits ms milliseconds in idle time; a wait that spans midnight ends at midnight.
void delay_ms(int ms);
// Waits like delay_ms, but ends as soon as `still()`, asked before the wait and after every
// wake-up, is false. A descriptor that stays ready without being read (a key nobody takes)
// makes it sleep in short pauses instead of spinning.
void delay_while(int ms, bool (*still)());
// Gives up time for at most ms milliseconds: blocks in the host wait, ending early when the
// caller's line or the keyboard has something or a signal arrives, then runs the idle service.
// True when it ended early. Loops pass the time to the next moment they have work to do.
bool give_up_for(int ms);
// give_up_for(give_up_slice_ms), for waits that only input or output on the line can end.
void give_up_time();

inline constexpr int give_up_slice_ms = 500;  // the longest a wait without a deadline blocks

// Registers the routine that runs after every idle slice (nullptr for none).
void set_idle_service(void (*service)());
// Forgets the idle service (tests start clean).
void util_reset();

// ---- numbers ----

// The decimal digits of the text's first 128 characters read in order, everything else
// skipped; 0 without digits. Overflow wraps at 32 bits.
std::int32_t digits_value(std::string_view text);
// digits_value cut to 16 bits, signed.
std::int16_t int_value(std::string_view text);
// digits_value cut to 16 bits, unsigned.
std::uint16_t word_value(std::string_view text);
// Decimal digits with a leading "-" when negative.
std::string int_str(std::int16_t n);
std::string long_str(std::int32_t n);
std::string word_str(std::uint16_t n);
// The digit text with a "," before every group of three digits that has digits in front of
// it, counted from the right and leaving a final "k" aside (1234567k gives 1,234,567k).
std::string insert_commas(std::string_view text);
// Four upper-case hexadecimal digits.
std::string hex_word(std::uint16_t n);
// The value in fixed-point notation with `decimals` decimals, right-aligned in `width`
// (halves round away from zero); at most 20 characters.
std::string real_str(double value, int width, int decimals);
// True when the low 8 bits of value and mask share a bit.
bool bit_set(int value, int mask);

// Microsoft Binary Format: mantissa bytes least significant first, the sign in the top bit of
// the last mantissa byte, then the exponent byte (bias 129 for 1.m; 0 means zero).

// The single's value, exactly.
double mbf_single_to_real(std::span<const std::uint8_t, 4> b);
// The single truncated toward zero; 0 when below -2147483646 or above 2147483647.
std::int32_t mbf_single_to_long(std::span<const std::uint8_t, 4> b);
// The single rounded to a whole number, written without decimals (up to 10 characters).
std::string mbf_single_str(std::span<const std::uint8_t, 4> b);
// The double's value with its two lowest mantissa bytes dropped (not rounded).
double mbf_double_to_real(std::span<const std::uint8_t, 8> b);
// mbf_double_to_real truncated toward zero and held to the 32-bit signed range, so a byte
// total of 2 GB or more reads as 2147483647 rather than turning negative.
std::int32_t mbf_double_to_long(std::span<const std::uint8_t, 8> b);
// The value as an MBF double (exact for every double within its range; too small gives 0,
// too large the largest MBF magnitude).
std::array<std::uint8_t, 8> real_to_mbf_double(double value);
// A whole number as an MBF double (exact).
std::array<std::uint8_t, 8> long_to_mbf_double(std::int64_t value);
// The value as an MBF single, rounded to nearest.
std::array<std::uint8_t, 4> real_to_mbf_single(double value);

// ---- texts and paths ----

// a to z become A to Z; nothing else changes.
void upper_case(std::string& text);
// Removes trailing characters of code 32 or less.
void trim_right(std::string& text);
// Removes leading characters of code 32 or less.
void trim_left(std::string& text);
// The text without blanks and tabs at either end.
std::string_view trim_blanks(std::string_view text);
// A to Z become a to z; nothing else changes.
std::string lower_ascii(std::string_view text);
// The text filled with blanks to width and cut to width (width at most 80).
std::string pad_to(std::string_view text, int width);
// What stands for a control character in visible_text.
inline constexpr char control_substitute = '?';
// The text with every control character (codes 0 to 31, and 127) replaced by
// control_substitute, one for one, so text from outside (a drop file, a caller) written into a
// log entry or a record can never end a line, start an escape sequence or hide itself. Other
// bytes (CP437's upper half included) are kept.
std::string visible_text(std::string_view text);
// Position (from 1) of the first c in text; 0 when absent.
int char_pos(char c, std::string_view text);
// Replaces the first occurrence of old_text by new_text, searching again from the start after
// each replacement, at most 10 times; the text is cut at 255 characters.
void replace_text(std::string& text, std::string_view old_text, std::string_view new_text);
// True when the environment variable's value (first 20 characters), upper-cased, is "ON".
bool env_on(std::string_view name);
// A name cut to n characters, as DOS keeps names; a host path (host_path_is_native) whole.
std::string_view dos_limited(std::string_view name, std::size_t n);
// The directory, a backslash unless it already ends in a separator, and the name, all
// upper-cased; at most 50 characters. An empty directory gives a path from the root. A host
// directory (a path with `/`) is kept whole and in its case, with `/` before the upper-cased name.
std::string path_join(std::string_view directory, std::string_view name);
// The three texts joined and upper-cased; at most 50 characters (a host path in `a` is kept
// whole and in its case).
std::string path_join3(std::string_view a, std::string_view b, std::string_view c);
// Everything before the file name (through the last separator or ":"), without a final
// separator; at most 50 characters, unless the path is a host path.
std::string directory_part(std::string_view path);
// With "/" turned into "\": the bare file name when the path starts with a drive or a
// backslash (or is shorter than 3 characters and starts above "@"), else the whole path; at
// most 50 characters, unless the path is a host path.
std::string file_name_part(std::string_view path);

}  // namespace vorla
