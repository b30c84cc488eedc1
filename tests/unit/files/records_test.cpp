// SPDX-License-Identifier: MIT
// Guarded record reads and writes on a file of ten 400-byte records: the indexes at and past
// the end, appends, short reads and writes, and failed opens, each with its message (numbers
// shown with commas, as $5W$ $6W$ $7L$ show them).
#include "framework/base/records.h"

#include <array>
#include <cerrno>

#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

class Records : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    spit("USERS", user_file_bytes(10));
  }
  std::array<std::uint8_t, 400> buf{};
};

TEST_F(Records, TheLastRecordReads) {
  read_rec("USERS", 9, buf.data(), 400);
  EXPECT_EQ(buf.front(), 'J');
  EXPECT_EQ(buf.back(), 'J');
}

TEST_F(Records, AnIndexEqualToTheCountFailsAsAShortRead) {
  EXPECT_FATAL(read_rec("USERS", 10, buf.data(), 400),
               "Error: READ FAILURE, FN=USERS B=400 N=0 P=4,000");
}

TEST_F(Records, AnIndexPastTheCountIsBeyondTheEnd) {
  EXPECT_FATAL(read_rec("USERS", 11, buf.data(), 400),
               "Error: ATTEMPTED READ BEYOND EOF, FN=USERS N=11 EOF=10");
  // Only whole records count: half a record at the end is not one.
  spit("USERS", user_file_bytes(10) + std::string(200, 'x'));
  EXPECT_FATAL(read_rec("USERS", 11, buf.data(), 400),
               "Error: ATTEMPTED READ BEYOND EOF, FN=USERS N=11 EOF=10");
}

TEST_F(Records, AFailedReadShows65535) {
  host_fs_inject(host_fs_call::read, EIO, 100);
  EXPECT_FATAL(read_rec("USERS", 2, buf.data(), 400),
               "Error: READ FAILURE, FN=USERS B=400 N=65,535 P=800");
}

TEST_F(Records, MissingFilesNameTheirOpenCodes) {
  EXPECT_FATAL(read_rec("NOFILE", 0, buf.data(), 400), "Error: [9,999] Can't open: NOFILE");
  EXPECT_FATAL(write_rec("NOFILE", 0, buf.data(), 400), "Error: [9,998] Can't open: NOFILE");
}

TEST_F(Records, WritesGoInPlaceAndAnIndexEqualToTheCountAppends) {
  buf.fill('z');
  write_rec("USERS", 3, buf.data(), 400);
  std::string expected = user_file_bytes(10);
  expected.replace(1200, 400, std::string(400, 'z'));
  EXPECT_EQ(slurp("USERS"), expected);

  buf.fill('y');
  write_rec("USERS", 10, buf.data(), 400);
  EXPECT_EQ(slurp("USERS"), expected + std::string(400, 'y'));
}

TEST_F(Records, AnIndexPastTheCountIsNotWritten) {
  EXPECT_FATAL(write_rec("USERS", 11, buf.data(), 400),
               "Error: ATTEMPTED WRITE BEYOND EOF, FN=USERS N=11 EOF=10");
  EXPECT_EQ(slurp("USERS"), user_file_bytes(10));
}

TEST_F(Records, AShortWriteShowsTheBytesWrittenAndAsked) {
  host_fs_inject_short(host_fs_call::write, 100);
  EXPECT_FATAL(write_rec("USERS", 0, buf.data(), 400),
               "Error: WRITE FAILURE, FN=USERS AX=100 CX=400");
}

// A record the server did not take (the client's hand-over to it failed) is a failed write.
TEST_F(Records, ARecordNotHandedToTheServerIsAFailedWrite) {
  host_fs_inject(host_fs_call::write_through, EIO);
  EXPECT_FATAL(write_rec("USERS", 0, buf.data(), 400),
               "Error: WRITE FAILURE, FN=USERS AX=65,535 CX=400");
}

}  // namespace
}  // namespace vorla::startup_test
