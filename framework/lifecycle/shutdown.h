// SPDX-License-Identifier: MIT
// The closing sequence: how the session goes back to PCBoard. When the door itself ended the
// session (Goodbye, the time limit, a time-out, carrier loss, a sysop key, input errors), the
// logoff work PCBoard would otherwise do runs first: the logoff screen, the day's minutes in
// the user record, the caller-log entries, the event hand-off, the hang-up. Then the user record
// and PCBOARD.SYS (blanked after a logoff) are written back, the port and the capture file are
// closed, and the process ends with exit code 0. A LOCAL session saves the user record and
// removes the status rows only.
#pragma once

#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::string_view minutes_used_text = "Minutes Used: $5W$";
inline constexpr std::string_view event_ran_text = "Scheduled Event ran at @SYSTIME@";
inline constexpr std::string_view off_line_start = "@SYSDATE@ (@SYSTIME@) ";
inline constexpr std::string_view off_line_node = "($NODE$)";
inline constexpr std::string_view off_line_name = " $NAME$ Off ";
inline constexpr std::string_view off_automatically = "Automatically";
inline constexpr std::string_view off_abnormally = "Abnormally";
inline constexpr std::string_view end_pcb_name = "\\ENDPCB";

// A caller-log line of 62 asterisks that closes each call's entries.
inline constexpr std::string_view log_separator =
    "**************************************************************";
static_assert(log_separator.size() == 62);

// The closing sequence; never returns.
[[noreturn]] void door_exit();

// The logoff work of a session the door ended: minutes today, last date and time on, the
// logoff screen (unless Q follows on the line), the caller-log entries, the event hand-off,
// ENDPCB, the exit-after-caller flag.
void logoff_accounting();

// Shows and logs "Minutes Used", then logs the off line and the separator.
void log_minutes_and_off(int session_minutes);

// The off line's text before expansion: date, time, the node on a network, the caller's name
// and "Automatically" after Goodbye (mode letter 'G'), else "Abnormally".
std::string off_line_text();

// Minutes of the call counted from its log-on minute to `now` (both minutes of the day),
// the current minute included; a call past midnight counts 1440 more. `today` receives the
// minutes that fall on the current day.
int session_minutes(int login_minute, int now, int& today);

}  // namespace vorla
