// SPDX-License-Identifier: MIT
// Time limits: the caller's allowance counted in whole minutes of the wall clock from the log-on
// minute of the door information record, the minutes granted along the way, the cut for a
// coming event, and the end of the session when no time is left. Nothing keeps a running timer:
// every answer is worked out from the clock when it is asked for, and `time_left` stores each
// result in the record's `minutes_left`, which goes back to PCBoard at exit.
//
// State: one record inside timelimit.cpp (the once-only reduction notice and the guards of
// the operations that must not run inside themselves), reset by timelimit_reset.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr int minutes_per_day = 1440;
inline constexpr int no_event_minutes = 9999;  // minutes_to_event when no event is active

inline constexpr std::string_view reduction_text =
    "$WHITE$Time limit reduced from ($TIME$) because an event is scheduled in $5W$ minutes.";
inline constexpr std::string_view time_used_text =
    "$YELLOW$($GREEN$@TIMEUSED@ used, $RED$@TIMELEFT@ left$YELLOW$) ";
inline constexpr std::string_view time_left_text = "$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ";

// Back to the values a process starts with: the reduction notice still to be shown.
void timelimit_reset();

// Minutes since the log-on minute, 0..1439 (a session may cross midnight).
int minutes_since_logon();

// Minutes left of the allowance (may be negative); also stored in minutes_left.
int time_left();

// Minutes from now until the event less the event margin; 9999 when no event is active.
int minutes_to_event();

// Cuts the allowance to the minutes before the event (showing why, once per run) unless the
// configuration keeps the limit. With `limit_test`: true when the event is what limits the
// session; without: true when the event time has come.
bool check_event_time(bool limit_test);

// In modes '-' and 'N', outside sysop chat: ends the session with "Time Limit Exceeded!" when
// no time is left.
void check_time_exceeded();

// Shows the time left, with the time used before it when `with_used` is set, in the prompt
// colours.
void show_time_left(bool with_used);

// show_time_left with the time used.
void show_time_used();

// Adds the whole minutes of `seconds` (towards zero) to the credited minutes; a gain is held
// to the coming event.
void add_credit_seconds(std::int32_t seconds);

}  // namespace vorla
