// SPDX-License-Identifier: MIT
// Display files: the sysop's text screens (the introduction, the chat banner and notices, the
// closing screen) and help files with topics. `display_file` picks the variant of the file that
// suits the caller (graphics, language, security level), reads it through a buffer of
// DOS memory, turns @X colour codes into colour sequences as the bytes arrive, expands macros
// line by line (until a "$NOMACS$" line switches them off), shows long lines in pieces, pages
// through check_more, and in help mode walks the caller through the file's topics.
// `disp_request` shows a file a command translation asks for, when the file security table lets
// the caller have it.
//
// State: none between calls; each display keeps its buffer, line and topic to itself and always
// closes its file and releases its buffer before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// How display_file shows a finished line (its mode number).
inline constexpr int display_plain = 1;    // macros unless switched off, put_text, new_line
inline constexpr int display_closing = 2;  // ";" in column 1 shown as a blank; pdisp, new_line
inline constexpr int display_help = 4;     // as plain, with lines chosen by topic

inline constexpr std::size_t display_name_limit = 50;
inline constexpr std::uint32_t display_buffer_limit = 32768;  // bytes read per block at most
inline constexpr std::size_t display_line_limit = 255;
inline constexpr std::size_t display_break_column = 80;      // a blank past this breaks a line
inline constexpr std::size_t display_piece_limit = 200;      // longer collected lines break
inline constexpr std::size_t help_topic_limit = 40;

inline constexpr std::string_view nomacs_text = "$NOMACS$";
inline constexpr std::string_view no_topic_text = "Sorry, help topic not available.";
inline constexpr std::string_view no_buffer_text = "Can't allocate DISPLAY_FILE buffer!";
inline constexpr std::string_view topic_prompt_text = "Topic:";
inline constexpr std::string_view subtopic_prompt_text = "] Subtopic:";
inline constexpr std::string_view rejected_disp_text = "Rejected DISP request: ";
inline constexpr std::string_view graphics_suffix = "G";
inline constexpr std::size_t security_digits = 3;  // the level's width in a variant's name

// The names display_file looks for, in order, for the base name: with graphics the base with
// "G" and the language extension, then with "G"; then the base with the language extension,
// then (when the caller has a language) the base. Each comes first in its security-level form (the name's first three characters
// replaced by the caller's level with leading zeros) where it has one, then as it is.
std::vector<std::string> display_candidates(std::string_view name);

// The first of the display candidates that exists, or an empty text when none does.
std::string choose_display_file(std::string_view name);

// Shows the file in the given mode (another number counts as plain); nothing when output is
// stopped, the name is empty or no file of that name exists or opens.
void display_file(std::string_view name, int mode);

// display_file in plain mode.
void show_file(std::string_view name);

// display_file in help mode; a topic may follow in cmdline.
void show_help(std::string_view name);

// show_file of a file a command translation names (up to 50 characters) when it exists and the
// system's file security table allows it; otherwise "Rejected DISP request: " and the name are
// shown and logged.
void disp_request(std::string_view name);

}  // namespace vorla
