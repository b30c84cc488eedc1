// SPDX-License-Identifier: MIT
// The wait: a handler's wake-up ends it once, a watched descriptor ends it without eating a
// wake-up that is still to come, and the test clock moves on only by waits nothing ended; what
// ended it (input, or room for output alone), the wait that leaves the before-block step out, and
// the clock's cheap minute.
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

int prepared = 0;
void count_prepare() { ++prepared; }

TEST(HostWait, TheWaitTellsInputFromRoomAndMayLeaveThePreparationOut) {
  host_wait_reset();
  host_wait_prepare_wake();
  host_clock_use_real();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  host_wait_watch(fds[0]);
  host_wait_watch_output(fds[0], true);
  EXPECT_TRUE(host_wait(1000)) << "room for output ends the wait";
  EXPECT_FALSE(host_wait_input_came()) << "room alone is no input";
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(host_wait(1000));
  EXPECT_TRUE(host_wait_input_came()) << "input came with the room";
  host_wait_watch_output(fds[0], false);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  host_wait_wake();
  EXPECT_TRUE(host_wait(1000));
  EXPECT_TRUE(host_wait_input_came()) << "a wake-up counts as input";
  EXPECT_FALSE(host_wait(1));
  EXPECT_FALSE(host_wait_input_came()) << "nor does a time-out";

  prepared = 0;
  host_wait_before_block(count_prepare);
  EXPECT_FALSE(host_wait_us(100));
  EXPECT_EQ(prepared, 1);
  EXPECT_FALSE(host_wait_us_unprepared(100));
  EXPECT_EQ(prepared, 1) << "the unprepared wait runs nothing before it sleeps";
  host_wait_before_block(nullptr);
  close(fds[0]);
  close(fds[1]);
  host_wait_reset();
}

// The cheap minute: the test clock's own minute while one is set, and on the real clock the
// minute of the local time read around it, never one before a fine reading's.
TEST(HostClock, TheCheapMinuteIsTheMinuteOfTheLocalTime) {
  host_clock_use_test({2024, 3, 5, 23, 59, 59, 99});
  EXPECT_EQ(host_minute_of_day(), 23 * 60 + 59);
  host_clock_advance_ms(10);
  EXPECT_EQ(host_minute_of_day(), 0) << "midnight";
  host_clock_use_real();
  for (int i = 0; i < 1000; ++i) {
    const host_time before = host_local_time();
    const int minute = host_minute_of_day();
    const host_time after = host_local_time();
    const int first = before.hour * 60 + before.minute;
    const int last = after.hour * 60 + after.minute;
    EXPECT_TRUE(minute == first || minute == last)
        << minute << " between " << first << " and " << last;
  }
}

}  // namespace
}  // namespace vorla
