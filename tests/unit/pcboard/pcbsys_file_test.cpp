// SPDX-License-Identifier: MIT
// PCBOARD.SYS read from and written back to disk: every length PCBoard writes keeps the bytes
// the door did not change, the not-logged-in checks with the batch file they delete, the
// offline form, and failed creates and writes that leave the old file as it was.
#include "framework/policy/pcbsys_file.h"

#include <cerrno>

#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

namespace f = pcbsys_field;

// A file of n bytes whose every byte differs from its neighbours, with user 5 logged in.
std::string caller_file(std::size_t n) {
  std::string v(n, '\0');
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 7 + 3);
  v[23] = 5;
  v[24] = 0;
  v[84] = 'J';
  return v;
}

class PcbsysFile : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    session.pcbsys_path = "PCBOARD.SYS";
    session.door_batch_path = "$DOOR.BAT";
  }
  // True when a temporary file of a replacement (a hidden name) is still in the directory.
  bool temp_left() const {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().front() == '.') return true;
    }
    return false;
  }
};

TEST_F(PcbsysFile, EveryLengthIsWrittenBackWithTheBytesTheDoorDidNotChange) {
  struct length_case {
    std::size_t file_size, written_size;
    bool conference_written;
  };
  constexpr length_case cases[] = {
      {128, 128, false},    // the short form stays short
      {143, 143, true},     // the record exactly: the conference goes in at 141
      {144, 144, false},    // later versions hold other fields from 141 on
      {146, 146, false},
      {1200, 1143, false},  // at most 1000 bytes after the record are kept
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.file_size);
    const std::string file = caller_file(c.file_size);
    spit("PCBOARD.SYS", file);
    read_pcbsys();
    EXPECT_EQ(door_info.pcbsys.pcbsys_len, std::min<std::size_t>(c.file_size, 143));
    EXPECT_FALSE(door_info.values.local_session);

    door_info.pcbsys.set(f::minutes_left, 0x1234);
    door_info.pcbsys.set(f::sysop_flag, 'X');
    user.user_rec.set(user_field::last_conference, 0xEE);
    write_pcbsys();

    std::string expected = file.substr(0, c.written_size);
    expected[109] = 0x34;
    expected[110] = 0x12;
    expected[8] = 'X';
    if (c.conference_written) {
      expected[141] = static_cast<char>(0xEE);
      expected[142] = 0;
    }
    EXPECT_EQ(slurp("PCBOARD.SYS"), expected);
    EXPECT_FALSE(temp_left());
  }
}

TEST_F(PcbsysFile, TheOfflineFormKeepsTheSwitchesAndEverythingFrom128On) {
  const std::string file = caller_file(146);
  spit("PCBOARD.SYS", file);
  read_pcbsys();
  write_pcbsys_offline();
  std::string expected = file;
  for (std::size_t i = 9; i < 128; ++i) expected[i] = ' ';
  EXPECT_EQ(slurp("PCBOARD.SYS"), expected);
}

TEST_F(PcbsysFile, NoCallerEndsTheProgramAndDeletesTheBatchFileInModesDashNAndR) {
  struct caller_case {
    const char* name;
    char number_lo, number_hi, name_first;
    const char* message;
  };
  const caller_case callers[] = {
      {"user number -1", '-', '1', 'J', "U=12,589"},
      {"blank user number", ' ', ' ', 'J', "U=8,224"},
      {"name with a leading blank", 5, 0, ' ', "U=5"},
  };
  for (const caller_case& c : callers) {
    for (const char mode : {'-', 'N', 'R', 'G', 'K'}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + mode);
      std::string file = caller_file(143);
      file[23] = c.number_lo;
      file[24] = c.number_hi;
      file[84] = c.name_first;
      spit("PCBOARD.SYS", file);
      spit("$DOOR.BAT", "rem\r\n");
      session.mode_letter = mode;
      EXPECT_FATAL(read_pcbsys(), std::string("Error: Not Logged In or Invalid User Number in "
                                              "PCBOARD.SYS! ") + c.message);
      EXPECT_EQ(std::filesystem::exists(dir / "$DOOR.BAT"), mode == 'G' || mode == 'K');
    }
  }
}

TEST_F(PcbsysFile, AMissingFileIsCode9990) {
  EXPECT_FATAL(read_pcbsys(), "Error: [9,990] Can't open: PCBOARD.SYS");
}

TEST_F(PcbsysFile, AReadThatFailsIsFatalAndLeavesTheBatchFile) {
  spit("PCBOARD.SYS", caller_file(143));
  spit("$DOOR.BAT", "rem\r\n");
  host_fs_inject(host_fs_call::read, EIO, 100);
  EXPECT_FATAL(read_pcbsys(), "Error: READ FAILURE, FN=PCBOARD.SYS B=143 N=65,535 P=0");
  EXPECT_TRUE(std::filesystem::exists(dir / "$DOOR.BAT"));
}

TEST_F(PcbsysFile, FailedWritesLeaveTheOldFileWhole) {
  const std::string file = caller_file(143);
  spit("PCBOARD.SYS", file);
  read_pcbsys();
  door_info.pcbsys.set(f::minutes_left, 7);

  host_fs_inject(host_fs_call::create, EACCES, 1);
  EXPECT_FATAL(write_pcbsys(), "Error: [112] Can't open: PCBOARD.SYS");
  EXPECT_EQ(slurp("PCBOARD.SYS"), file);

  host_fs_reset();
  host_fs_inject_short(host_fs_call::write, 100);
  EXPECT_FATAL(write_pcbsys(), "Error: WRITE FAILURE, FN=PCBOARD.SYS AX=100 CX=143");
  EXPECT_EQ(slurp("PCBOARD.SYS"), file);
  EXPECT_FALSE(temp_left());
}

}  // namespace
}  // namespace vorla::startup_test
