// SPDX-License-Identifier: MIT
// The closing sequence: minutes across midnight, the caller-log entries of a logoff, the day's
// minutes less credits, the event hand-off, ENDPCB, and what each way out writes back.
#include "framework/lifecycle/shutdown.h"

#include "framework/policy/pcbsys_file.h"
#include "unit/session/startup_fixture.h"

namespace vorla::startup_test {
namespace {

namespace p = pcbsys_field;
namespace u = user_field;

// Each row goes through session_minutes, which returns the whole session and hands back through
// its third argument the part that falls on the current day. Both counts include the minute in
// progress: 1430 to 10 is 10 + 1440 - 1430 + 1 = 21, of which minutes 0 to 10 make 11 today.
TEST(SessionMinutes, CountTheCurrentMinuteAndCrossMidnight) {
  struct minutes_case {
    int login, now, minutes, today;
  };
  constexpr minutes_case cases[] = {
      {23 * 60 + 50, 10, 21, 11},  // 23:50 to 00:10: 11 of them today
      {600, 600, 1, 1},            // under a minute counts one
      {600, 630, 31, 31},
  };
  for (const minutes_case& c : cases) {
    // Starts at a value no row expects, so a call that leaves the argument unwritten fails.
    int today = -1;
    EXPECT_EQ(session_minutes(c.login, c.now, today), c.minutes) << c.login << " " << c.now;
    EXPECT_EQ(today, c.today);
  }
}

// A caller logged on at 23:50 yesterday whose session the door ended at 00:10, with 2 minutes
// credited, in a system of the scratch directory with a caller log.
class Logoff : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    // Fixed at ten past midnight, so the 23:50 login lies on the previous date and the session
    // splits into 21 minutes in all and 11 today.
    host_clock_use_test(host_time{2024, 3, 6, 0, 10, 0, 0});
    session.system_dir = "sysdir";
    std::filesystem::create_directory("sysdir");
    savestr(pcbdat.caller_log, "CALLER");
    savestr(pcbdat.users_file, "USERS");
    session.session_ending = true;
    spit("USERS", user_file_bytes(3));
    session.pcbsys_path = "PCBOARD.SYS";
    pcbsys_record& pcb = door_info.pcbsys;
    pcb.set(p::user_number, 2);
    pcb.set(p::full_name, "JOHN DOE");
    // Login is held twice, as a minute of the day (1430) and as the text below. The text is what
    // ends up in last_time_on, so a test that moves the login has to change both.
    pcb.set(p::login_minute, 23 * 60 + 50);
    pcb.set(p::login_time, "23:50");
    pcb.set(p::credit_minutes, 2);
    // Blank here, so the first logoff finds no flag set; the ENDPCB test depends on that.
    pcb.set(p::sysop_flag, ' ');
    door_info.values.user_name = "JOHN DOE";
    // The day before the test clock, so the 40 minutes below belong to yesterday and drop out of
    // the new total unless a test moves this date to 240306.
    user.user_rec.set(u::last_date_on, "240305");
    user.user_rec.set(u::minutes_today, 40);
  }
  // Builds one 64-byte log record: 62 columns padded with blanks, then CR LF. Longer text would be
  // cut at 62. The fixed size lets tests reach the nth entry by offset.
  static std::string entry(std::string_view text) {
    std::string e(text);
    e.resize(62, ' ');
    return e + "\r\n";
  }
};

TEST_F(Logoff, TheCallerLogGetsTheMinutesTheOffLineAndTheSeparator) {
  logoff_accounting();
  EXPECT_EQ(slurp("CALLER"), entry("      Minutes Used: 21") +
                                 entry("03-06-24 (00:10)  JOHN DOE Off Abnormally") +
                                 entry(log_separator));
  EXPECT_EQ(user.user_rec.get(u::last_date_on), "240306");
  EXPECT_EQ(user.user_rec.get(u::minutes_today), 11 - 2);  // a new day: only today's minutes
  EXPECT_EQ(user.user_rec.get(u::last_time_on), "23:50");
  EXPECT_TRUE(session.logoff_recorded);
  EXPECT_NE(rec.shown.find("Minutes Used: 21"), std::string::npos);
  EXPECT_EQ(rec.shown.find("Off Abnormally"), std::string::npos);  // the log's alone
}

// Each control byte becomes one '?', so lengths are kept: CR LF in the name gives two, and cannot
// split the log entry into two lines.
TEST_F(Logoff, ControlBytesOfTheDropFileReachNeitherTheLogNorTheRecord) {
  door_info.pcbsys.set(p::login_time, "2\x1b[2J");
  door_info.values.user_name = "EVE\r\nX";
  logoff_accounting();
  EXPECT_EQ(user.user_rec.get(u::last_time_on), "2?[2J");
  EXPECT_NE(slurp("CALLER").find(entry("03-06-24 (00:10)  EVE??X Off Abnormally")), std::string::npos);
  EXPECT_EQ(door_info.pcbsys.get(p::login_time), "2\x1b[2J");  // the drop file keeps its bytes
}

TEST_F(Logoff, GoodbyeIsAutomaticAndTheNodeIsNamedOnANetwork) {
  session.mode_letter = 'G';
  pcbdat.network = true;
  savestr(pcbdat.node_number, "3");
  user.user_rec.set(u::last_date_on, "240306");  // already on today: the minutes add up
  logoff_accounting();
  EXPECT_NE(slurp("CALLER").find(entry("03-06-24 (00:10) (3) JOHN DOE Off Automatically")),
            std::string::npos);
  // 49: yesterday's rule does not apply, so the stored 40 stay and today's 11 less the 2 credited
  // are added.
  EXPECT_EQ(user.user_rec.get(u::minutes_today), 40 + 11 - 2);
}

TEST_F(Logoff, AnEventThatHasComeIsHandedToPcboard) {
  pcbdat.event_active = true;
  pcbdat.event_time = "00:10";
  spit("sysdir/EVENT.SYS", "rem the event\r\n");
  logoff_accounting();
  EXPECT_TRUE(session.event_handed_off);
  EXPECT_FALSE(std::filesystem::exists(dir / "sysdir" / "EVENT.SYS"));
  EXPECT_EQ(slurp("sysdir/EVENT.BAT"), "rem the event\r\n");
  const std::string log = slurp("CALLER");
  // Skips the three entries of an ordinary logoff (minutes, off line, separator); the event adds
  // its own line and a second separator.
  EXPECT_EQ(log.substr(3 * 64), entry("      Scheduled Event ran at 00:10") + entry(log_separator));
  EXPECT_EQ(rec.shown.find("Scheduled Event"), std::string::npos);  // logged, not shown

  // Not yet due: nothing is handed over.
  session.event_handed_off = false;
  // Five minutes after the test clock. EVENT.SYS is written again because the first logoff moved
  // it away.
  pcbdat.event_time = "00:15";
  spit("sysdir/EVENT.SYS", "rem\r\n");
  logoff_accounting();
  EXPECT_FALSE(session.event_handed_off);
  EXPECT_TRUE(std::filesystem::exists(dir / "sysdir" / "EVENT.SYS"));
}

TEST_F(Logoff, EndPcbIsCreatedOnlyForAFlagAlreadySet) {
  pcbdat.exit_after_caller = true;
  logoff_accounting();
  EXPECT_EQ(door_info.pcbsys.get(p::sysop_flag), 'X');
  EXPECT_FALSE(std::filesystem::exists(dir / "sysdir" / "ENDPCB"));

  // The first call left 'X' in the flag, and this one finds it there and creates the file.
  logoff_accounting();
  EXPECT_TRUE(std::filesystem::exists(dir / "sysdir" / "ENDPCB"));
}

TEST_F(Logoff, EachWayOutWritesWhatItShould) {
  const std::string sys = std::string(143, 'S');
  struct way_case {
    const char* name;
    bool local_mode, session_ending;
  };
  constexpr way_case ways[] = {
      {"quit", false, false},
      {"logoff", false, true},
      {"local", true, true},
  };
  for (const way_case& w : ways) {
    SCOPED_TRACE(w.name);
    spit("PCBOARD.SYS", sys);
    spit("USERS", user_file_bytes(3));
    std::filesystem::remove("CALLER");
    session.local_mode = w.local_mode;
    session.session_ending = w.session_ending;
    door_info.pcbsys.pcbsys_len = 143;
    // door_exit ends the process, so it runs in a child: the parent's records stay as SetUp left
    // them for the next row, and the checks below can look at files alone.
    EXPECT_EXIT(door_exit(), ::testing::ExitedWithCode(0), "");

    const std::string users = slurp("USERS");
    const bool logged_off = w.session_ending && !w.local_mode;
    // Record 2 starts at byte 400, and its minutes for today are a low-byte-first word at 183: 9
    // (11 - 2) after a logoff, otherwise still 40. The explicit length keeps the zero byte in the
    // string.
    EXPECT_EQ(users.substr(400 + 183, 2), logged_off ? std::string("\x09\x00", 2)
                                                     : std::string("\x28\x00", 2));
    EXPECT_EQ(std::filesystem::exists(dir / "CALLER"), logged_off);
    const std::string written = slurp("PCBOARD.SYS");
    if (w.local_mode) {
      EXPECT_EQ(written, sys);  // never touched in a LOCAL session
    } else {
      EXPECT_EQ(written.size(), 143u);
      // A logoff blanks the caller's name in the drop file, while a quit back to the host leaves
      // it in place.
      EXPECT_EQ(written.substr(84, 8), logged_off ? std::string(8, ' ') : "JOHN DOE");
    }
  }
}

}  // namespace
}  // namespace vorla::startup_test
