// SPDX-License-Identifier: MIT
// The sysop's heavier keys: the shell (the sysop works at the command interpreter on the local
// terminal while the caller waits), the lock-out (security level 0, written back at exit), the
// disconnect, and the key input file whose characters get_key delivers as if the sysop typed
// them. Each tells the caller what happened where the caller should know and leaves a line in
// the caller log.
//
// State: one record inside sysop_actions.cpp (the open input file), reset by
// sysop_actions_reset, which closes it. The input file is open exactly while the key input's
// `file_in_active` is set.
#pragma once

#include <string_view>

namespace vorla {

inline constexpr std::string_view shell_exit_text = "Sysop exited to DOS at @SYSTIME@";
inline constexpr std::string_view shell_back_text = "Sysop back from DOS at @SYSTIME@";
inline constexpr std::string_view shell_hint_text = "Type EXIT to return to ";
inline constexpr std::string_view lock_out_text = "Automatic Lock-Out completed!";
inline constexpr std::string_view dump_text = "Automatic Disconnect Completed!";
inline constexpr std::string_view dump_file = "DUNDUMP";
inline constexpr std::string_view file_in_prompt = "Input from what file:";
inline constexpr std::string_view file_in_hint = "(Enter)=none? ";

// Back to the values a process starts with: no input file (an open one is closed).
void sysop_actions_reset();

// F5: runs the command interpreter named by COMSPEC on the sysop's terminal while the caller
// waits, then changes back to the door's directory and shows the caller's prompt again.
void sysop_shell();

// F2: in a session with a remote caller, sets the caller's security level to 0, logs and shows
// it and ends the session; nothing in a local session.
void lock_out();

// F8: logs the disconnect (not shown), shows DUNDUMP and ends the session.
void dump_caller();

// Alt-I: stops a running input file; otherwise asks the sysop (at the local keyboard only) for
// a file whose characters become the next keys.
void file_in();

}  // namespace vorla
