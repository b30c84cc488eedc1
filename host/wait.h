// The one place the door blocks. Modules that own a descriptor the door waits on (the caller's
// line, the sysop's keyboard) register it here; host_wait sleeps in poll() until one of them is
// ready or the time-out passes, so an idle door uses no CPU and never spins.
#pragma once

namespace vorla {

// Adds or removes a descriptor that ends a wait when it becomes readable (or hangs up).
void host_wait_watch(int fd);
void host_wait_unwatch(int fd);

// Also ends a wait when `fd` can take more output (on), or no longer does (off). Turn it on only
// while there is output the descriptor refused, or every wait ends at once.
void host_wait_watch_output(int fd, bool on);

// Blocks for at most timeout_ms (0: only looks). Returns true when a watched descriptor is
// ready. Under the test clock it does not sleep: it looks once and advances the clock by
// timeout_ms when nothing is ready.
bool host_wait(int timeout_ms);

// Forgets every watched descriptor (tests start clean).
void host_wait_reset();

}  // namespace vorla
