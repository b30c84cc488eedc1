// SPDX-License-Identifier: MIT
// Command translation: `xlat` gives the first word of the caller's latest answer the meaning the
// sysop's translation file assigns it, right after the answer was read. The answer lives in the
// command-stacking state (cmdline); on return cmdline holds the (possibly translated) word, a
// blank and the rest of the answer, ready for get_command.
//
// A translation file is plain text, one translation a line: the lowest security level it
// applies to, the word as the caller types it (upper case) and what it becomes, the rest of the
// line: stacked commands, or "DISP-" and a display file's name, optionally followed by further
// commands. Everything from a ";" on is a comment; only the first line that applies counts.
// A file of the name followed by the caller's language extension is used in its place.
//
// State: none of its own. Opening a translation file leaves the configuration reader's comment
// character at ";".
#pragma once

#include <cstddef>
#include <string_view>

namespace vorla {

inline constexpr std::size_t xlat_name_limit = 50;
inline constexpr int xlat_line_limit = 128;  // characters kept of a translation line
inline constexpr char xlat_comment_char = ';';
inline constexpr std::string_view disp_prefix = "DISP-";
inline constexpr std::string_view xlat_trace_from = "[xlat: from=";
inline constexpr std::string_view xlat_trace_to = " to=";

// Applies the translation file `name` to the first word of cmdline: the first line whose level
// the caller reaches and whose word is that word replaces it, and while the capture file is open
// a trace line records the change; a "DISP-" translation shows its file through disp_request.
// With no such file the answer passes unchanged apart from its first delimiter becoming a blank.
// A file that exists but does not open ends the program with a run-time error.
void xlat(std::string_view name);

}  // namespace vorla
