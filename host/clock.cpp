#include "host/clock.h"

#include <ctime>

namespace vorla {
namespace {

struct clock_state {
  bool test = false;
  std::int64_t test_epoch_ms = 0;  // the test clock as milliseconds since 1970, read as local time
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
    const std::time_t seconds = static_cast<std::time_t>(clock_now.test_epoch_ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return from_tm(tm, static_cast<int>(clock_now.test_epoch_ms % 1000) / 10);
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return from_tm(tm, static_cast<int>(ts.tv_nsec / 10'000'000));
}

std::int64_t host_monotonic_ms() {
  if (clock_now.test) return clock_now.test_epoch_ms;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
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
  clock_now.test_epoch_ms = static_cast<std::int64_t>(timegm(&tm)) * 1000 + start.hundredths * 10;
}

void host_clock_advance_ms(std::int64_t ms) {
  if (clock_now.test && ms > 0) clock_now.test_epoch_ms += ms;
}

bool host_clock_is_test() { return clock_now.test; }

void host_clock_use_real() { clock_now = clock_state{}; }

}  // namespace vorla
