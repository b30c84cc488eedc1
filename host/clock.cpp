// SPDX-License-Identifier: MIT
#include "host/clock.h"

#include <algorithm>
#include <ctime>

namespace vorla {
namespace {

struct clock_state {
  bool test = false;
  std::int64_t test_epoch_us = 0;  // the test clock as microseconds since 1970, read as local time
  bool converted = false;          // the real clock's last second turned into local time
  std::time_t converted_second = 0;
  std::tm converted_tm{};
  std::time_t latest_second = 0;  // the latest second a fine reading of local time saw
};
clock_state clock_now;

host_time from_tm(const std::tm& tm, int hundredths) {
  return host_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     hundredths};
}

}  // namespace

host_time host_local_time() {
  if (clock_now.test) {
    // The test clock counts local time directly, so no time zone ever shifts it.
    const std::time_t seconds = static_cast<std::time_t>(clock_now.test_epoch_us / 1'000'000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return from_tm(tm, static_cast<int>(clock_now.test_epoch_us % 1'000'000) / 10'000);
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  clock_now.latest_second = std::max(clock_now.latest_second, ts.tv_sec);
  // The conversion to local time is the costly part: it is made once per second.
  if (ts.tv_sec != clock_now.converted_second || !clock_now.converted) {
    localtime_r(&ts.tv_sec, &clock_now.converted_tm);
    clock_now.converted_second = ts.tv_sec;
    clock_now.converted = true;
  }
  return from_tm(clock_now.converted_tm, static_cast<int>(ts.tv_nsec / 10'000'000));
}

int host_minute_of_day() {
  if (clock_now.test) {
    const host_time t = host_local_time();
    return t.hour * 60 + t.minute;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  // The cheap clock lags the fine one by up to a tick: it never reads earlier than a fine reading
  // already did (a minute seen before the log-on minute would count as the next day's).
  ts.tv_sec = std::max(ts.tv_sec, clock_now.latest_second);
  if (ts.tv_sec != clock_now.converted_second || !clock_now.converted) {
    localtime_r(&ts.tv_sec, &clock_now.converted_tm);
    clock_now.converted_second = ts.tv_sec;
    clock_now.converted = true;
  }
  return clock_now.converted_tm.tm_hour * 60 + clock_now.converted_tm.tm_min;
}

std::int64_t host_monotonic_ms() { return host_monotonic_us() / 1000; }

std::int64_t host_monotonic_us() {
  if (clock_now.test) return clock_now.test_epoch_us;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t host_coarse_ms() {
  if (clock_now.test) return clock_now.test_epoch_us / 1000;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void host_clock_use_test(const host_time& start) {
  std::tm tm{};
  tm.tm_year = start.year - 1900;
  tm.tm_mon = start.month - 1;
  tm.tm_mday = start.day;
  tm.tm_hour = start.hour;
  tm.tm_min = start.minute;
  tm.tm_sec = start.second;
  clock_now.test = true;
  clock_now.test_epoch_us =
      static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + start.hundredths * 10'000;
}

void host_clock_advance_ms(std::int64_t ms) { host_clock_advance_us(ms * 1000); }

void host_clock_advance_us(std::int64_t us) {
  if (clock_now.test && us > 0) clock_now.test_epoch_us += us;
}

bool host_clock_is_test() { return clock_now.test; }

void host_clock_use_real() { clock_now = clock_state{}; }

}  // namespace vorla
