// SPDX-License-Identifier: MIT
// The way the process ends: host_exit runs the registered exit hooks (the newest first), so
// that modules which changed the terminal or hold a line can put them back, then exits.
#pragma once

namespace vorla {

// A function host_exit runs before the process ends; it receives the exit code.
using host_exit_fn = void (*)(int code);

// Adds an exit hook (the same function twice is kept once).
void host_exit_hook(host_exit_fn hook);

// Forgets every exit hook (tests start clean).
void host_exit_hooks_reset();

// Runs the exit hooks, flushes the standard streams and ends the process with `code`. A hook
// that calls host_exit itself ends the process at once with that code.
[[noreturn]] void host_exit(int code);

}  // namespace vorla
