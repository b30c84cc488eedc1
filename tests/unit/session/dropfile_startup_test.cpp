// SPDX-License-Identifier: MIT
// Start-up with a text drop file: which file is found (order, any case, the drop_file setting),
// the door's own users file keyed by the caller's name, the drop file's values in the record,
// PCBoard's settings without PCBOARD.DAT, and the clamping of impossible times.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/base/user.h"
#include "framework/conversation/timelimit.h"
#include "framework/policy/dropfile_file.h"
#include "framework/policy/pcbdat_file.h"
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

  // A long file of names (lines of records yet to come, and lines that are not names) is read
  // to its end: the record's line after them still holds.
  std::string names;
  for (int i = 0; i < 4000; ++i) names += "60000 A caller of a record the file does not have yet\r\n";
  names += "not a line of a record\r\n 7 nor this\r\n";
  spit("USERS.NAM", names + slurp("USERS.NAM"));
  spit("node/DOOR32.SYS", door32("Christopher Alexander Smithers", 30, 45));
  start_with_drop_file();
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::user_number), 2);
  EXPECT_EQ(slurp("USERS").size(), 3u * 400u);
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
  // DOOR32.SYS's line 4 names the host (its software, or its board), the only name it gives.
  EXPECT_EQ(std::string(heap_text(pcbdat.board_name)), "Test BBS");
  EXPECT_EQ(std::string(heap_text(pcbdat.sysop_name)), "SYSOP");
  EXPECT_EQ(pcbdat.key_timeout, 10);
  host_settings_set("key_timeout", "3");
  host_settings_set("sysop_name", "Lou");
  host_settings_set("board_name", "Lou's Place");
  pcbdat_defaults();
  EXPECT_EQ(std::string(heap_text(pcbdat.board_name)), "Lou's Place");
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
  EXPECT_EQ(log.size(), 128u);  // one notice, under an entry naming the day and the caller
  EXPECT_EQ(log.substr(0, 64), "03-05-24 (14:07)  Mary Johnson" + std::string(32, ' ') + "\r\n");
}


TEST_F(DropFileStartup, TheDorinfoFileOfAnyNode) {
  std::filesystem::create_directory("node");
  start_session({"NONE", "node"});
  struct dorinfo_case {
    std::vector<std::string> files;
    const char* node;  // the `node` setting, "" for none
    const char* found;  // "" when no DORINFO file is taken
  };
  const dorinfo_case cases[] = {
      {{"DORINFO2.DEF"}, "", "DORINFO2.DEF"},  // a host's node 2, the door's setting unset
      {{"dorinfoa.def"}, "", "DORINFOA.DEF"},  // node 10 as one host names it
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, "2", "DORINFO2.DEF"},
      {{"DORINFO1.DEF", "DORINFO2.DEF"}, "", "DORINFO1.DEF"},
      {{"DORINFO2.DEF", "DORINFO3.DEF"}, "", ""},  // whose is it? neither
  };
  for (const dorinfo_case& c : cases) {
    SCOPED_TRACE(c.files.front() + " node " + c.node);
    std::filesystem::remove_all("node");
    std::filesystem::create_directory("node");
    for (const std::string& f : c.files) spit("node/" + f, "B\r\nS\r\n\r\nCOM1\r\n0\r\n0\r\nSam\r\n");
    host_settings_set("node", c.node);
    locate_drop_file();
    if (*c.found == '\0') {
      EXPECT_EQ(drop_file.format, drop_format::pcboard_sys);
    } else {
      EXPECT_EQ(drop_file.format, drop_format::dorinfo_def);
      EXPECT_EQ(drop_file.label, c.found);
    }
  }
}

// A host writing the node directory plants a PCBOARD.DAT there: with a drop file other than
// PCBOARD.SYS only the sysop's settings place PCBoard's files.
TEST_F(DropFileStartup, APcboardDatInTheNodeDirectoryIsNotRead) {
  std::filesystem::create_directory("node");
  std::filesystem::create_directory("pcb");
  start_session({"NONE", "node"});
  spit("node/DOOR32.SYS", door32("Mary Johnson", 30, 45));
  spit("node/PCBOARD.DAT", "planted\r\n");
  apply_system_dir_setting();
  EXPECT_FALSE(pcbdat_available());
  host_settings_set("system_dir", (std::filesystem::current_path() / "pcb").string());
  start_session({"NONE", "node"});
  apply_system_dir_setting();
  EXPECT_FALSE(pcbdat_available()) << "no PCBOARD.DAT in the system directory the sysop named";
  spit("pcb/PCBOARD.DAT", "x\r\n");
  EXPECT_TRUE(pcbdat_available());
  host_settings_set("system_dir", "");
  host_settings_set("pcboard_dat", "C:\\ELSEWHERE\\PCBOARD.DAT");
  EXPECT_TRUE(pcbdat_available());  // named: its absence is reported when it is read
}

// DOOR32.SYS's line 2 must name the caller's connection: anything else ends the start with an
// error naming the line, before any line is opened.
TEST_F(DropFileStartup, ADoor32HandleThatIsNoConnectionIsAnErrorNamingLine2) {
  std::filesystem::create_directory("node");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const std::string where = (std::filesystem::current_path() / "listen.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  where.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  struct handle_case {
    int handle;
    std::string problem;  // "" for the caller's line
  };
  const handle_case cases[] = {
      {pipe_fds[1], "is neither a socket nor a terminal"},
      {listener, "is a listening socket, not a connection"},
      {255, "is not open"},
      {1 << 20, "is not open"},
      {pair[0], ""},
  };
  for (const handle_case& c : cases) {
    SCOPED_TRACE(c.handle);
    host_settings_set("port", "");
    start_session({"NONE", "node"});
    spit("node/DOOR32.SYS", dos_lines({"2", std::to_string(c.handle), "38400", "Test BBS", "9",
                                       "Mary Johnson", "mj", "30", "45", "1", "4"}));
    locate_drop_file();
    choose_drop_file_transport();
    if (c.problem.empty()) {
      EXPECT_EQ(drop_file.transport_error, "");
      EXPECT_EQ(host_setting_or("port", ""), "fd:" + std::to_string(c.handle));
      continue;
    }
    const std::string error =
        "DOOR32.SYS line 2: descriptor " + std::to_string(c.handle) + " " + c.problem;
    EXPECT_EQ(drop_file.transport_error, error);
    EXPECT_EQ(host_setting_or("port", ""), "") << "no line chosen";
    EXPECT_FATAL(read_drop_file(), "Error: " + error);
  }
  for (const int fd : {pipe_fds[0], pipe_fds[1], listener, pair[0], pair[1]}) ::close(fd);
}

// WWIV on Linux writes comm type 0 whatever line it hands over: the sysop's `port` decides.
TEST_F(DropFileStartup, AnExplicitPortWinsOverAnyCommType) {
  std::filesystem::create_directory("node");
  std::filesystem::copy_file(std::string(VORLA_SOURCE_DIR) + "/tests/fixtures/hosts/wwiv-5.9/DOOR32.SYS",
                             "node/DOOR32.SYS");
  for (const char* port : {"", "fd:4"}) {
    SCOPED_TRACE(port);
    host_settings_set("port", port);
    start_session({"NONE", "node"});
    locate_drop_file();
    choose_drop_file_transport();
    EXPECT_EQ(host_setting_or("port", ""), port);
    start_with_drop_file();
    EXPECT_EQ(door_info.values.local_session, *port == '\0');
    EXPECT_EQ(time_left(), 1440) << "15240 seconds read as minutes are cut to a day";
  }
}

}  // namespace
}  // namespace vorla::startup_test
