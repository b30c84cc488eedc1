// SPDX-License-Identifier: MIT
// Two warnings that end or threaten the caller's session: the count of invalid answers in a
// row, which logs the caller off at its limit, and the automatic-disconnect warning shown by
// line input in the last minutes of the time limit.
//
// State: one record inside errors.cpp (`input_errors`, `last_warned`), reset by
// input_errors_reset.
#pragma once

#include <string_view>

namespace vorla {

inline constexpr std::string_view excessive_errors_text = "Excessive Input Errors!";
inline constexpr std::string_view disconnect_warning_text =
    "$RED$Warning: Automatic disconnect in ($5W$) minute";
inline constexpr int disconnect_warning_minutes = 4;  // warnings from this many minutes down

// Back to the values a process starts with: no errors counted, nothing warned (99).
void input_errors_reset();

// Counts one invalid answer against `limit`; at the limit the session ends with "Excessive
// Input Errors!". A limit below 1 starts the count again.
void count_input_error(int limit);

// In mode '-', once for every value of the time left from 4 minutes down: erases the line,
// warns of the coming disconnect, rings the bell and aborts output.
void disconnect_warning();

}  // namespace vorla
