// SPDX-License-Identifier: MIT
// The fatal exit: the "$door.err" entry, what is shown, the pause, the exit code, and the
// run-time error path from crash signals and failed allocations.
#include "framework/policy/fatal.h"

#include <csignal>
#include <limits>
#include <new>

#include "unit/session/startup_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// Matters only to the last test here, which is compiled out when this is defined. AddressSanitizer
// replaces the allocator and by default ends the process itself on an impossible size, so the
// failure would not reach the run-time error path.
#define VORLA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLA_ASAN 1
#endif
#endif

namespace vorla::startup_test {
namespace {

using Fatal = StartupTest;

// The high 16 bits of the address are the segment and the low 16 the offset, each padded to four
// hex digits: 0x7F gives 0000:007F. Bits above the low 32 are dropped, so 0xFFFF00010002 gives
// 0001:0002.
TEST_F(Fatal, RuntimeErrorTextSplitsTheAddressIntoSegmentAndOffset) {
  EXPECT_EQ(runtime_error_text(216, 0x1234ABCD), "Runtime error: 216 PC=1234:ABCD");
  EXPECT_EQ(runtime_error_text(200, 0x7F), "Runtime error: 200 PC=0000:007F");
  EXPECT_EQ(runtime_error_text(203, 0xFFFF00010002u), "Runtime error: 203 PC=0001:0002");
}

TEST_F(Fatal, EntryNamesDateTimeNodeCallerDoorAndVersionAndTheExpandedMessage) {
  session.door_name = "Vorla 1.10";
  door_info.values.user_name = "JOHN DOE";
  savestr(pcbdat.node_number, "3");
  // An earlier entry closed by ^Z: the new one is written over the ^Z.
  spit("$door.err", "old header\r\n old message\r\n\x1a");
  // These fill the macros in the message below: $5W$ becomes 108 and $3$ becomes the path.
  macros.num5 = 108;
  macros.param3 = "C:\\PCB\\PCBOARD.DAT";
  // EXPECT_EXIT runs the statement in a child process. Only what the child leaves on disk or on
  // stderr can be checked afterwards, which is why the log file is read back here.
  EXPECT_EXIT(fatal_exit("Error: [$5W$] Can't open: $3$"), ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(slurp("$door.err"),
            "old header\r\n old message\r\n"
            "03-05-24 14:07 (3) JOHN DOE in Vorla 1.10 3.4\xE1 of 01-28-91\r\n"
            " Error: [108] Can't open: C:\\PCB\\PCBOARD.DAT\r\n");
}

TEST_F(Fatal, FatalErrorPutsErrorInFrontAndRingsTwice) {
  EXPECT_EXIT(fatal_error("Something broke"), ::testing::ExitedWithCode(99),
              "Error: Something broke");
  EXPECT_EQ(last_error(), "Error: Something broke");
  const std::string long_text(200, 'x');
  // The prefix is not counted in the cut: of the 200 characters, 128 remain after "Error: ".
  EXPECT_FATAL(fatal_error(long_text), "Error: " + std::string(128, 'x'));
}

TEST_F(Fatal, AnUnwritableLogStillShowsTheMessageAndExits99) {
  std::filesystem::create_directory(dir / "$door.err");  // cannot be opened as a file
  EXPECT_EXIT(fatal_error("No log"), ::testing::ExitedWithCode(99), "Error: No log");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "$door.err"));
}

TEST_F(Fatal, OnlyARemoteCallerIsToldTheDoorReturnsToTheSystem) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote");
    door_info.values.local_session = local;
    // Without this the second pass could read the text left by the first.
    std::filesystem::remove("shown.txt");
    EXPECT_EXIT(
        {
          host_exit_hook(dump_shown);
          fatal_error("Gone");
        },
        ::testing::ExitedWithCode(99), "");
    const std::string shown = slurp("shown.txt");
    EXPECT_NE(shown.find("Error: Gone"), std::string::npos);
    // Both sides are truth values, so one line demands the text for the remote caller and its
    // absence for the local one.
    EXPECT_EQ(shown.find(fatal_remote_text) != std::string::npos, !local);
  }
}

TEST_F(Fatal, PauseWaitsFifteenSecondsUnlessALocalKeyIsPending) {
  std::int64_t start = host_monotonic_ms();
  pause_15s();
  // 150 waits of 100 ms; each may end on the clock's next hundredth after its time.
  EXPECT_GE(host_monotonic_ms() - start, 15000);
  // 150 waits that each run up to 10 ms over add at most 1500 ms to the 15000.
  EXPECT_LE(host_monotonic_ms() - start, 16500);
  EXPECT_NE(console_dump_text().find("(15 second delay) Press (Enter): "), std::string::npos);

  console_feed_keys("\r");
  start = host_monotonic_ms();
  pause_15s();
  EXPECT_EQ(host_monotonic_ms() - start, 0);
  EXPECT_TRUE(local_key_pressed());  // the key is left for whoever reads next
}

TEST_F(Fatal, PauseEndsOnceAHangUpSignalHasCome) {
  // The handler must be in place before the raise, or SIGTERM would end the test program itself.
  host_signals_install();
  std::raise(SIGTERM);  // the host ending the door
  const std::int64_t start = host_monotonic_ms();
  pause_15s();
  EXPECT_EQ(host_monotonic_ms() - start, 0);
  host_signals_reset();
}

TEST_F(Fatal, CrashSignalsEndThroughTheRuntimeErrorPath) {
  EXPECT_EXIT(
      {
        install_error_handling();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(99), "");
  // Finding the prefix at position 0 is a "starts with" check; the address after it differs from
  // run to run.
  EXPECT_EQ(last_error().rfind("Runtime error: 216 PC=", 0), 0u) << last_error();
  EXPECT_EXIT(
      {
        install_error_handling();
        std::raise(SIGFPE);
      },
      ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(last_error().rfind("Runtime error: 200 PC=", 0), 0u) << last_error();
}

TEST_F(Fatal, RuntimeErrorsRaisedByTheFrameworkNameTheirCaller) {
  EXPECT_EXIT(runtime_error_exit(heap_overflow_error), ::testing::ExitedWithCode(99), "");
  const std::string message = last_error();
  EXPECT_EQ(message.rfind("Runtime error: 203 PC=", 0), 0u) << message;
  // The address is unknown, so only its width is checked, against a sample of the same shape.
  EXPECT_EQ(message.size(), std::string("Runtime error: 203 PC=SSSS:OOOO").size());
}

#ifndef VORLA_ASAN
// A quarter of the size_t range can't be met by the allocator. The size is volatile so that the
// compiler can't judge the request in advance, and the write to p gives the allocation a use.
TEST_F(Fatal, AFailedAllocationIsRuntimeError203) {
  EXPECT_EXIT(
      {
        install_error_handling();
        volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
        char* p = new char[huge];
        p[0] = 1;
      },
      ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(last_error().rfind("Runtime error: 203 PC=", 0), 0u) << last_error();
}
#endif

}  // namespace
}  // namespace vorla::startup_test
