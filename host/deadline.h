// SPDX-License-Identifier: MIT
// A deadline for the door's blocking file calls. A file system that stops answering (a network
// mount whose servers all hang, a file system daemon that is stopped) holds a call in the kernel
// for as long as it stays silent, where no signal reaches it: even SIGKILL waits for the answer
// once the daemon has taken the request. Every file call of host/fs is armed with a guard; one
// that has not returned within the bound (host_deadline_set_ms) ends the process as a lost
// carrier would: the caller's line is hung up at once (host_line_hang_up_now), one line on
// standard error says which call got no answer, and the process exits with 99 without waiting
// for the call.
//
// The bound is kept by one watcher thread, started when a bound is first set. Arming costs no
// system call and no clock reading: the calling thread stores a numbered "call in flight" word
// and clears it afterwards. While calls are being made the watcher looks at the word every
// fifth of the bound, and fires once it has seen the same call in flight for the whole bound, so
// a stuck call ends between the bound and 1.2 times the bound after it began. A look that finds
// no call made since the one before puts the watcher to sleep until the next call wakes it: a
// door that makes no file calls, as one idle at a prompt, causes no wake-ups at all.
//
// What must stay true: the watcher and the calling thread settle a late call with one
// compare-and-swap on the word. Either the call is cleared first, and nothing happens, or the
// watcher fires, and the calling thread, should its call return after all, waits in the guard
// for the process to end instead of going on. Firing uses async-signal-safe calls only and takes
// no lock the stuck thread may hold (no allocation, no stdio).
//
// A process ended this way is gone for its caller and its host at once, but the kernel may keep
// its stuck thread in the call until the file system answers; only then is the process reaped
// (with exit code 99). A child process does not inherit the deadline (fork turns it off there).
//
// State: the main thread's record (the guard depth, the call count, what the call in flight is)
// and the word shared with the watcher, both in deadline.cpp.
#pragma once

#include <string_view>

namespace vorla {

// Sets the bound of every blocking file call in milliseconds (0: none). The first bound set
// starts the watcher thread; false when it cannot be started (the deadline is then off).
bool host_deadline_set_ms(int ms);

// The bound in milliseconds, 0 while there is none.
int host_deadline_ms();

// Arms the deadline for one blocking file call while it lives. `what` names the call ("open",
// "read"), `name` the file it works on, or `fd` the descriptor (-1 for none); both stay valid
// while the guard lives. A guard made while another is armed arms nothing: the outermost call
// is the one timed.
class host_deadline_guard {
 public:
  explicit host_deadline_guard(const char* what, std::string_view name = {}, int fd = -1);
  ~host_deadline_guard();
  host_deadline_guard(const host_deadline_guard&) = delete;
  host_deadline_guard& operator=(const host_deadline_guard&) = delete;

 private:
  bool armed_ = false;
};

}  // namespace vorla
