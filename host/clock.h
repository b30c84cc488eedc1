// SPDX-License-Identifier: MIT
// The host clock: local wall-clock time and a monotonic millisecond count, with a test clock
// that a test sets and advances instead of waiting. Every time reading of the door comes
// through here, and every wait ends in host_wait (host/wait.h), which advances the test clock.
#pragma once

#include <cstdint>

namespace vorla {

// Local date and time as the door shows it.
struct host_time {
  int year = 1980;   // four digits
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..59
  int hundredths = 0;  // 0..99
  bool operator==(const host_time&) const = default;
};

// The current local time (the test clock while one is set).
host_time host_local_time();

// The minute of the local day (hour * 60 + minute), read the cheap way: it lags by up to the
// kernel's tick, but never reads a second earlier than host_local_time last did; for checks made
// at every line that only ask which minute it is.
int host_minute_of_day();
// Milliseconds from an arbitrary start that never goes backwards (the test clock while set).
std::int64_t host_monotonic_ms();
// The same clock in microseconds, for the short waits of the serial driver's output hold.
std::int64_t host_monotonic_us();
// The same clock read the cheap way: it lags by up to the kernel's tick (a few milliseconds), so
// it is only for checks made many times a second that compare it with itself ("at most every
// 5 ms"), never with host_monotonic_ms.
std::int64_t host_coarse_ms();

// Test seam: from now on the clock reads `start` and moves only through host_clock_advance_ms
// and the waits of host/wait.h, which return at once and advance it by what they would wait.
void host_clock_use_test(const host_time& start);
void host_clock_advance_ms(std::int64_t ms);
void host_clock_advance_us(std::int64_t us);
bool host_clock_is_test();
// Back to the real clock.
void host_clock_use_real();

}  // namespace vorla
