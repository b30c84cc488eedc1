// Child programs: argument vectors, exit codes, the caller's line as standard input and output.
#include "host/child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

using namespace std::string_literals;
using test::read_peer;
using test::socket_pair;
using test::write_peer;

class Child : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_host_line(); }
  void TearDown() override { test::reset_host_line(); }
};

TEST_F(Child, ReturnsTheExitCodeOrTheSignal) {
  EXPECT_EQ(host_run_child({"/bin/sh", "-c", "exit 3"}, "", false), 3);
  EXPECT_TRUE(host_child_error().empty());
  EXPECT_EQ(host_run_child({"sh", "-c", "exit 0"}, "", false), 0) << "found along PATH";
  EXPECT_EQ(host_run_child({"/bin/sh", "-c", "kill -KILL $$"}, "", false), 128 + SIGKILL);
}

TEST_F(Child, ProgramsThatCannotStartSayWhy) {
  EXPECT_EQ(host_run_child({}, "", false), host_child_not_run);
  EXPECT_EQ(host_child_error(), "no program to run");
  EXPECT_EQ(host_run_child({"/nonexistent/zsend"}, "", false), host_child_not_run);
  EXPECT_EQ(host_child_error(), "cannot run /nonexistent/zsend: No such file or directory");
  EXPECT_EQ(host_run_child({"/bin/true"}, "/nonexistent/dir", false), host_child_not_run);
  EXPECT_EQ(host_child_error(), "cannot change to /nonexistent/dir: No such file or directory");
}

TEST_F(Child, TheLineIsTheChildsStdioRawAndTheDoorReadsNothingMeanwhile) {
  socket_pair pair;
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open(pair.port()));
  read_peer(pair.peer, 12);  // the telnet opening
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const std::string dir = ::testing::TempDir();
  write_peer(pair.peer, "\xff\xff" "caller\n"s);
  const int code = host_run_child(
      {"/bin/sh", "-c", "pwd; read x; printf '%s\\377\\n' \"$x\"; echo oops >&2; exit 5"}, dir,
      true, errors[1]);
  close(errors[1]);
  EXPECT_EQ(code, 5);
  char cwd[4096];
  std::string expected_dir = dir;
  if (expected_dir.size() > 1 && expected_dir.back() == '/') expected_dir.pop_back();
  if (realpath(expected_dir.c_str(), cwd) != nullptr) expected_dir = cwd;
  // What the child read came raw (both 255s), and what it wrote went out raw (one 255).
  EXPECT_EQ(read_peer(pair.peer, 1 << 20, 200), expected_dir + "\n\xff\xff" "caller\xff\n"s);
  EXPECT_EQ(read_peer(errors[0], 5), "oops\n");
  close(errors[0]);
  EXPECT_FALSE(host_line_is_suspended());
  EXPECT_NE(fcntl(pair.door, F_GETFD) & FD_CLOEXEC, 0);
  write_peer(pair.peer, "after\xff\xff"s);
  EXPECT_EQ(test::read_line(6), "after\xff"s) << "the door has its line back, telnet and all";
}

TEST_F(Child, AHangUpSignalEndsTheChild) {
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::raise(SIGTERM);
  EXPECT_EQ(host_run_child({"/bin/sleep", "30"}, "", false), 128 + SIGTERM);
  // The second child first ignores SIGTERM; the door's SIGTERM comes once it has.
  host_signals_reset();
  const pid_t door = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(300'000);
    kill(door, SIGTERM);
    _exit(0);
  }
  EXPECT_EQ(host_run_child({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}, "", false),
            128 + SIGKILL)
      << "a child that ignores SIGTERM is killed after the grace time";
  waitpid(sender, nullptr, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(end.tv_sec - start.tv_sec, 10);
}

// True once the process is gone or only a zombie is left of it.
bool process_ended(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;
  char state = 0;
  const int got = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
  std::fclose(stat);
  return got != 1 || state == 'Z' || state == 'X';
}

TEST_F(Child, AHangUpEndsWhatAProgramOnTheLineStartedToo) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port()));
  // A batch file that runs its transfer program without exec, then waits for it; the door's
  // hang-up comes while both run.
  const int code = host_run_child(
      {"/bin/sh", "-c", "sleep 30 & echo $!; kill -TERM $PPID; wait; echo after"}, "", true);
  EXPECT_EQ(code, 128 + SIGTERM);
  const std::string said = read_peer(pair.peer, 1 << 20, 200);
  EXPECT_EQ(said.find("after"), std::string::npos) << said;
  const pid_t started = static_cast<pid_t>(std::atoi(said.c_str()));
  ASSERT_GT(started, 0) << said;
  for (int i = 0; i < 100 && !process_ended(started); ++i) usleep(20'000);
  EXPECT_TRUE(process_ended(started)) << "the program the shell started outlived the hang-up";
}

TEST_F(Child, AChildHasTheDefaultActionsOfTheSignalsTheDoorIgnores) {
  // Past its file-size limit a child ends by SIGXFSZ, as it would when started from a shell.
  const std::string name = ::testing::TempDir() + "vorla-child-fsize-" + std::to_string(getpid());
  EXPECT_EQ(host_run_child({"/bin/sh", "-c", "ulimit -f 1; exec head -c 4096 /dev/zero > " + name},
                           "", false),
            128 + SIGXFSZ);
  unlink(name.c_str());
}

TEST_F(Child, AProgramOnTheLineHasASessionOfItsOwn) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port()));
  EXPECT_EQ(host_run_child({"/bin/sh", "-c", "cut -d' ' -f6 /proc/self/stat"}, "", true), 0);
  const std::string sid = read_peer(pair.peer, 1 << 20, 200);
  EXPECT_NE(std::atoi(sid.c_str()), getsid(0)) << sid;
  EXPECT_GT(std::atoi(sid.c_str()), 0) << sid;
}

}  // namespace
}  // namespace vorla
