// SPDX-License-Identifier: MIT
// Process signals. Ctrl-C and Ctrl-\ (SIGINT, SIGQUIT) are ignored, and so is SIGXFSZ: a write
// past a file-size limit fails as on a full disk. SIGHUP, SIGPIPE and SIGTERM
// mean the caller is gone: they set the hang-up flag, which the caller's line reports as lost
// carrier, so the session ends through its normal closing sequence and never dies silently
// (a wait in poll() returns early when one arrives). SIGSEGV, SIGBUS and SIGFPE run the crash
// handler on an alternate signal stack, after the caller's terminal modes are put back.
//
// State: two flags written only by the signal handlers (volatile sig_atomic_t) and the crash
// handler pointer.
#pragma once

#include <cstdint>

namespace vorla {

// What runs when the program crashes: the signal and the address of the instruction the program
// was stopped at, as host_code_offset reports it (0 when unknown). It must use only async-signal-safe calls; the process ends with exit code 99
// when it returns.
using host_crash_fn = void (*)(int signal, std::uintptr_t fault_address);

// Installs every handler of this module and the alternate signal stack.
void host_signals_install();

// Sets the function that runs on a crash (nullptr: the default, a short message on standard
// error and exit code 99).
void host_set_crash_handler(host_crash_fn handler);

// True once SIGHUP, SIGPIPE or SIGTERM has arrived.
bool host_signal_hangup();

// The signal that set the hang-up flag first (0 while none has).
int host_signal_hangup_signal();

// Clears the hang-up flag and forgets the crash handler (tests start clean).
void host_signals_reset();

}  // namespace vorla
