// SPDX-License-Identifier: MIT
// The one way to give up: `fatal_exit` writes a dated two-line entry to the error log
// "$door.err" in the current directory, shows the message on the local console and to the
// caller, logs it in the caller log, closes the serial port and the capture file, gives the
// sysop fifteen seconds to read it and ends the program with exit code 99. PCBOARD.SYS and the
// user record are not written back.
//
// Run-time errors take the same path: a crash signal, a failed allocation and the run-time
// errors the framework raises itself become "Runtime error: N PC=SSSS:OOOO".
//
// State: one record inside fatal.cpp (whether a fatal exit is under way, so a fault on the way
// out ends the program instead of starting over; the reserve released for a failed allocation).
#pragma once

#include "framework/base/exits.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr int fatal_exit_code = 99;
inline constexpr std::string_view error_log_name = "$door.err";
inline constexpr std::string_view fatal_log_header = "@SYSDATE@ @SYSTIME@ ($NODE$) @USER@ in ";
inline constexpr std::string_view fatal_remote_text = "Fatal Error!  Returning to system...";
inline constexpr std::string_view fatal_error_prefix = "Error: ";
inline constexpr std::string_view open_failed_text = "[$5W$] Can't open: $3$";
inline constexpr std::string_view pause_15s_text = "(15 second delay) Press (Enter): \a\a";
inline constexpr int pause_15s_steps = 150;    // waits of pause_15s_step_ms
inline constexpr int pause_15s_step_ms = 100;
inline constexpr std::size_t fatal_text_max = 255;
inline constexpr std::string_view unknown_node_text = "?";  // the node before any names it
inline constexpr std::size_t fatal_error_text_max = 128;

// Forgets that a fatal exit began (tests start clean).
void fatal_reset();

// Ctrl-C and Ctrl-Break are ignored from now on; crash signals and failed allocations end the
// program through runtime_exit; hang-up signals become carrier loss.
void install_error_handling();

// The message of a run-time error: "Runtime error: N PC=SSSS:OOOO", the segment being bits 16
// to 31 and the offset bits 0 to 15 of the address, as upper-case hexadecimal.
std::string runtime_error_text(int error, std::uintptr_t address);

// Ends the program after run-time error `error` at `address` through fatal_exit.
[[noreturn]] void runtime_exit(int error, std::uintptr_t address);

// The dated entry in "$door.err", the message on the console and to the caller, the port and
// the capture file closed, fifteen seconds' pause, exit code 99. Never returns.
[[noreturn]] void fatal_exit(std::string_view text);

// The log header: date, time, node, caller, then the door's name and the framework version,
// macros expanded.
std::string fatal_header();

// "(15 second delay) Press (Enter): " and two bells on the local console, then 150 waits of
// 100 ms, each skipped while a local key is pending (the key is left unread).
void pause_15s();

}  // namespace vorla
