// SPDX-License-Identifier: MIT
// Child programs: a transfer program on the caller's line, or the sysop's command interpreter.
// A child is started from an argument vector, never from a command string, and the door waits
// for it without reading the line. A hang-up signal while it runs ends it (SIGTERM, then SIGKILL
// after a short grace), because the host ends the door soon after. A program given the caller's
// line leads a session of its own, and a hang-up ends that whole session: what a batch file
// started on the line never outlives the door.
#pragma once

#include <string>
#include <vector>

namespace vorla {

// What host_run_child returns when the program could not be started (host_child_error says why).
inline constexpr int host_child_not_run = -1;

// Runs argv[0] (searched along PATH when it holds no '/') with the arguments argv in the
// directory `working_dir` (empty: the current one) and waits for it. With use_line_for_stdio
// the caller's line, lent out through host_line_suspend, is its standard input and output;
// otherwise it keeps the door's own. Its standard error goes to stderr_fd (-1: the door's).
// Returns its exit code, 128 + N when signal N ended it, or host_child_not_run.
int host_run_child(const std::vector<std::string>& argv, const std::string& working_dir,
                   bool use_line_for_stdio, int stderr_fd = -1);

// Runs argv as host_run_child does, with its standard input, output and error on the terminal
// `terminal_fd` (the sysop's), which becomes its controlling terminal when it is not the door's
// own. Returns its exit code, 128 + N for signal N, or host_child_not_run.
int host_run_child_on_terminal(const std::vector<std::string>& argv,
                               const std::string& working_dir, int terminal_fd);

// Why the last host_run_child could not start its program (empty when it did).
const std::string& host_child_error();

}  // namespace vorla
