// SPDX-License-Identifier: MIT
// The exit seam: the ways any layer gives up, declared here at the bottom so that the file
// layers, the conversation and the sysop's actions can end the program without reaching up.
// They are defined by the fatal exit of the policy layer (framework/policy/fatal.cpp), which
// writes the error log, tells the sysop and the caller, closes the line and ends with exit code
// 99; see framework/policy/fatal.h for the rest of it.
#pragma once

#include <string_view>

namespace vorla {

// Run-time error numbers.
inline constexpr int runtime_division_by_zero = 200;  // SIGFPE
inline constexpr int runtime_heap_overflow = 203;     // an allocation that cannot be met
inline constexpr int runtime_protection_fault = 216;  // SIGSEGV, SIGBUS

// Two bells and a line end on the local console, then fatal_exit of "Error: " and the text
// (up to 128 characters).
[[noreturn]] void fatal_error(std::string_view text);

// $3$ := the file the DOS layer last named, $5W$ := code; fatal_error "[$5W$] Can't open: $3$".
[[noreturn]] void open_failed(int code);

// Ends the program after run-time error `code`, raised where it is called.
[[noreturn]] void runtime_error_exit(int code);

}  // namespace vorla
