// SPDX-License-Identifier: MIT
// PCBOARD.DAT read at start-up: what the read shows on the local console (the version warning,
// the default colour), the caller log's node suffix, the seven-bit switch, and a missing file.
#include "framework/policy/pcbdat_file.h"

#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

class PcbdatRead : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    session.system_dir.assign(1, '.');
  }
  static void write_dat(const std::string& version) {
    std::vector<std::string> lines(150);
    lines[0] = version;
    lines[29] = "C:\\PCB\\CALLER";
    lines[89] = "-1";
    lines[90] = "3";
    lines[109] = "33;44";
    lines[110] = "1";
    spit("PCBOARD.DAT", dos_lines(lines));
  }
};

TEST_F(PcbdatRead, SettingsTheReadFixesAndWhatItShows) {
  write_dat("*** PCBoard Version 14.0 data file ***");
  door_info.pcbsys.set(pcbsys_field::graphics_mode, '7');
  read_pcbdat();
  EXPECT_EQ(heap_text(pcbdat.caller_log), "C:\\PCB\\CALLER3");
  EXPECT_EQ(pcbdat.default_colour, "0;1;33;44");
  EXPECT_EQ(macros.default_entry, "0;1;33;44");
  EXPECT_EQ(text_attr(), 14 + 16 * 1);  // ESC [0;1;33;44m reached the console: yellow on blue
  EXPECT_TRUE(door_info.values.seven_bit);
  EXPECT_EQ(console_dump_text().find(pcbdat_version_warning), std::string::npos);
  EXPECT_FALSE(openfile_ok() && !endfile());  // the file is closed again
}

TEST_F(PcbdatRead, AnotherVersionIsWarnedAboutAndTheReadGoesOn) {
  write_dat("*** PCBoard Version 15.0 data file ***");
  read_pcbdat();
  EXPECT_NE(console_dump_text().find(pcbdat_version_warning), std::string::npos);
  EXPECT_EQ(heap_text(pcbdat.caller_log), "C:\\PCB\\CALLER3");
  EXPECT_FALSE(door_info.values.seven_bit);
}

TEST_F(PcbdatRead, AMissingFileIsCode108) {
  EXPECT_FATAL(read_pcbdat(), "Error: [108] Can't open: .\\PCBOARD.DAT");
}


// PCBoard's files name paths the door writes (users file, caller log) and shows (logoff
// screen): none of them may be one of the door's own programs, whatever PCBOARD.DAT says.
TEST_F(PcbdatRead, PathsLeadingToTheDoorsProgramsAreRefused) {
  session.config_file = "HOST.CFG";
  spit("HOST.CFG", "INTERRUPT\r\n");
  spit("XSEND.BAT", "sx \"$@\"\n");
  struct path_case {
    int line;  // from 0
    const char* path;
    const char* error;  // "" when the path is taken
  };
  const path_case cases[] = {
      {28, "XSEND.BAT", "Error: PCBOARD.DAT names the door's own XSEND.BAT as its users file"},
      {28, "zsend.bat", "Error: PCBOARD.DAT names the door's own ZSEND.BAT as its users file"},
      {46, "HOST.CFG", "Error: PCBOARD.DAT names the door's own HOST.CFG as its logoff screen"},
      {29, "PROT.DAT", "Error: PCBOARD.DAT names the door's own PROT.DAT as its caller log"},
      {28, "USERS", ""},
      {28, "sub/XSEND.BAT", ""},  // not the door's directory: not one of its programs
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> lines(150);
    lines[0] = "*** PCBoard Version 14.0 data file ***";
    lines[static_cast<std::size_t>(c.line)] = c.path;
    spit("PCBOARD.DAT", dos_lines(lines));
    if (*c.error != '\0') {
      EXPECT_FATAL(read_pcbdat(), c.error);
    } else {
      read_pcbdat();
      EXPECT_EQ(heap_text(pcbdat.users_file), c.path);
    }
  }
  EXPECT_EQ(slurp("XSEND.BAT"), "sx \"$@\"\n");
}

}  // namespace
}  // namespace vorla::startup_test
