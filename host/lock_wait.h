// SPDX-License-Identifier: MIT
// Waiting for a whole-file lock that another process holds, without looking again and again:
// a helper process blocks in the lock call on the same open file (the lock then belongs to the
// door's descriptor, as host_file_lock's does) and ends, which wakes host_wait at once. The
// door goes on servicing its line and watching its clocks meanwhile.
//
// State: at most one helper at a time, in one record; host_lock_wait_stop ends it.
#pragma once

namespace vorla {

// Starts a helper that takes the lock of `fd` (exclusive on a writable descriptor, shared on a
// read-only one) as soon as it is free. False when none can be started (no fork, a file system
// without such locks, the test clock): the caller then looks again after a while.
[[nodiscard]] bool host_lock_wait_start(int fd);

// True while a started helper is still waiting.
bool host_lock_wait_pending();

// Ends the helper, whether or not it took the lock (a lock it took stays with the descriptor).
void host_lock_wait_stop();

}  // namespace vorla
