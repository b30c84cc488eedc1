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

}  // namespace
}  // namespace vorla::startup_test
