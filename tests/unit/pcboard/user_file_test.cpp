// The caller's record loaded from and saved to the user file: the record chosen by the user
// number, the security level by subscription expiry on the test clock's day (2024-03-05), the
// conference, the caller's name, and the record indexes past the end of the file.
#include "framework/pcboard/user_file.h"

#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

namespace u = user_field;

class UserFile : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    spit("USERS", user_file_bytes(10));
    savestr(pcbdat.users_file, "USERS");
    door_info.pcbsys.set(pcbsys_field::full_name, "JOHN DOE");
  }
  static void caller(int number) { door_info.pcbsys.set(pcbsys_field::user_number, number); }
  // Record 3 (user 4) with levels 50 and 10 and the given expiry date.
  static void store_expiry(std::string_view date) {
    std::string file = user_file_bytes(10);
    user_record r;
    r.bytes.fill('D');
    r.set(u::security, 50);
    r.set(u::expired_security, 10);
    r.set(u::expire_date, date);
    r.set(u::last_conference, 255);
    r.set(u::last_conference_word, 3);
    file.replace(1200, 400, std::string(r.bytes.begin(), r.bytes.end()));
    spit("USERS", file);
  }
};

TEST_F(UserFile, TheUserNumberPicksTheRecord) {
  caller(10);
  load_user();
  EXPECT_EQ(user.user_rec.bytes[0], 'J');
  EXPECT_EQ(door_info.values.user_name, "JOHN DOE");
}

TEST_F(UserFile, SecurityFollowsTheExpiryDateWhenSubscriptionsAreOn) {
  struct expiry_case {
    const char* date;
    bool subscriptions;
    int security;
  };
  constexpr expiry_case cases[] = {
      {"240304", true, 10},   // expired yesterday
      {"240305", true, 50},   // expires today: not yet
      {"240306", true, 50},
      {"000000", true, 50},   // never expires
      {"240304", false, 50},  // expiry does not apply
  };
  caller(4);
  for (const expiry_case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + (c.subscriptions ? " on" : " off"));
    store_expiry(c.date);
    pcbdat.subscription_mode = c.subscriptions;
    load_user();
    EXPECT_EQ(user.user_security, c.security);
    EXPECT_EQ(user.conference_number, 0);  // conference 3 lies above max_conference 0
  }
}

TEST_F(UserFile, ALocalSessionKeepsTheSysopsName) {
  session.local_mode = true;
  door_info.pcbsys = pcbsys_initial();
  door_info.values.user_name = "SYSOP";
  caller(1);
  load_user();
  EXPECT_EQ(user.user_rec.bytes[0], 'A');
  EXPECT_EQ(door_info.values.user_name, "SYSOP");
}

TEST_F(UserFile, SavingWritesTheRecordBackInPlace) {
  caller(4);
  load_user();
  user.user_rec.set(u::minutes_today, 0x0102);
  save_user();
  std::string expected = user_file_bytes(10);
  expected[1200 + 183] = 0x02;
  expected[1200 + 184] = 0x01;
  EXPECT_EQ(slurp("USERS"), expected);
}

TEST_F(UserFile, UserNumbersPastTheFile) {
  caller(11);
  EXPECT_FATAL(load_user(), "Error: READ FAILURE, FN=USERS B=400 N=0 P=4,000");
  caller(12);
  EXPECT_FATAL(load_user(), "Error: ATTEMPTED READ BEYOND EOF, FN=USERS N=11 EOF=10");
  caller(0);
  EXPECT_FATAL(load_user(), "Error: ATTEMPTED READ BEYOND EOF, FN=USERS N=65,535 EOF=10");
  caller(12);
  EXPECT_FATAL(save_user(), "Error: ATTEMPTED WRITE BEYOND EOF, FN=USERS N=11 EOF=10");
  savestr(pcbdat.users_file, "C:\\NOWHERE\\USERS");
  EXPECT_FATAL(load_user(), "Error: [9,999] Can't open: C:\\NOWHERE\\USERS");
}

}  // namespace
}  // namespace vorla::startup_test
