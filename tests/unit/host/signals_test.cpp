// Signals: hang-ups become a flag, Ctrl-C is ignored, crashes reach the crash handler.
#include "host/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/clock.h"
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
  EXPECT_FALSE(host_wait(30'000));  // returns at the signal, not after 30 s
  EXPECT_TRUE(host_signal_hangup());
  int status = 0;
  waitpid(sender, &status, 0);
  host_wait_reset();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

void announce_on_alternate_stack(int signal, std::uintptr_t address) {
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  char message[64];
  const int n = std::snprintf(message, sizeof message, "hook %d %#lx %s\n", signal,
                              static_cast<unsigned long>(address),
                              (stack.ss_flags & SS_ONSTACK) ? "alternate" : "main");
  const ssize_t ignored = write(STDERR_FILENO, message, static_cast<std::size_t>(n));
  (void)ignored;
}

TEST_F(Signals, CrashesEndWithCode99ThroughTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::raise(SIGFPE), ::testing::ExitedWithCode(99), "crashed on signal 8");
  EXPECT_EXIT(
      {
        host_set_crash_handler(announce_on_alternate_stack);
        volatile std::uintptr_t where = 0x40;
        *reinterpret_cast<volatile int*>(where) = 1;
      },
      ::testing::ExitedWithCode(99), "hook 11 0x40 alternate");
  EXPECT_EXIT(
      {
        host_set_crash_handler(announce_on_alternate_stack);
        std::raise(SIGBUS);
      },
      ::testing::ExitedWithCode(99), "hook 7 .* alternate");
}

}  // namespace
}  // namespace vorla
