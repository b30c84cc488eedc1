// SPDX-License-Identifier: MIT
// Paging and its prompts: the More prompt that long output stops at when a page is full
// (`check_more`, called by every output loop after each line), "Press (Enter) to continue:"
// (`press_enter`), the pause after a display shorter than a page (`pause_if_paged`), and the
// prompt-and-translate step under them, whose answer is left in cmdline so that a caller can
// type the next command at any of these prompts.
//
// State: none of its own; the page is counted by the output pipeline's line_count, whose state
// 1000 (stopped by No) holds until the next command word is read and -30000 (non-stop) until
// the next prompt.
#pragma once

#include <string_view>

namespace vorla {

inline constexpr std::string_view press_enter_text = "Press (Enter) to continue:";
inline constexpr std::string_view more_text = "More:";
inline constexpr std::string_view more_hint_text = "(Enter) or (Y)es, (N)o, (NS)non-stop? ";
inline constexpr std::string_view more_help_file = "DUNMORE";
inline constexpr std::string_view more_translation_file = "DUNXMORE";
inline constexpr int more_prompt_limit = 20;  // More prompts in a row before the caller is off
inline constexpr int min_page_length = 6;     // shorter pages turn More prompts off

// Shows the prompt and hint, reads the answer into cmdline (upper-cased, prompt erased), passes
// it through the command translation and starts a new page.
void ask_and_translate(std::string_view prompt, std::string_view hint);

// Ends the line, empties the stacked commands and waits at "Press (Enter) to continue:";
// whatever the caller types there becomes the next command line.
void press_enter();

// press_enter after a display, unless the caller is an expert, paging is off, or nothing (or a
// No) came since the last prompt.
void pause_if_paged();

// After a line of long output: true when the output must stop. Asks "More:" when the caller's
// page is full; Y or Enter go on, NS goes on without further prompts, N stops (words after it
// become the next commands), any other word stops and becomes the next command line, ? shows
// the help and asks again, F drops the rest of the answer and asks again.
bool check_more();

}  // namespace vorla
