// SPDX-License-Identifier: MIT
// The caller's record loaded from and saved to the user file: the record chosen by the user
// number, the security level by subscription expiry on the test clock's day (2024-03-05), the
// conference, the caller's name, the record indexes past the end of the file, and the records
// the door makes itself when it keeps the users file (`own_users`).
#include "framework/policy/user_file.h"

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

// ---- the door keeping the users file itself ----

TEST_F(UserFile, OwnUsersMakesAMissingRecordWithBlankOnesBeforeIt) {
  host_settings_set("own_users", "on");
  host_settings_set("new_user_security", "25");
  spit("USERS", user_file_bytes(3));
  caller(6);
  load_user();
  const std::string file = slurp("USERS");
  ASSERT_EQ(file.size(), 6u * 400);
  EXPECT_EQ(file.substr(0, 1200), user_file_bytes(3)) << "the records there are kept";
  user_record blank;
  blank_user_record(blank.bytes.data());
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(file.substr(i * 400, 400), std::string(blank.bytes.begin(), blank.bytes.end()));
  }
  EXPECT_EQ(blank.get(u::expire_date), "000000");
  EXPECT_EQ(blank.get(u::security), 0);
  EXPECT_EQ(blank.get(u::dl_bytes), mbf_double_bytes{});
  EXPECT_EQ(file.substr(2000, 25), "JOHN DOE" + std::string(17, ' '));
  EXPECT_EQ(user.user_rec.get(u::security), 25);
  EXPECT_EQ(user.user_security, 25);
  EXPECT_EQ(user.user_rec.get(u::page_length), 23);
  EXPECT_FALSE(is_expert());
  EXPECT_EQ(door_info.values.user_name, "JOHN DOE");

  // The record now exists and is the caller's: a second call makes nothing.
  user.user_rec.set(u::times_on, 7);
  save_user();
  load_user();
  EXPECT_EQ(slurp("USERS").size(), 6u * 400);
  EXPECT_EQ(user.user_rec.get(u::times_on), 7);
}

TEST_F(UserFile, OwnUsersCreatesTheFileAndFillsABlankRecordInPlace) {
  host_settings_set("own_users", "ON");
  std::filesystem::remove("USERS");
  caller(2);
  load_user();
  EXPECT_EQ(slurp("USERS").size(), 800u);
  EXPECT_EQ(user.user_security, default_new_user_security);

  // Record 1 is a blank one made for the gap: its caller gets it filled in when calling.
  door_info.pcbsys.set(pcbsys_field::full_name, "ANN LEE");
  caller(1);
  load_user();
  const std::string file = slurp("USERS");
  EXPECT_EQ(file.size(), 800u);
  EXPECT_EQ(file.substr(0, 7), "ANN LEE");
  EXPECT_EQ(file.substr(400, 8), "JOHN DOE");
}

TEST_F(UserFile, WithoutOwnUsersOrForNoCallerNothingIsMade) {
  struct setting_case {
    const char* own_users;
    int user_number;
    bool local;
  };
  constexpr setting_case cases[] = {
      {"off", 12, false},
      {"yes", 12, false},  // not on: reported and off
      {"on", 0, false},    // user number 0 is nobody's
      {"on", -3, false},
      {"on", 12, true},    // a LOCAL session never makes records
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(std::string(c.own_users) + " " + std::to_string(c.user_number));
    host_settings_set("own_users", c.own_users);
    session.local_mode = c.local;
    caller(c.user_number);
    EXPECT_EXIT(load_user(), ::testing::ExitedWithCode(99), "");
    EXPECT_EQ(slurp("USERS"), user_file_bytes(10));
  }
  host_settings_set("own_users", "yes");
  EXPECT_FALSE(own_users_on());
  EXPECT_NE(console_dump_text().find("own_users must be on or off"), std::string::npos);
}

TEST_F(UserFile, NewUserSecurityOutsideItsRangeIsTheDefault) {
  for (const char* value : {"256", "-1", "twenty", "1000"}) {
    host_settings_set("new_user_security", value);
    EXPECT_EQ(new_user_security(), default_new_user_security) << value;
  }
  host_settings_set("new_user_security", "255");
  EXPECT_EQ(new_user_security(), 255);
  host_settings_set("new_user_security", "0");
  EXPECT_EQ(new_user_security(), 0);
}


// A host that numbers its callers its own way: the record at PCBOARD.SYS's number holds
// someone else, whose record this call must neither show nor be written into.
TEST_F(UserFile, ARecordCarryingAnotherNameIsNeverTheCallers) {
  std::string file = user_file_bytes(4);
  const auto name_record = [&](int index, const std::string& name) {
    file.replace(static_cast<std::size_t>(index) * 400, 25, name + std::string(25 - name.size(), ' '));
  };
  name_record(0, "SYSOP");
  name_record(1, "");  // nobody's
  spit("USERS", file);
  door_info.pcbsys.set(pcbsys_field::full_name, "NELL TESTER");
  caller(1);
  EXPECT_FATAL(load_callers_record(),
               "Error: Not Logged In or Invalid User Number in PCBOARD.SYS! U=1");
  EXPECT_EQ(slurp("USERS"), file);

  host_settings_set("own_users", "on");
  host_settings_set("new_user_security", "20");
  load_callers_record();
  EXPECT_EQ(user.record_number, 2);  // the first record holding nobody
  EXPECT_EQ(user.user_security, 20);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::user_number), 1) << "PCBOARD.SYS keeps the host's";
  user.user_rec.set(u::times_on, 9);
  save_user();
  std::string now = slurp("USERS");
  EXPECT_EQ(now.substr(0, 400), file.substr(0, 400)) << "SYSOP's record untouched";
  EXPECT_EQ(now.substr(400, 25), "NELL TESTER" + std::string(14, ' '));

  // The next call finds the record by name in any case, wherever the host's number points.
  user_reset();
  door_info.pcbsys.set(pcbsys_field::full_name, "Nell Tester");
  caller(3);
  load_callers_record();
  EXPECT_EQ(user.record_number, 2);
  EXPECT_EQ(user.user_rec.get(u::times_on), 9);
  // A record at the number that carries the caller's name is used as it stands.
  user_reset();
  caller(2);
  load_callers_record();
  EXPECT_EQ(user.record_number, 0);
  EXPECT_EQ(user.user_rec.get(u::times_on), 9);
  // With no record holding nobody, the new one goes at the end.
  user_reset();
  door_info.pcbsys.set(pcbsys_field::full_name, "ANN LEE");
  caller(1);
  load_callers_record();
  EXPECT_EQ(user.record_number, 5);
  EXPECT_EQ(slurp("USERS").size(), 5u * 400);
  EXPECT_EQ(slurp("USERS").substr(0, 400), file.substr(0, 400));
}

}  // namespace
}  // namespace vorla::startup_test
