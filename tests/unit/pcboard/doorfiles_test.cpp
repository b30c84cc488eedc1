// SPDX-License-Identifier: MIT
#include "framework/conversation/doorfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/fs.h"
#include "host/printer.h"
#include "host/settings.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

namespace fsys = std::filesystem;

using test::slurp;

// Exercises what the door writes beside the conversation: the caller log, the printer and the
// capture file. The scratch directory is the current one, so bare names such as CALLER land there
// and slurp can read them back. log_line feeds the log and, while the switch is on and a port is
// set, the printer too. set_door_names has to run before open_capture, because it chooses the name
// of the capture file.
class DoorFiles : public ::testing::Test {
 protected:
  // CAPFILE is removed first, since a value in the environment would replace the capture name that
  // the tests expect.
  void SetUp() override {
    ::unsetenv("CAPFILE");
    host_settings_reset();
    host_clock_use_test(host_time{2024, 3, 5, 14, 7, 0, 0});
    test::reset_through_conversation();
  }
  void TearDown() override {
    door_files_reset();
    host_printer_reset();
    ::unsetenv("CAPFILE");
    host_clock_use_real();
  }
  test::test_dir scratch{"doorfiles"};  // the current directory while the test runs
  const fsys::path dir = scratch.path;
};

TEST_F(DoorFiles, CallerLogEntriesAre62CharactersAndCrLf) {
  savestr(pcbdat.caller_log, "CALLER");
  log_line(std::string(70, 'a'));
  log_line("");
  log_line("Node $YES$");
  // An entry is 62 characters plus CR LF, 64 bytes in all. Longer text is cut and shorter text is
  // padded; macros are expanded first, so "Node YES" has 8 characters and takes 54 blanks.
  EXPECT_EQ(slurp(dir / "CALLER"), std::string(62, 'a') + "\r\n" + std::string(62, ' ') + "\r\n" +
                                       "Node YES" + std::string(54, ' ') + "\r\n");
}

TEST_F(DoorFiles, CallerLogAppendsOverATrailingCtrlZ) {
  {
    std::ofstream out(dir / "CALLER", std::ios::binary);
    out << "old entry\r\n\x1a";
  }
  savestr(pcbdat.caller_log, "CALLER");
  log_line("new");
  // The new entry takes the place of the Ctrl-Z, which DOS programs read as the end of a text file
  // and would otherwise stop at.
  EXPECT_EQ(slurp(dir / "CALLER"), "old entry\r\nnew" + std::string(59, ' ') + "\r\n");
}

TEST_F(DoorFiles, NoCallerLogOrOneThatWillNotOpenLosesTheEntry) {
  log_line("nowhere");  // never configured
  savestr(pcbdat.caller_log, "");
  log_line("nowhere");
  savestr(pcbdat.caller_log, "MISSING\\DIR\\CALLER");
  log_line("nowhere");
  // An empty directory also shows that neither the missing folders nor a file were created on the
  // way.
  EXPECT_TRUE(fsys::is_empty(dir));
}

// A part written (a full disk), or the whole entry written but not handed to the server.
TEST_F(DoorFiles, ACallerLogEntryTheDiskDoesNotTakeEndsTheProgramAndLeavesNoPartOfIt) {
  savestr(pcbdat.caller_log, "CALLER");
  log_line("first");
  const std::string whole = slurp(dir / "CALLER");
  // GoogleTest then starts the test program anew for the child instead of only forking, so the
  // statements ahead of the death test run there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool short_write : {true, false}) {
    EXPECT_EXIT(
        {
          if (short_write) {
            // 30 of the 64 bytes are taken, which leaves half an entry to be removed again.
            host_fs_inject_short(host_fs_call::write, 30);
          } else {
            host_fs_inject(host_fs_call::write_through, EIO);
          }
          log_line("second");
        },
        ::testing::ExitedWithCode(99), "");
    // The child ran in this directory: the entry before is kept, no part of the refused one is
    // left, and the log holds whole entries only, the fatal exit's own report among them.
    const std::string after = slurp(dir / "CALLER");
    EXPECT_EQ(after.substr(0, whole.size()), whole) << short_write;
    EXPECT_EQ(after.find("second"), std::string::npos) << after;
    // Every whole entry is 64 bytes, so a remainder would betray a torn one.
    EXPECT_EQ(after.size() % 64, 0u) << after;
    EXPECT_NE(after.find("      Runtime error: 101 ", whole.size()), std::string::npos) << after;
    // The second round compares with the same starting log, so the report from the first is taken
    // out.
    test::spit(dir / "CALLER", whole);
  }
}

TEST_F(DoorFiles, DoorNames) {
  user.user_rec.set(user_field::file_number, 7);
  set_door_names();
  EXPECT_EQ(door_files.scratch_name, "7.ZIP");
  EXPECT_EQ(door_files.mail_name, "7.ZIP");
  EXPECT_EQ(door_files.result_path, "\\$DOOR.RES");
  EXPECT_EQ(door_files.capture_name, "DEBUG.OUT");
  pcbdat.archive_suffix = "zip";
  pcbdat.network = true;
  savestr(pcbdat.node_number, "3");
  set_door_names();
  // The suffix is joined to the file number as it stands: "zip" brings no dot, and none is added.
  EXPECT_EQ(door_files.scratch_name, "7ZIP");
  // The node number enters the name only on a network.
  EXPECT_EQ(door_files.capture_name, "DEBUG3.OUT");
  ::setenv("CAPFILE", std::string(60, 'c').c_str(), 1);
  set_door_names();
  EXPECT_EQ(door_files.capture_name, std::string(50, 'c'));
}

TEST_F(DoorFiles, CaptureTakesOutputAndTracesWhileOpen) {
  set_door_names();
  EXPECT_FALSE(capture_open());
  capture_write("lost");
  open_capture();
  ASSERT_TRUE(capture_open());
  EXPECT_TRUE(trace_on());
  capture_write("seen ");
  trace_line("trace");
  close_capture();
  EXPECT_FALSE(capture_open());
  EXPECT_FALSE(trace_on());
  capture_write("after");
  // trace_line ends its line, capture_write adds nothing, and the text written before opening is
  // gone.
  EXPECT_EQ(slurp(dir / "DEBUG.OUT"), "seen trace\r\n");
  open_capture();  // appends
  capture_write("again");
  close_capture();
  EXPECT_EQ(slurp(dir / "DEBUG.OUT"), "seen trace\r\nagain");
}

TEST_F(DoorFiles, CaptureThatDoesNotOpenStaysClosed) {
  ::setenv("CAPFILE", "NO\\SUCH\\DIR\\CAP.OUT", 1);
  set_door_names();
  std::vector<std::string> traces;
  set_trace_sink([&](std::string_view line) { traces.emplace_back(line); });
  open_capture();
  EXPECT_FALSE(capture_open());
  EXPECT_FALSE(trace_on());
  // The sink holds a reference to the local vector, so it must be cleared before the test returns.
  set_trace_sink({});
}

TEST_F(DoorFiles, PrinterPortZeroPrintsNothingAndKeepsTheSwitch) {
  host_settings_set("printer", (dir / "lpt").string());
  door_info.pcbsys.set(pcbsys_field::printer, true);
  savestr(pcbdat.caller_log, "CALLER");
  log_line("entry");
  EXPECT_FALSE(fsys::exists(dir / "lpt"));
  EXPECT_TRUE(door_info.pcbsys.get(pcbsys_field::printer));
}

TEST_F(DoorFiles, LogLinesArePrintedWhileThePrinterSwitchIsOn) {
  host_settings_set("printer", (dir / "lpt").string());
  pcbdat.printer_port = 1;
  door_info.pcbsys.set(pcbsys_field::printer, true);
  log_line("first");
  door_info.pcbsys.set(pcbsys_field::printer, false);
  log_line("second");
  // The switch governs log_line only: a direct print_line still prints while it is off, cut to 128
  // characters and without a line end.
  print_line(std::string(200, 'x'));
  EXPECT_EQ(slurp(dir / "lpt"), "first\r\n" + std::string(128, 'x'));
}

TEST_F(DoorFiles, PrinterFailureTurnsPrintingOff) {
  host_settings_set("printer", (dir / "no" / "such" / "lpt").string());
  pcbdat.printer_port = 1;
  door_info.pcbsys.set(pcbsys_field::printer, true);
  output.printer_echo = true;
  print_line("x");
  EXPECT_FALSE(door_info.pcbsys.get(pcbsys_field::printer));
  // The record keeps the switch as text, so the raw byte is checked as well as the value read
  // through the field.
  EXPECT_EQ(door_info.pcbsys.bytes[pcbsys_field::printer.off + 1], '0');
  EXPECT_FALSE(output.printer_echo);
}

TEST_F(DoorFiles, APrinterFileThatIsALinkIsRefusedAndLogEntriesShowNoControlBytes) {
  std::ofstream(dir / "kept") << "kept";
  fsys::create_symlink(dir / "kept", dir / "lpt");
  host_settings_set("printer", (dir / "lpt").string());
  pcbdat.printer_port = 1;
  door_info.pcbsys.set(pcbsys_field::printer, true);
  savestr(pcbdat.caller_log, "CALLER");
  log_line("EVE\r\n\x1b[2J\x7f");
  EXPECT_EQ(slurp(dir / "kept"), "kept");
  EXPECT_FALSE(door_info.pcbsys.get(pcbsys_field::printer));
  // CR, LF, escape and DEL each become one question mark, which makes 10 characters and leaves 52
  // blanks. The refused printer does not cost the log its entry.
  EXPECT_EQ(slurp(dir / "CALLER"), "EVE???[2J?" + std::string(52, ' ') + "\r\n");

  fsys::remove(dir / "lpt");
  // The refusal turned the switch off, so it has to be set again before anything is printed.
  door_info.pcbsys.set(pcbsys_field::printer, true);
  log_line("\x1b[5m\a");
  EXPECT_EQ(slurp(dir / "lpt"), "?[5m?\r\n");
}

}  // namespace
}  // namespace vorla
