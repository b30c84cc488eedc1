// SPDX-License-Identifier: MIT
// The one place the door blocks. Modules that own a descriptor the door waits on (the caller's
// line, the sysop's keyboard) register it here; host_wait sleeps in poll() until one of them is
// ready, a signal handler calls host_wait_wake, or the time-out passes, so an idle door uses no
// CPU and never spins. Waits are as long as the
// caller asks: a loop passes the time to the next moment it has something to do, never a fixed
// short slice.
//
// State: the watched descriptors and a wake-up pipe, both in one record; host_wait_reset
// forgets the descriptors (the pipe stays for the process).
#pragma once

#include <cstdint>

namespace vorla {

// Adds or removes a descriptor that ends a wait when it becomes readable (or hangs up).
void host_wait_watch(int fd);
void host_wait_unwatch(int fd);

// Also ends a wait when `fd` can take more output (on), or no longer does (off). Turn it on only
// while there is output the descriptor refused, or every wait ends at once.
void host_wait_watch_output(int fd, bool on);

// Blocks for at most timeout_ms (0: only looks). Returns true when it ended early: a watched
// descriptor is ready, a signal arrived, or host_wait_wake was called since the last wait. Under the test clock it does not
// sleep: it looks once and advances the clock by timeout_ms when nothing is ready.
bool host_wait(int timeout_ms);
// The same in microseconds (the serial driver's short sleeps while a caller drains output).
bool host_wait_us(std::int64_t timeout_us);
// The same without running what is set to run before a wait (host_wait_before_block): the serial
// driver's hold keeps a part gathering back while the line still holds plenty for the caller.
bool host_wait_us_unprepared(std::int64_t timeout_us);
// True when the last wait ended on more than room for output: a descriptor with input or a
// hang-up, a signal or a wake-up. False after a time-out or room alone.
bool host_wait_input_came();
// Ends the current or the next wait at once; async-signal-safe, for signal handlers (a signal
// that arrives just before poll() starts would otherwise wait out the whole time-out).
void host_wait_wake();

// Makes the wake-up pipe ready for signal handlers; called before they are installed.
void host_wait_prepare_wake();

// Test seam: under the test clock a wait moves the clock on by at most `ms` (0, the default: by
// its whole time-out). Tests whose keys arrive from the idle service set a short step, as keys
// typed during a real wait end it at once.
void host_wait_test_step(int ms);

// Sets what runs before every wait that may sleep (nullptr: nothing): the serial driver hands
// the line the output it gathered, so nothing the caller should see waits out a sleep.
void host_wait_before_block(void (*prepare)());

// Forgets every watched descriptor and the test step (tests start clean).
void host_wait_reset();

}  // namespace vorla
