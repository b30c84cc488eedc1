// SPDX-License-Identifier: MIT
// Signals: hang-ups become a flag, Ctrl-C is ignored, crashes reach the crash handler.
#include "host/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/diag.h"
#include "host/wait.h"

namespace vorla {
namespace {

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    host_signals_reset();
    host_signals_install();
  }
  void TearDown() override { host_signals_reset(); }
};

TEST_F(Signals, HangUpSignalsSetTheFlagAndKeepTheProcessAlive) {
  for (const int signal : {SIGHUP, SIGTERM, SIGPIPE}) {
    host_signals_reset();
    EXPECT_FALSE(host_signal_hangup());
    std::raise(signal);
    EXPECT_TRUE(host_signal_hangup()) << signal;
    EXPECT_EQ(host_signal_hangup_signal(), signal);
  }
  std::raise(SIGHUP);
  EXPECT_EQ(host_signal_hangup_signal(), SIGPIPE) << "the first signal is the one kept";
}

TEST_F(Signals, CtrlCAndQuitAreIgnored) {
  std::raise(SIGINT);
  std::raise(SIGQUIT);
  EXPECT_FALSE(host_signal_hangup());
}

TEST_F(Signals, AHangUpEndsAWaitEarly) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  host_clock_use_real();
  host_wait_reset();
  host_wait_watch(pipe_fds[0]);
  const pid_t parent = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(100'000);
    kill(parent, SIGTERM);
    _exit(0);
  }
  EXPECT_TRUE(host_wait(30'000));  // returns at the signal, not after 30 s
  EXPECT_TRUE(host_signal_hangup());
  int status = 0;
  waitpid(sender, &status, 0);
  // A signal that came before the wait began ends it as well: its handler woke the wait.
  std::raise(SIGHUP);
  const std::int64_t before = host_monotonic_ms();
  EXPECT_TRUE(host_wait(30'000));
  EXPECT_LT(host_monotonic_ms() - before, 5'000);
  EXPECT_FALSE(host_wait(0)) << "the wake-up is used up";
  host_wait_reset();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Where the test's deliberate fault lies: host_code_offset of the function that makes it.
std::uintptr_t faulting_function = 0;

__attribute__((noinline)) void write_to_a_bad_address() {
  volatile std::uintptr_t where = 0x40;
  *reinterpret_cast<volatile int*>(where) = 1;
}

// Says on standard error which stack the hook runs on and where the program was stopped: in the
// faulting function, at the sender's process number (what a sent signal carries in place of an
// address), or elsewhere.
void announce_on_alternate_stack(int signal, std::uintptr_t address) {
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  const char* where = "elsewhere";
  if (address >= faulting_function && address < faulting_function + 1024) {
    where = "in-the-faulting-function";
  } else if ((address & 0xFFFFFFFFu) == static_cast<std::uintptr_t>(getpid())) {
    where = "at-the-senders-pid";
  }
  char message[96];
  const int n = std::snprintf(message, sizeof message, "hook %d %s %s\n", signal, where,
                              (stack.ss_flags & SS_ONSTACK) ? "alternate" : "main");
  const ssize_t ignored = write(STDERR_FILENO, message, static_cast<std::size_t>(n));
  (void)ignored;
}

TEST_F(Signals, CrashesEndWithCode99ThroughTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  faulting_function = host_code_offset(reinterpret_cast<std::uintptr_t>(&write_to_a_bad_address));
  EXPECT_EXIT(std::raise(SIGFPE), ::testing::ExitedWithCode(99), "crashed on signal 8");
  EXPECT_EXIT(
      {
        host_set_crash_handler(announce_on_alternate_stack);
        write_to_a_bad_address();
      },
      ::testing::ExitedWithCode(99), "hook 11 in-the-faulting-function alternate");
  EXPECT_EXIT(
      {
        host_set_crash_handler(announce_on_alternate_stack);
        kill(getpid(), SIGBUS);
      },
      ::testing::ExitedWithCode(99), "hook 7 elsewhere alternate");
}

TEST_F(Signals, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = ::testing::TempDir() + "vorla-fsize-" + std::to_string(getpid());
  EXPECT_EXIT(
      {
        rlimit small{};
        small.rlim_cur = small.rlim_max = 100;
        setrlimit(RLIMIT_FSIZE, &small);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char bytes[200];
        std::memset(bytes, 0, sizeof bytes);
        const ssize_t first = write(fd, bytes, sizeof bytes);  // what fits below the limit
        const ssize_t second = write(fd, bytes, sizeof bytes);
        std::_Exit(first == 100 && second < 0 && errno == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unlink(name.c_str());
}

TEST(CodeOffset, AddressesInTheProgramCountFromItsStart) {
  const auto here = reinterpret_cast<std::uintptr_t>(&write_to_a_bad_address);
  const std::uintptr_t offset = host_code_offset(here);
  EXPECT_LT(offset, here);
  EXPECT_EQ(host_code_offset(here + 16) - offset, 16u);
  EXPECT_EQ(host_code_offset(0), 0u) << "outside the program: the address itself";
}

}  // namespace
}  // namespace vorla
