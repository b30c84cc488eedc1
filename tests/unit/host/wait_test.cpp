// The clock-spun pause: it passes at least the time asked on the real clock, and under the test
// clock moves the clock on by exactly that much without waiting.
#include "host/wait.h"

#include <gtest/gtest.h>

#include "host/clock.h"

namespace vorla {
namespace {

TEST(HostSpin, PassesTheTimeOnTheRealClockAndAdvancesTheTestClock) {
  host_clock_use_real();
  const std::int64_t start = host_monotonic_us();
  host_spin_us(200);
  EXPECT_GE(host_monotonic_us() - start, 200);

  host_clock_use_test({2024, 3, 5, 10, 0, 0, 0});
  const std::int64_t test_start = host_monotonic_us();
  host_spin_us(30);
  EXPECT_EQ(host_monotonic_us() - test_start, 30);
  host_spin_us(0);
  host_spin_us(-5);
  EXPECT_EQ(host_monotonic_us() - test_start, 30) << "nothing to pass";
  host_clock_use_real();
}

}  // namespace
}  // namespace vorla
