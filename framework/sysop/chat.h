// SPDX-License-Identifier: MIT
// The operator page and sysop chat. A caller pages the sysop from the door's menu: the local
// console rings for half a minute while the caller watches a row of dots, and the sysop answers
// with the space bar (or F10). In chat both sides type to each other through the output
// pipeline, the sysop in green and the caller in white, with word wrap after column 68 and a
// hard wrap after 78; only the sysop's ESC ends it (or the end of the session). While chat runs
// the keyboard time-out and the time limit are not enforced.
//
// State: one record (`chat_state`, in framework/base/shared.h), reset by chat_reset. `in_chat` is
// true exactly while sysop_chat runs, so chat never nests.
#pragma once

#include "framework/base/shared.h"

#include <string_view>

namespace vorla {

inline constexpr std::string_view page_logged_text = "Operator Paged at @SYSTIME@";
inline constexpr std::string_view page_unavailable_text = "Sysop is not available.";
inline constexpr std::string_view page_answer_text =
    "Press (Space) to answer page, anything else to ignore.";
inline constexpr std::string_view page_ends_text =
    "$RED$Page ends in 30 seconds.  (Ctrl-K) Aborts.";
inline constexpr std::string_view chat_exit_text = "Press (ESC) to exit chat mode.  ";
inline constexpr std::string_view chat_active_text = "Sysop CHAT active at @SYSTIME@";
inline constexpr std::string_view chat_ended_text = "Sysop CHAT ended at @SYSTIME@";
inline constexpr std::string_view chat_file = "DUNCHAT";
inline constexpr int page_steps = 30;  // one-second steps of the page
inline constexpr int page_step_ms = 1000;
inline constexpr int chat_word_wrap_after = 68;  // a character after a blank past this wraps
inline constexpr int chat_hard_wrap_after = 78;  // any character past this wraps
inline constexpr char page_activity = 'O';
inline constexpr char chat_activity = '7';


// Back to the values a process starts with: no chat.
void chat_reset();


// The menu's operator page: logged, refused when the sysop's page bell is off, else thirty
// seconds of bells at the local console and dots for the caller, answered with Space or F10.
void operator_page();

// Chat between the sysop and the caller until the sysop presses ESC or the session ends; does
// nothing when chat is running already. Turns the local display on for good.
void sysop_chat();

}  // namespace vorla
