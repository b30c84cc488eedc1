// The fatal way out. For now it holds the run-time error exit that modules call when the
// program cannot go on (an exhausted string heap, say); the error log entry and the caller's
// message join it with the fatal-exit path.
#pragma once

namespace vorla {

inline constexpr int fatal_exit_code = 99;

// Ends the program after run-time error `code`: "Runtime error: N" on the local console, the
// serial port closed, exit code 99. Never returns.
[[noreturn]] void runtime_error_exit(int code);

}  // namespace vorla
