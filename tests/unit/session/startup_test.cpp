// SPDX-License-Identifier: MIT
// Start-up: the command line's rules, the LOCAL test, the configuration file's first letter and
// host settings, the usage exit, and a LOCAL start on a small system in the scratch directory.
#include "framework/lifecycle/startup.h"

#include <sys/stat.h>

#include "framework/base/memory.h"
#include "framework/base/pcbsys.h"
#include "host/deadline.h"
#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

using Startup = StartupTest;

// Each case goes through start_session alone, which fills the session from the parameters.
// door_startup is never called here, so directories such as C:\PCB need not exist and no start-up
// file has to be written first.
TEST_F(Startup, CommandLineRules) {
  struct line_case {
    const char* name;
    std::vector<std::string> params;
    const char* system_dir;
    const char* pcbsys_path;
    char mode_letter;
    bool no_paging;
  };
  // The mode letter is the first character of the third parameter, and '-' when that is absent or
  // empty. "-G" keeps '-' and turns paging off, while a bare "G" is only a letter and "-g" does
  // neither, so the switch is matched by case. "D:\" is stored as "D:" and "C:\PCB\" as given, yet
  // both join to a path with a single backslash before PCBOARD.SYS.
  const line_case cases[] = {
      {"two parameters", {"NONE", "C:\\PCB"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", '-', false},
      {"root directory loses its backslash", {"NONE", "D:\\"}, "D:", "D:\\PCBOARD.SYS", '-', false},
      {"longer directory keeps its backslash", {"NONE", "C:\\PCB\\"}, "C:\\PCB\\",
       "C:\\PCB\\PCBOARD.SYS", '-', false},
      {"lower case is joined upper case", {"NONE", "c:\\pcb"}, "c:\\pcb", "C:\\PCB\\PCBOARD.SYS",
       '-', false},
      {"-G", {"NONE", "C:\\PCB", "-G"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", '-', true},
      {"G", {"NONE", "C:\\PCB", "G"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", 'G', false},
      {"-g", {"NONE", "C:\\PCB", "-g"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", '-', false},
      {"N", {"NONE", "C:\\PCB", "N", "LOCAL"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", 'N', false},
      {"empty third", {"NONE", "C:\\PCB", ""}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", '-', false},
      {"LOCAL third gives L first", {"NONE", "C:\\PCB", "LOCAL"}, "C:\\PCB",
       "C:\\PCB\\PCBOARD.SYS", 'L', false},
  };
  ::setenv("COMSPEC", "/bin/sh", 1);
  // Nothing is reset between the cases, so init_session_state must overwrite what the previous one
  // left. The "G" case shows it: it expects paging allowed straight after "-G" has turned it off.
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_session(c.params);
    EXPECT_EQ(session.config_file, "NONE");
    EXPECT_EQ(session.system_dir, c.system_dir);
    EXPECT_EQ(session.pcbsys_path, c.pcbsys_path);
    EXPECT_EQ(session.mode_letter, c.mode_letter);
    EXPECT_EQ(session.no_paging, c.no_paging);
    EXPECT_EQ(session.framework_version, "3.4\xE1 of 01-28-91");
    EXPECT_EQ(session.comspec_path, "/bin/sh");
    EXPECT_NE(pcbdat.caller_log, nullptr);  // an empty text: nothing is logged yet
    EXPECT_EQ(heap_text(pcbdat.caller_log), "");
  }
  // DOS names are cut to 50 characters: 60 letters go in and the first 50 stay.
  start_session({std::string(60, 'c'), "C:\\PCB"});
  EXPECT_EQ(session.config_file, std::string(50, 'c'));
  EXPECT_EQ(session.door_batch_path, "C:\\PCB\\$DOOR.BAT");
  // The cut applies to the joined path as well. A directory already cut to 50 plus the 12
  // characters of "\PCBOARD.SYS" would make 62, and pcbsys_path still holds 50.
  start_session({"C:\\" + std::string(60, 'c'), "D:\\" + std::string(60, 'd')});
  EXPECT_EQ(session.config_file.size(), 50U);
  EXPECT_EQ(session.system_dir.size(), 50U);
  EXPECT_EQ(session.pcbsys_path.size(), 50U);

  // Host paths are kept whole, however long, and a three-character one keeps its last letter.
  const std::string deep = "/srv/bbs/" + std::string(200, 'n');
  // The directory part alone is 209 characters, far past the 50 that DOS names get. The parts are
  // joined with '/' and the letter case is kept, since host file names may differ by case alone.
  start_session({deep + "/Hosted.cfg", deep + "/node12"});
  EXPECT_EQ(session.config_file, deep + "/Hosted.cfg");
  EXPECT_EQ(session.system_dir, deep + "/node12");
  EXPECT_EQ(session.pcbsys_path, deep + "/node12/PCBOARD.SYS");
  EXPECT_EQ(session.door_batch_path, deep + "/node12/$DOOR.BAT");
  // "/ab" is as long as "D:\", so dropping the third character by length alone would give
  // "/a/PCBOARD.SYS".
  start_session({"NONE", "/ab"});
  EXPECT_EQ(session.pcbsys_path, "/ab/PCBOARD.SYS");
}

TEST_F(Startup, FewerThanTwoParametersShowTheUsageAndEndAsDunmar) {
  start_session({"NONE"});
  // door_startup runs in the forked child, so the parent's session stays as start_session left it.
  // What comes back to the parent is the exit code, the error stream and the "$door.err" file.
  EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "Invalid command parameters");
  const auto entry = last_error_entry();
  ASSERT_EQ(entry.size(), 2u);
  // Date and time come from the test clock set in SetUp. The "?" stands where the node number
  // goes, and the two blanks before "in" enclose a caller's name that is still empty.
  EXPECT_EQ(entry[0], "03-05-24 14:07 (?)  in Dunmar 3.4\xE1 of 01-28-91");
  EXPECT_EQ(entry[1], " Error:  Invalid command parameters");
  // Before any file names the node, the entry names the node the settings give.
  host_settings_reset();
  // The reset above also drops the "console" setting made in SetUp, so "node" is the only setting
  // this second start has.
  host_settings_set("node", "4");
  start_session({"NONE"});
  EXPECT_EXIT(door_startup(), ::testing::ExitedWithCode(99), "Invalid command parameters");
  // last_error_entry looks at the final two lines of the log, so an entry from the first child
  // does not get in the way.
  EXPECT_EQ(last_error_entry().at(0), "03-05-24 14:07 (4)  in Dunmar 3.4\xE1 of 01-28-91");
}

// A LOCAL system: PCBOARD.DAT naming the user file, and a user file of two records.
void write_local_system(const std::string& subdir, bool local_graphics) {
  std::filesystem::create_directories(subdir);
  std::vector<std::string> lines(150);
  lines[0] = "*** PCBoard Version 14.0 data file ***";
  lines[4] = local_graphics ? "-1" : " 0";
  lines[28] = "USERS";
  spit(subdir + "/PCBOARD.DAT", dos_lines(lines));
  spit("USERS", user_file_bytes(2));
}

TEST_F(Startup, LocalAsTheLastParameterStartsTheSysopsSession) {
  write_local_system("sysdir", true);
  // LOCAL is the fourth parameter here, so the third is free to be a plain "-", which leaves the
  // mode letter at '-' until door_startup runs.
  start_session({"NONE", "sysdir", "-", "LOCAL"});
  door_startup();
  EXPECT_TRUE(session.local_mode);
  // door_startup puts this letter in for a LOCAL start; start_session by itself keeps the one from
  // the command line.
  EXPECT_EQ(session.mode_letter, 'K');
  EXPECT_EQ(session.door_name, "Dunmar");
  EXPECT_EQ(session.home_dir, std::filesystem::current_path().string());
  EXPECT_EQ(session.door_dir, session.home_dir);
  EXPECT_EQ(door_info.values.user_name, "SYSOP");
  EXPECT_EQ(door_info.values.user_first, "SYSOP");
  EXPECT_EQ(door_info.values.speed_text, "Local");
  EXPECT_TRUE(door_info.values.graphics);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::graphics_mode), 'Y');
  // User numbers count from 1 and file records from 0, so user 1 is the record filled with 'A'
  // that is checked below.
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::user_number), 1);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::time_allowed), 120);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::login_time), "14:07");
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::login_minute), 14 * 60 + 7);
  EXPECT_EQ(user.user_rec.bytes[0], 'A');  // record 0
  EXPECT_EQ(serial.com_port, 0);
  EXPECT_TRUE(commands.cmdline.empty());
  EXPECT_TRUE(commands.cmd_word.empty());
}

TEST_F(Startup, ARemoteStartReadsTheDoorInformationConfigurationAndUserRecord) {
  write_local_system("sysdir", false);
  // The record is written out byte for byte as PCBOARD.SYS, so the start has to find the caller's
  // name, number and graphics letter by reading the file.
  pcbsys_record sys = pcbsys_initial();  // a caller at the local console: no port is opened
  sys.set(pcbsys_field::user_number, 2);
  sys.set(pcbsys_field::first_name, "MARY");
  sys.set(pcbsys_field::full_name, "MARY JOHNSON");
  sys.set(pcbsys_field::graphics_mode, '7');
  spit("sysdir/PCBOARD.SYS", std::string(sys.bytes.begin(), sys.bytes.end()));
  std::string users = user_file_bytes(2);
  // The name is padded to 25 characters to replace exactly 25 bytes. A shorter text would shrink
  // the file and leave record 2 less than its 400 bytes.
  users.replace(400, 25, "MARY JOHNSON             ");  // record 2 is hers
  spit("USERS", users);
  spit("DUNMAR.CNF", "interrupt\r\n");
  start_session({"DUNMAR.CNF", "sysdir", "N"});
  door_startup();
  EXPECT_FALSE(session.local_mode);
  EXPECT_EQ(session.mode_letter, 'N');
  EXPECT_EQ(door_info.values.user_name, "MARY JOHNSON");
  EXPECT_EQ(door_info.values.user_first, "MARY");
  EXPECT_TRUE(door_info.values.seven_bit);
  EXPECT_TRUE(door_info.values.local_session);
  EXPECT_TRUE(serial.use_bios);  // the caller is local: the configuration's I does not count
  // Byte 30 lies past the 25 bytes of the name, so it still holds the filler 'B'. Record 1 would
  // show 'A' there.
  EXPECT_EQ(user.user_rec.bytes[30], 'B');  // record 1, the second
  EXPECT_EQ(session.door_dir, std::filesystem::current_path().string());
}

TEST_F(Startup, TheLocalTestIsExactAndTakesOnlyTheLastParameter) {
  // LOCAL as the second parameter: a LOCAL start whose system directory is LOCAL.
  start_session({"NONE", "LOCAL"});
  // The directory does not exist yet, so the open fails in the child. The parent can then create
  // it and go through the same start successfully.
  EXPECT_FATAL(door_startup(), "Error: [108] Can't open: LOCAL\\PCBOARD.DAT");
  // The log already names SYSOP, so a LOCAL start sets the user name before it opens PCBOARD.DAT.
  EXPECT_NE(last_error_entry()[0].find(" SYSOP in Dunmar "), std::string::npos);
  write_local_system("LOCAL", false);
  start_session({"NONE", "LOCAL"});
  door_startup();
  EXPECT_TRUE(session.local_mode);
  EXPECT_FALSE(door_info.values.graphics);

  // Lower case is a remote start, which looks for PCBOARD.SYS.
  start_session({"NONE", "sysdir", "local"});
  // The message shows the joined path in upper case, although the parameter was "sysdir".
  EXPECT_FATAL(door_startup(), "Error: [9,990] Can't open: SYSDIR\\PCBOARD.SYS");
}

TEST_F(Startup, TheConfigurationFilesFirstLetterChoosesTheDriver) {
  struct driver_case {
    const char* first_line;
    bool local_session;
    bool use_bios;
  };
  constexpr driver_case cases[] = {
      {"interrupt", false, false},  // the line is upper-cased before the test
      {"Hayes", false, false},
      {"BIOS", false, true},
      {"", false, true},
      {"I", true, true},  // a caller at the local console uses no port at all
  };
  for (const driver_case& c : cases) {
    SCOPED_TRACE(c.first_line);
    spit("DUNMAR.CNF", std::string(c.first_line) + "\r\nport = stdio\r\n");
    start_session({"DUNMAR.CNF", "."});
    // read_config_file runs without the rest of the start, so the flag that would come from the
    // door information is set by hand, after start_session so that this cannot overwrite it.
    door_info.values.local_session = c.local_session;
    // The driver flag starts as the opposite of the expected value, so a read_config_file that
    // left it alone would fail in every case.
    serial.use_bios = !c.use_bios;
    read_config_file();
    EXPECT_EQ(serial.use_bios, c.use_bios);
    EXPECT_EQ(session.home_dir, std::filesystem::current_path().string());
  }
  // NONE means that no file is read. The BIOS driver is still chosen and the home directory still
  // filled in, whereas a named file that is missing ends the process, as the last check shows.
  start_session({"NONE", "."});
  serial.use_bios = false;
  read_config_file();
  EXPECT_TRUE(serial.use_bios);
  EXPECT_FALSE(session.home_dir.empty());

  start_session({"MISSING.CFG", "."});
  EXPECT_FATAL(read_config_file(), "Error: [10,000] Can't open: MISSING.CFG");
}

TEST_F(Startup, TheConfigurationFilesFurtherLinesAreHostSettingsTakenBeforeTheArenaIsSized) {
  // The literal is split after \x1a because a hex escape takes every hex digit that follows:
  // joined to "drive_r", the 'd' would become part of the number. The byte itself ends the text,
  // so the line after it is not read.
  spit("DUNMAR.CNF", "I\r\nmemory = 300  # KiB\r\ndrive_q = /srv/q\r\n\x1a" "drive_r = /no\r\n");
  init_units({"DUNMAR.CNF", "."});
  EXPECT_EQ(host_setting("memory").value_or(""), "300");
  EXPECT_EQ(host_setting("drive_q").value_or(""), "/srv/q");
  EXPECT_FALSE(host_setting("drive_r").has_value());  // after the end of the text
  EXPECT_FALSE(host_setting("I").has_value());
  // 300 KiB is 307200 bytes. SetUp sized the arena with the default, so the limit holds only if
  // init_units reads the setting first and then sizes the arena again.
  EXPECT_LE(largest_block(), 300u * 1024);

  // Without this reset the "memory" value from the first half would still be there, and the check
  // after NONE would prove nothing.
  host_settings_reset();
  host_settings_set("console", "none");
  init_units({"NONE", "."});
  EXPECT_FALSE(host_setting("memory").has_value());
}

// The process's file-mode mask, left as it was.
unsigned current_umask() {
  // The mask can only be read by setting another one, so it is 0 for the moment between the two
  // calls.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST_F(Startup, TheFileDeadlineSettingIsSecondsAndABadOneIsReportedWithTheDefault) {
  struct deadline_case {
    const char* value;  // nullptr: not set
    int ms;
    bool complaint;
  };
  // Whole seconds from 0 to 3600 are taken and become milliseconds, so 3600 gives 3600000. A value
  // out of range or with a fraction gives the default of 15 seconds, just as no setting does, but
  // with a complaint.
  const deadline_case cases[] = {
      {nullptr, 15000, false}, {"3", 3000, false}, {"0", 0, false}, {"3600", 3600000, false},
      {"3601", 15000, true},   {"-1", 15000, true}, {"2.5", 15000, true}, {"99999", 15000, true},
  };
  for (const deadline_case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    host_settings_reset();
    if (c.value) host_settings_set("file_deadline", c.value);
    // A bad value does not end the process: the complaint comes back as text, empty when there is
    // nothing to say.
    const std::string complaint = apply_file_deadline_setting();
    EXPECT_EQ(host_deadline_ms(), c.ms);
    EXPECT_EQ(complaint.empty(), !c.complaint) << complaint;
    if (c.complaint) {
      EXPECT_EQ(complaint, std::string("file_deadline must be 0 to 3600 seconds, not \"") +
                               c.value + "\": 15");
    }
  }
  // init_units takes it from the configuration file.
  spit("DUNMAR.CNF", "I\r\nfile_deadline = 7\r\n");
  host_settings_reset();
  host_settings_set("console", "none");
  init_units({"DUNMAR.CNF", "."});
  EXPECT_EQ(host_deadline_ms(), 7000);
  // The deadline belongs to the process and TearDown does not set it back, so it is applied once
  // more with no setting to return from 7000 to 15000 ms.
  host_settings_reset();
  (void)apply_file_deadline_setting();
}

TEST_F(Startup, TheUmaskSettingIsTheFileModeMaskAndABadOneIsReportedWithTheDefault) {
  // The process's own mask is kept here and put back on the last line. The checks are EXPECT ones,
  // which carry on after a failure, so that line is still reached.
  const mode_t before = ::umask(0);
  struct umask_case {
    const char* value;  // nullptr: not set
    unsigned mask;
    bool complaint;
  };
  // Values are read as octal: "027" is accepted, "9" is no octal digit, and "1000" is one above
  // the highest mask, 777.
  const umask_case cases[] = {
      {nullptr, 007, false}, {"027", 027, false}, {"0", 0, false}, {"9", 007, true},
      {"1000", 007, true},   {"u=rwx", 007, true},
  };
  for (const umask_case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    host_settings_reset();
    if (c.value) host_settings_set("umask", c.value);
    ::umask(0);
    // The mask has just been set to 0, so finding 007 afterwards proves that the default was
    // really applied and not left over from the case before.
    const std::string complaint = apply_umask_setting();
    EXPECT_EQ(current_umask(), c.mask);
    EXPECT_EQ(complaint.empty(), !c.complaint) << complaint;
    if (c.complaint) {
      EXPECT_EQ(complaint, std::string("umask must be an octal mask of 0 to 777, not \"") +
                               c.value + "\": 007");
    }
  }
  // init_units sets it from the configuration file before anything is made.
  spit("DUNMAR.CNF", "I\r\numask = 077\r\n");
  host_settings_reset();
  host_settings_set("console", "none");
  init_units({"DUNMAR.CNF", "."});
  EXPECT_EQ(current_umask(), 077u);
  ::umask(before);
}

}  // namespace
}  // namespace vorla::startup_test
