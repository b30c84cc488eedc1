// SPDX-License-Identifier: MIT
// The deadline of blocking file calls, on a call that really blocks: a read of a FIFO that has a
// writer and no data waits in the kernel as a read of a mount that does not answer does.
#include "host/deadline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/fs.h"
#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

using test::socket_pair;

// A FIFO under a scratch directory, open for reading and writing: a read waits until the test
// writes, and never sees an end of file.
struct stuck_file {
  std::string dir;
  std::string path;
  int fd = -1;
  stuck_file() {
    char pattern[] = "/tmp/vorla-deadline-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/USERS";
    mkfifo(path.c_str(), 0600);
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~stuck_file() {
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Deadline : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_host_line(); }
  void TearDown() override { test::reset_host_line(); }
};

// The door's process in the child: the line open on `port`, a 300 ms deadline, a read that
// never returns.
[[noreturn]] void read_that_never_returns(const std::string& port, int fd) {
  if (!host_line_open(port)) std::_Exit(3);
  if (!host_deadline_set_ms(300)) std::_Exit(4);
  char byte = 0;
  (void)host_file_read(fd, &byte, 1);
  std::_Exit(0);
}

TEST_F(Deadline, AReadWithNoAnswerHangsUpTheSocketAndEndsWith99) {
  stuck_file file;
  ASSERT_GE(file.fd, 0);
  socket_pair pair;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(read_that_never_returns(pair.port(), file.fd), ::testing::ExitedWithCode(99),
              "vorla: read of /tmp/vorla-deadline-.*/USERS: no answer from the file system in "
              "0.3 s: drive not ready \\(21\\), the caller's line hung up, exit code 99");
  const double took = seconds_since(start);
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took, 5.0);
  // This process still holds the door's end of the socket: the caller sees the end of the
  // connection only because the door shut it down.
  char byte = 0;
  EXPECT_EQ(recv(pair.peer, &byte, 1, MSG_DONTWAIT), 0);
}

TEST_F(Deadline, CallsThatAnswerWithinTheBoundNeverEndTheProcess) {
  stuck_file file;
  ASSERT_GE(file.fd, 0);
  socket_pair pair;
  // Eight reads of 100 ms each under a 300 ms deadline take longer together than the bound,
  // and so does the idle time after them; a call on no file (a failed seek) and a guard inside
  // a guard are made too.
  EXPECT_EXIT(
      {
        if (!host_line_open(pair.port()) || !host_deadline_set_ms(300)) std::_Exit(3);
        for (int i = 0; i < 8; ++i) {
          std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            (void)!write(file.fd, "x", 1);
          });
          char byte = 0;
          const host_fs_result got = host_file_read(file.fd, &byte, 1);
          writer.join();
          if (got.value != 1) std::_Exit(5);
          const host_deadline_guard outer("test");
          (void)host_file_seek(-1, 0, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  char byte = 0;
  EXPECT_EQ(recv(pair.peer, &byte, 1, MSG_DONTWAIT), -1);  // the line was never hung up
}

TEST_F(Deadline, NoDeadlineWaitsAsLongAsTheCallDoes) {
  stuck_file file;
  ASSERT_GE(file.fd, 0);
  EXPECT_EXIT(
      {
        if (!host_deadline_set_ms(300) || !host_deadline_set_ms(0)) std::_Exit(3);
        std::thread writer([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          (void)!write(file.fd, "x", 1);
        });
        char byte = 0;
        const host_fs_result got = host_file_read(file.fd, &byte, 1);
        writer.join();
        std::_Exit(got.value == 1 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorla
