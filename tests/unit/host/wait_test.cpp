// SPDX-License-Identifier: MIT
// The wait: a handler's wake-up ends it once, a watched descriptor ends it without eating a
// wake-up that is still to come, and the test clock moves on only by waits nothing ended.
#include "host/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/clock.h"

namespace vorla {
namespace {

TEST(HostWait, AWakeUpEndsOneWaitAndAReadyDescriptorEndsEvery) {
  host_wait_reset();
  host_wait_prepare_wake();
  host_clock_use_test({2024, 3, 5, 10, 0, 0, 0});
  const std::int64_t start = host_monotonic_us();
  host_wait_wake();
  EXPECT_TRUE(host_wait(1000));
  EXPECT_FALSE(host_wait(5)) << "the wake-up was taken by the wait it ended";
  EXPECT_EQ(host_monotonic_us() - start, 5'000);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  host_wait_watch(fds[0]);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(host_wait(1000));
  EXPECT_TRUE(host_wait(1000)) << "unread input ends every wait";
  host_wait_watch_output(fds[0], true);
  host_wait_unwatch(fds[0]);
  EXPECT_FALSE(host_wait(5)) << "an unwatched descriptor ends nothing";
  EXPECT_EQ(host_monotonic_us() - start, 10'000);
  close(fds[0]);
  close(fds[1]);
  host_wait_reset();
  host_clock_use_real();
}

}  // namespace
}  // namespace vorla
