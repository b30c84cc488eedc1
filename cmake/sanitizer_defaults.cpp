// SPDX-License-Identifier: MIT
// Default options of the sanitized builds, linked into every program they make.
//
// The allocator's timed release of free memory to the system is off: its timer reads the clock
// from inside an allocation, and when libfaketime is preloaded (the time tests run the door under
// it) that first clock reading starts libfaketime's own set-up, which allocates again and
// deadlocks the process before main. Options given in ASAN_OPTIONS still win.

extern "C" const char* __asan_default_options() {
  return "allocator_release_to_os_interval_ms=-1";
}
