// SPDX-License-Identifier: MIT
// Child programs: argument vectors, exit codes, the caller's line as standard input and output.
#include "host/child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <thread>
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

const std::string telnet_opening = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfb\x03"s;

TEST_F(Child, TheLineIsTheChildsStdioRawOrThroughTelnetAndTheDoorReadsNothingMeanwhile) {
  struct line_case {
    const char* name;
    const char* telnet;
    std::string read_back;  // what the peer gets after the directory line
  };
  // The caller sends "\xff\xff" "caller\n"; the child echoes it with a 255 after it. Raw, both
  // 255s reach the child and one goes back; on a telnet line the child gets one 255 and each
  // 255 it writes goes out doubled.
  const line_case cases[] = {
      {"raw line", "off", "\xff\xff" "caller\xff\n"s},
      {"telnet line", "on", "\xff\xff" "caller\xff\xff\n"s},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_host_line();
    socket_pair pair;
    host_settings_set("telnet", c.telnet);
    ASSERT_TRUE(host_line_open(pair.port()));
    if (std::string(c.telnet) == "on") {
      EXPECT_EQ(read_peer(pair.peer, 12), telnet_opening);
    }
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
    EXPECT_EQ(read_peer(pair.peer, 1 << 20, 200), expected_dir + "\n" + c.read_back);
    EXPECT_EQ(read_peer(errors[0], 5), "oops\n");
    close(errors[0]);
    EXPECT_FALSE(host_line_is_suspended());
    EXPECT_NE(fcntl(pair.door, F_GETFD) & FD_CLOEXEC, 0);
    host_settings_set("telnet", "on");
    write_peer(pair.peer, "after\xff\xff"s);
    EXPECT_EQ(test::read_line(6), std::string(c.telnet) == "on" ? "after\xff"s : "after\xff\xff"s)
        << "the door has its line back as it was";
  }
}

// A telnet peer's decoding: IAC IAC is one 255, commands and subnegotiations are dropped.
std::string telnet_data(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b != 0xff) {
      out += line[i];
    } else if (i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0xff) {
      out += line[++i];
    } else if (i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0xfb) {
      i += 2;  // WILL, WONT, DO, DONT and their option
    } else {
      ++i;  // any other two-byte command
    }
  }
  return out;
}

TEST_F(Child, ATelnetLineCarriesABinaryStreamIntactBothWays) {
  socket_pair pair;
  host_settings_set("telnet", "on");
  host_settings_set("charset", "utf8");  // a transfer's bytes are never recoded
  ASSERT_TRUE(host_line_open(pair.port()));
  EXPECT_EQ(read_peer(pair.peer, 12), telnet_opening);
  // Every byte value many times over, CR NUL and CR LF among them, more than the socket buffers
  // of both sides hold, so the relay has to wait for room in each direction.
  std::string data;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    seed = seed * 1103515245u + 12345u;
    data += static_cast<char>((seed >> 16) & 0xff);
  }
  data += "\r\0\r\n\xff\xfb\x01"s;  // a record that a telnet client would read as IAC WILL ECHO
  std::string sent;  // the caller's line form: 255 doubled, a few commands in between
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 500'000 == 0) sent += "\xff\xf1\xff\xfb\x18"s;  // NOP and WILL TERMINAL-TYPE
    sent += data[i];
    if (static_cast<unsigned char>(data[i]) == 0xff) sent += '\xff';
  }
  std::string back;
  std::atomic<bool> ended{false};
  std::thread writer([&] { write_peer(pair.peer, sent); });
  std::thread reader([&] {
    for (;;) {
      const std::string got = read_peer(pair.peer, 4096, 100);
      if (got.empty() && ended) break;
      back += got;
    }
  });
  const int code = host_run_child(
      {"/bin/sh", "-c", "exec head -c " + std::to_string(data.size())}, "", true);
  ended = true;
  writer.join();
  reader.join();
  EXPECT_EQ(code, 0);
  const std::string echoed = telnet_data(back);
  EXPECT_EQ(echoed.size(), data.size());
  EXPECT_TRUE(echoed == data) << "the program's bytes differ from what the caller sent";
  EXPECT_NE(back.find("\xff\xfe\x18"s), std::string::npos) << "the request was refused";
  EXPECT_NE(back.find("\r\0\r\n\xff\xff\xfb\x01"s), std::string::npos);
}

TEST_F(Child, ACallerLeavingARelayedTransferEndsTheProgramsInput) {
  socket_pair pair;
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open(pair.port()));
  EXPECT_EQ(read_peer(pair.peer, 12), telnet_opening);
  write_peer(pair.peer, "some\n");
  std::thread leaver([&] {
    usleep(200'000);
    shutdown(pair.peer, SHUT_RDWR);
  });
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // cat ends at its end of file; it would wait for ever on a line that never closed.
  EXPECT_EQ(host_run_child({"/bin/cat"}, "", true), 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  leaver.join();
  EXPECT_LT(end.tv_sec - start.tv_sec, 5);
  EXPECT_FALSE(host_line_carrier());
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
  for (const char* telnet : {"off", "on"}) {
    SCOPED_TRACE(std::string("telnet ") + telnet);
    test::reset_host_line();
    socket_pair pair;
    host_settings_set("telnet", telnet);
    ASSERT_TRUE(host_line_open(pair.port()));
    if (std::string(telnet) == "on") read_peer(pair.peer, 12);
    // A batch file that runs its transfer program without exec, then waits for it; the door's
    // hang-up comes while both run. (What reaches a caller after a hang-up is not promised, so
    // the started program's number goes to a file.)
    const std::string pid_file =
        ::testing::TempDir() + "vorla-child-pid-" + std::to_string(getpid());
    const int code = host_run_child(
        {"/bin/sh", "-c",
         "sleep 30 & echo $! >" + pid_file + "; kill -TERM $PPID; wait; echo after"},
        "", true);
    EXPECT_EQ(code, 128 + SIGTERM);
    const std::string said = read_peer(pair.peer, 1 << 20, 200);
    EXPECT_EQ(said.find("after"), std::string::npos) << said;
    FILE* file = std::fopen(pid_file.c_str(), "r");
    ASSERT_NE(file, nullptr);
    int number = 0;
    EXPECT_EQ(std::fscanf(file, "%d", &number), 1);
    std::fclose(file);
    unlink(pid_file.c_str());
    const pid_t started = static_cast<pid_t>(number);
    ASSERT_GT(started, 0);
    for (int i = 0; i < 100 && !process_ended(started); ++i) usleep(20'000);
    EXPECT_TRUE(process_ended(started)) << "the program the shell started outlived the hang-up";
  }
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
