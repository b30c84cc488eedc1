// Start-up with a text drop file: which file is found (order, any case, the drop_file setting),
// the door's own users file keyed by the caller's name, the drop file's values in the record,
// PCBoard's settings without PCBOARD.DAT, and the clamping of impossible times.
#include <filesystem>
#include <string>

#include "framework/base/user.h"
#include "framework/conversation/timelimit.h"
#include "framework/policy/dropfile_file.h"
#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

// The drop file found stays the process's until start-up looks again: later tests of this
// program start without one.
class DropFileStartup : public StartupTest {
 protected:
  void TearDown() override {
    drop_file_reset();
    StartupTest::TearDown();
  }
};

std::string door32(const std::string& name, int security, int minutes) {
  return dos_lines({"2", "7", "38400", "Test BBS", "99", name, "alias", std::to_string(security),
                    std::to_string(minutes), "1", "4"});
}

// The start-up's remote part for a text drop file, as door_startup runs it.
void start_with_drop_file() {
  locate_drop_file();
  read_drop_file();
  read_config_file();
  pcbdat_defaults();
  find_caller_record();
  clamp_impossible_times();
}

TEST_F(DropFileStartup, FoundInOrderInAnyCaseOrByTheSetting) {
  std::filesystem::create_directory("node");
  spit("node/chain.txt", "1\nH\nR\n");
  start_session({"NONE", "node"});
  locate_drop_file();
  EXPECT_EQ(drop_file.format, drop_format::chain_txt);
  spit("node/Door.Sys", "COM1:\r\n");
  locate_drop_file();
  EXPECT_EQ(drop_file.format, drop_format::door_sys);
  spit("node/pcboard.sys", "");
  locate_drop_file();
  EXPECT_EQ(drop_file.format, drop_format::pcboard_sys);
  EXPECT_FALSE(text_drop_file());
  host_settings_set("drop_file", "CHAIN.TXT");
  locate_drop_file();
  EXPECT_EQ(drop_file.format, drop_format::chain_txt);
  EXPECT_EQ(drop_file.label, "CHAIN.TXT");
  host_settings_set("drop_file", (std::filesystem::current_path() / "node" / "door.sys").string());
  locate_drop_file();
  EXPECT_EQ(drop_file.format, drop_format::door_sys);
}

TEST_F(DropFileStartup, TheCallersOwnRecordIsFoundByName) {
  std::filesystem::create_directory("node");
  start_session({"NONE", "node"});
  struct call {
    std::string name;
    int record;
  };
  // A new caller, another one, the first again in other case, a caller with the first's
  // host record number: the door's users file follows names, not the host's numbers.
  const call calls[] = {{"Mary Johnson", 1}, {"Pete Walker", 2}, {"MARY JOHNSON", 1}, {"Ann Lee", 3}};
  for (const call& c : calls) {
    SCOPED_TRACE(c.name);
    spit("node/DOOR32.SYS", door32(c.name, 30, 45));
    start_with_drop_file();
    EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::user_number), c.record);
    EXPECT_EQ(user.user_rec.get(user_field::security), 30);
    EXPECT_EQ(door_info.values.user_name, c.name);
  }
  const std::string users = slurp("USERS");  // in the door's directory, made on the first call
  ASSERT_EQ(users.size(), 3u * 400u);
  EXPECT_EQ(users.substr(0, 25), std::string("Mary Johnson").append(13, ' '));
  EXPECT_EQ(users.substr(800, 25), std::string("Ann Lee").append(18, ' '));
}

TEST_F(DropFileStartup, NamesThatShareTheirFirst25CharactersGetRecordsOfTheirOwn) {
  std::filesystem::create_directory("node");
  start_session({"NONE", "node"});
  struct call {
    std::string name;
    int record;
  };
  // Each pair shares "Christopher Alexander Smi", all the record's name field holds.
  const call calls[] = {{"Christopher Alexander Smith", 1},    {"Christopher Alexander Smithers", 2},
                        {"CHRISTOPHER ALEXANDER SMITH", 1},    {"christopher alexander smithers", 2},
                        {"Christopher Alexander Smi", 3},      {"Christopher Alexander Smi", 3},
                        {"Christopher Alexander Smithers", 2}};
  for (const call& c : calls) {
    SCOPED_TRACE(c.name);
    spit("node/DOOR32.SYS", door32(c.name, 30, 45));
    start_with_drop_file();
    EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::user_number), c.record);
  }
  const std::string users = slurp("USERS");  // as PCBoard reads it: 25 characters a name
  ASSERT_EQ(users.size(), 3u * 400u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(users.substr(static_cast<std::size_t>(i) * 400, 25), "Christopher Alexander Smi");
  EXPECT_EQ(slurp("USERS.NAM"),
            "1 Christopher Alexander Smith\r\n2 Christopher Alexander Smithers\r\n"
            "3 Christopher Alexander Smi\r\n");
}

TEST_F(DropFileStartup, TheDropFilesValuesAndPcboardsDefaults) {
  std::filesystem::create_directory("node");
  start_session({"NONE", "node"});
  spit("node/DOOR32.SYS", door32("Mary Johnson", 30, 45));
  start_with_drop_file();
  EXPECT_EQ(door_info.values.speed_text, "38400");
  EXPECT_TRUE(door_info.values.graphics);
  EXPECT_FALSE(door_info.values.local_session);
  EXPECT_EQ(time_left(), 45);
  EXPECT_EQ(std::string(heap_text(pcbdat.node_number)), "4");
  EXPECT_EQ(std::string(heap_text(pcbdat.board_name)), "Test BBS");
  EXPECT_EQ(std::string(heap_text(pcbdat.sysop_name)), "SYSOP");
  EXPECT_EQ(pcbdat.key_timeout, 10);
  host_settings_set("key_timeout", "3");
  host_settings_set("sysop_name", "Lou");
  pcbdat_defaults();
  EXPECT_EQ(pcbdat.key_timeout, 3);
  EXPECT_EQ(std::string(heap_text(pcbdat.sysop_name)), "Lou");
}

TEST_F(DropFileStartup, MoreThanADayLeftIsCutAndLoggedOnce) {
  std::filesystem::create_directory("node");
  start_session({"NONE", "node"});
  spit("node/DOOR32.SYS", door32("Mary Johnson", 30, 14818));
  start_with_drop_file();
  EXPECT_EQ(time_left(), 1440);
  const std::string log = slurp("CALLER");
  EXPECT_NE(log.find("DOOR32.SYS: 14818 minutes left, cut to 1440"), std::string::npos) << log;
  EXPECT_EQ(log.size(), 64u);  // one entry
}

}  // namespace
}  // namespace vorla::startup_test
