// SPDX-License-Identifier: MIT
// The lock helper: it waits while another open file holds the lock, takes it for this
// descriptor the moment it is free, and wakes the door's wait when it has.
#include "host/lock_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/clock.h"
#include "host/fs.h"
#include "host/wait.h"

namespace vorla {
namespace {

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    host_clock_use_real();
    host_wait_reset();
    char pattern[] = "/tmp/vorla-lockwait-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/VORLA.DWN";
    holder = open_rw();
    waiter = open_rw();
    ASSERT_TRUE(host_file_lock(holder, 0).ok());
  }
  void TearDown() override {
    host_lock_wait_stop();
    if (holder >= 0) (void)host_file_close(holder);
    (void)host_file_close(waiter);
    std::filesystem::remove_all(dir);
    host_wait_reset();
  }
  int open_rw() {
    const host_fs_result fd = host_file_create(path);
    return fd.ok() ? static_cast<int>(fd.value) : -1;
  }
  std::string dir, path;
  int holder = -1, waiter = -1;
};

TEST_F(LockWait, TheHelperTakesTheLockWhenItIsFreeAndWakesTheWait) {
  ASSERT_EQ(host_file_lock(waiter, 0).error, 5);
  ASSERT_TRUE(host_lock_wait_start(waiter));
  EXPECT_FALSE(host_wait(200));  // nothing wakes the wait while the other holds the lock
  EXPECT_TRUE(host_lock_wait_pending());
  (void)host_file_close(holder);  // the other node is done
  holder = -1;
  const std::int64_t released = host_monotonic_ms();
  EXPECT_TRUE(host_wait(10'000));
  EXPECT_LT(host_monotonic_ms() - released, 50);
  EXPECT_FALSE(host_lock_wait_pending());
  EXPECT_TRUE(host_file_lock(waiter, 0).ok());
  // The lock is this descriptor's: a third open file cannot take it.
  const int third = open_rw();
  EXPECT_EQ(host_file_lock(third, 0).error, 5);
  (void)host_file_close(third);
}

TEST_F(LockWait, StoppingTheHelperLeavesTheLockWithItsHolder) {
  ASSERT_TRUE(host_lock_wait_start(waiter));
  host_lock_wait_stop();
  EXPECT_FALSE(host_lock_wait_pending());
  EXPECT_FALSE(host_wait(50));  // its pipe is no longer watched
  (void)host_file_close(holder);
  holder = -1;
  const int third = open_rw();
  EXPECT_TRUE(host_file_lock(third, 0).ok()) << "the stopped helper took nothing";
  (void)host_file_close(third);
}

TEST_F(LockWait, NoHelperUnderTheTestClock) {
  host_clock_use_test({2024, 3, 5, 10, 0, 0, 0});
  EXPECT_FALSE(host_lock_wait_start(waiter));
  EXPECT_FALSE(host_lock_wait_pending());
  host_clock_use_real();
}

}  // namespace
}  // namespace vorla
