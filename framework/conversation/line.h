// SPDX-License-Identifier: MIT
// Line input and command stacking: the small line editor every answer goes through
// (`line_input`), the caller's last input line `cmdline` with its stacked commands, the word
// taken from it (`cmd_word`, `cmd_value`), and the standard prompt (yellow prompt, green hint)
// with the non-stop suffix.
//
// State: one record (`command_state`, in framework/base/shared.h), reset by commands_reset.
// `cmd_word` holds at most 128 characters (a word is cut there); `cmdline` at most 255. Ctrl-K's
// flush empties `cmdline` at any time, so line_input re-reads the buffer's length on every pass.
#pragma once

#include "framework/base/shared.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::size_t prompt_limit = 80;  // prompt and hint texts of show_prompt

// What line_input sends.
inline constexpr std::string_view erase_char_seq = "\b \b";
inline constexpr std::string_view field_full_seq = "\a\x18\b \b";
inline constexpr std::string_view bad_control_seq = "\x18\x18\x18\b\b\b   \b\b\b";

// The suffixes of an answer that turn paging off.
inline constexpr std::string_view non_stop_suffixes[] = {" NS", ";NS"};


// Back to the values a process starts with: everything empty.
void commands_reset();

// Edits `buffer` (up to `max_len` characters, 1..255) at the caller's keys until Enter; with
// `echo` clear each typed character shows as ".". When the session ends during input the buffer
// comes back as the single character 227.
void line_input(std::string& buffer, int max_len, bool echo);

// Empties the buffer and reads it with echo.
void get_line(std::string& buffer, int max_len);

// Removes the first word of `line` together with the one delimiter after it and returns it.
// Words end at any character of code 32 or less, ";" or ","; two delimiters in a row give an
// empty word.
std::string next_word(std::string& line);

// Takes the next word of cmdline into cmd_word and its digits' value into cmd_value.
void get_command();

// Puts cmd_word back in front of cmdline.
void unget_command();

// Empties type_ahead and marks output as aborted (line_count 2000).
void abort_output();

// Reads an answer into cmdline, upper-cased; a width above 0 erases prompt and answer from the
// screen afterwards, else the line ends. A final " NS" or ";NS" is cut off and turns paging off.
void get_prompted_input(int width);

// Shows "$YELLOW$" prompt " $GREEN$" hint.
void show_prompt(std::string_view prompt, std::string_view hint);

// Shows the prompt and reads the answer into cmdline.
void prompt_input(std::string_view prompt, std::string_view hint);

// prompt_input with the hint "(Enter)=none? ".
void prompt_enter_none(std::string_view prompt);

}  // namespace vorla
