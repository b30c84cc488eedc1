// SPDX-License-Identifier: MIT
#include <filesystem>
#include <string>

#include "framework/base/user.h"
#include "host/fs.h"
#include "tests/unit/console/console_fixture.h"

namespace vorla::test {
namespace {

// An extended key arrives as a zero byte followed by its scan code. The zero is built with a count
// because a string made from the literal "\0" would be empty.
const std::string alt_i = std::string(1, '\0') + static_cast<char>(scan::alt_i);

using SysopActions = ConsoleTest;

using test::slurp;

// F2 at a local session changes nothing and logs nothing. For a remote caller it clears the level
// in both the user record and the session's own copy, then ends the session; the message goes to
// the caller and the log.
TEST_F(SysopActions, LockOutOnlyInARemoteSession) {
  user.user_rec.set(user_field::security, 20);
  user.user_security = 20;
  door_info.values.local_session = true;
  process_function_key(scan::f2);
  EXPECT_EQ(user.user_rec.get(user_field::security), 20);
  EXPECT_FALSE(session.session_ending);
  EXPECT_TRUE(log_entries().empty());

  door_info.values.local_session = false;
  process_function_key(scan::f2);
  EXPECT_EQ(user.user_rec.get(user_field::security), 0);
  EXPECT_EQ(user.user_security, 0);
  EXPECT_TRUE(session.session_ending);
  EXPECT_NE(sent().find("Automatic Lock-Out completed!\r\n"), std::string::npos);
  ASSERT_EQ(log_entries().size(), 1u);
  EXPECT_EQ(log_entries()[0], "      Automatic Lock-Out completed!");
}

TEST_F(SysopActions, DisconnectIsLoggedNotShownAndShowsDundump) {
  process_function_key(scan::f8);
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(sent().find("Disconnect"), std::string::npos);
  ASSERT_EQ(log_entries().size(), 1u);
  EXPECT_EQ(log_entries()[0], "      Automatic Disconnect Completed!");

  // Cleared so that the second F8 has to set it again. This time DUNDUMP exists and its text is
  // sent to the caller.
  session.session_ending = false;
  write_file("DUNDUMP", "You have been disconnected by the sysop.\r\n");
  process_function_key(scan::f8);
  EXPECT_NE(sent().find("You have been disconnected by the sysop."), std::string::npos);
  EXPECT_TRUE(session.session_ending);
}

// Alt-I asks for a file name at the sysop's keyboard, and get_key then returns the file's bytes
// one by one before anything from the line. The name is typed in lower case and still opens
// KEYS.TXT.
TEST_F(SysopActions, InputFileFeedsItsKeysLineEndsIncluded) {
  open_line();
  write_file("KEYS.TXT", "ab\r\nc\x1a" "never");
  write_peer(pair.peer, "zz");  // the caller's keys are not taken for the file name
  console_feed_keys(alt_i + "keys.txt\r");
  EXPECT_EQ(get_key(), key_none);  // Alt-I, answered at the keyboard
  EXPECT_TRUE(keys.file_in_active);
  // The name typed must not stay behind as a command for the door.
  EXPECT_TRUE(commands.cmdline.empty());
  EXPECT_NE(sent().find("Input from what file:"), std::string::npos);
  std::string got;
  for (int i = 0; i < 5; ++i) {
    got.push_back(static_cast<char>(get_key()));
    // Keys from the file count as local ones, although the session has a caller on the line.
    EXPECT_FALSE(keys.remote_key);
  }
  EXPECT_EQ(got, "ab\r\nc");
  EXPECT_EQ(get_key(), 'z');  // the file ended at its ^Z; the caller's keys come next
  EXPECT_FALSE(keys.file_in_active);
}

// An empty answer and a name that doesn't exist both leave the feed off and the command line
// empty, so the door simply goes on.
TEST_F(SysopActions, InputFileAnswersThatOpenNothing) {
  struct answer_case {
    const char* name;
    std::string typed;
  };
  const answer_case cases[] = {{"enter", "\r"}, {"missing file", "NOSUCH.TXT\r"}};
  for (const answer_case& c : cases) {
    console_feed_keys(c.typed);
    file_in();
    EXPECT_FALSE(keys.file_in_active) << c.name;
    EXPECT_TRUE(commands.cmdline.empty()) << c.name;
  }
}

// The second Alt-I is noticed while text is being written, not while a key is awaited. The unread
// "bcdef" is dropped with the feed, so the next key is the x from the keyboard.
TEST_F(SysopActions, AltIAgainStopsTheFeed) {
  write_file("KEYS.TXT", "abcdef");
  console_feed_keys("KEYS.TXT\r");
  file_in();
  ASSERT_TRUE(keys.file_in_active);
  EXPECT_EQ(get_key(), 'a');
  console_feed_keys(alt_i);
  put_text("output reads the key");
  EXPECT_FALSE(keys.file_in_active);
  console_feed_keys("x");
  EXPECT_EQ(get_key(), 'x');
}

// The order of the steps shows in two log files. The exit is logged while the door is still in
// "elsewhere", and the return after it has gone back to home_dir, so each directory's CALLER gets
// one entry.
TEST_F(SysopActions, ShellLogsBothWaysAndComesBackToTheDoorsDirectory) {
  session.door_name = "Vorla 1.10";
  session.home_dir = dir.string();
  session.comspec_path = "/bin/true";  // no sysop's terminal here: nothing runs
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::current_path(dir / "elsewhere");  // the caller log's name is relative
  // Keys stacked before the shell must not answer the prompt that comes back after it.
  output.type_ahead = "pending";
  process_function_key(scan::f5);
  EXPECT_EQ(std::filesystem::current_path(), dir);
  const std::string all = sent();
  const std::size_t out = all.find("\r\n\r\nSysop exited to DOS at 10:00\r\n");
  const std::size_t back = all.find("\r\n\r\nSysop back from DOS at 10:00\r\n\r\n");
  EXPECT_NE(out, std::string::npos) << all;
  EXPECT_NE(back, std::string::npos) << all;
  EXPECT_LT(out, back);
  EXPECT_EQ(all.find("Type EXIT"), std::string::npos);  // for the sysop's eyes only
  EXPECT_NE(console_dump_text().find("Sysop back from DOS at 10:00"), std::string::npos);
  EXPECT_TRUE(output.type_ahead.empty());
  EXPECT_EQ(output.line_count, line_aborted);  // the caller's prompt comes back
  const auto log = log_entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "      Sysop back from DOS at 10:00");
  // Six blanks and the 28 characters of the message make 34, which leaves out the blanks that fill
  // up the entry.
  EXPECT_EQ(slurp(dir / "elsewhere" / "CALLER").substr(0, 34), "      Sysop exited to DOS at 10:00");
  EXPECT_EQ(console().win_bottom, 23);  // the status redraw puts the caller's window back
}

}  // namespace
}  // namespace vorla::test
