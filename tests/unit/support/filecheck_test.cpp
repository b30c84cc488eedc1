// SPDX-License-Identifier: MIT
// The transfer checks: the wildcard matcher with its shortcuts and its "*" search, the level and
// password test (the typed password never shown, logged or left on the screen line), and the
// file security table's rules.
#include "framework/conversation/filecheck.h"

#include "framework/policy/fatal.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

TEST(WildcardMatch, Cases) {
  struct wildcard_case {
    const char* pattern;
    const char* name;
    bool match;
  };
  constexpr wildcard_case cases[] = {
      // "*.*" and "*." are decided before any comparing.
      {"*.*", "ANYTHING.ZIP", true},
      {"*.*", "", true},
      {"*.*", "NODOT", true},
      {"*.", "README", true},
      {"*.", "", true},
      {"*.", "A.TXT", false},
      {"*.", "ABCDEFGH.X", false},   // first "." at position 9
      {"*.", "ABCDEFGHI.X", true},   // first "." at position 10
      // Plain characters and "?".
      {"X.ZIP", "X.ZIP", true},
      {"X.ZIP", "x.zip", true},      // the name is upper-cased
      {"x.zip", "X.ZIP", false},     // the pattern is not
      {"?.ZIP", "A.ZIP", true},
      {"?.ZIP", "AB.ZIP", false},
      {"?", "A", true},
      {"?", "", false},
      {"A?", "A", false},            // "?" never stands for the end of the name
      {"AB", "A", false},            // a pattern longer than the name
      {"A", "AB", false},
      // "*".
      {"*.ZIP", "X.ZIP", true},
      {"*.ZIP", "X.ZIPX", false},
      {"*.ZIP", ".ZIP", true},       // "*" may stand for nothing
      {"*", "A", true},
      {"*", "", false},              // a "*" met after the whole name fails
      {"FOO*", "FOO", false},
      {"FOO*", "FOOD", true},
      {"A*", "AX", true},
      {"A*B", "AB", true},
      {"A*B*", "AB", false},
      {"*A*B", "XAYB", true},
      {"*A*B", "XAYBZ", false},
      {"*B", "BBB", true},           // the search goes on past an early partial match
      {"A*A*A", "AAA", true},
      {"A*A*A", "AA", false},
      {"*?*?*?*?*?*?", "ABCDEFGHIJKL", true},
      {"*?*?*?*?*?*?*", "ABCDEF", false},
      // Empty pattern or name.
      {"", "", true},
      {"", "A", false},
      {"A", "", false},
      // Lengths: the name counts to 12 characters, the pattern to 13.
      {"ABCDEFGHIJKL", "ABCDEFGHIJKLMN", true},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLMN", false},
      {"*.ZIP", "LONGFILENAME.ZIP", false},
      {"*????????????XYZ", "ABCDEFGHIJKL", true},  // cut to "*" and twelve "?"
      {"*????????????XYZ", "ABCDEFGHIJK", false},
      // The end mark is a blank: a name's own trailing blank serves, a pattern's blank meets it.
      {"A", "A ", true},
      {"A ", "A", true},
      {"A B", "A B", true},
  };
  for (const wildcard_case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

// A remote caller whose keys come from the local keyboard (everything sent is recorded) at level 20, with an hour
// from 14:00; the caller log is "CALLER" in the scratch directory. Keys run out into the
// one-minute keyboard time-out on the test clock rather than a hang.
class FileCheck : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    memory_reset(default_memory_kib);
    reader_reset();
    remote_caller(false);
    serial.use_bios = false;  // a port-less interrupt driver: the carrier stays present
    door_info.pcbsys.set(pcbsys_field::login_minute, 14 * 60);
    door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
    door_info.pcbsys.set(pcbsys_field::time_offset, 0);
    door_info.pcbsys.set(pcbsys_field::conf_minutes, 0);
    door_info.pcbsys.set(pcbsys_field::credit_minutes, 0);
    user.user_rec.set(user_field::page_length, 24);
    user.user_security = 20;
    pcbdat.key_timeout = 1;
    savestr(pcbdat.caller_log, "CALLER");
    output.line_count = line_page_start;
  }
  void TearDown() override {
    reader_reset();
    DisplayTest::TearDown();
  }

  static std::string caller_log() { return slurp("CALLER"); }
  static bool anywhere(std::string_view text) {
    const auto in = [text](const std::string& s) { return s.find(text) != std::string::npos; };
    return in(rec.shown) || in(rec.sent) || in(caller_log()) || in(output.current_line);
  }
};

constexpr std::string_view denied_text = "Insufficient Download Security for";

TEST_F(FileCheck, ALevelBelowTheOneAskedIsDeniedNamingTheItemAndPauses) {
  console_feed_keys("\r");
  EXPECT_FALSE(check_password("X.ZIP", 21, "", denied_text));
  EXPECT_NE(rec.shown.find("Insufficient Download Security for (X.ZIP)"), std::string::npos);
  const std::string entry = "      Insufficient Download Security for (X.ZIP)";
  EXPECT_EQ(caller_log(), entry + std::string(62 - entry.size(), ' ') + "\r\n");
  EXPECT_NE(rec.shown.find("Press (Enter) to continue:"), std::string::npos);
}

TEST_F(FileCheck, TheItemIsNeverExpandedAsMacros) {
  console_feed_keys("\r");
  EXPECT_FALSE(check_password("@USER@$RED$", 21, "", denied_text));
  EXPECT_NE(caller_log().find("(@USER@$RED$)"), std::string::npos);
}

TEST_F(FileCheck, AnEqualLevelWithoutPasswordIsAllowedSilently) {
  EXPECT_TRUE(check_password("X.ZIP", 20, "", denied_text));
  EXPECT_EQ(rec.shown, "");
  EXPECT_FALSE(std::filesystem::exists("CALLER"));
}

TEST_F(FileCheck, PasswordAnswers) {
  struct password_case {
    const char* name;
    const char* keys;
    bool allowed;
    bool logged;  // the wrong-password line is shown and logged
  };
  constexpr password_case cases[] = {
      {"typed as stored", "SESAME\r", true, false},
      {"typed in lower case", "sesame\r", true, false},
      {"a prefix", "SESAM\r", false, true},
      {"one character more", "SESAMEX\r", false, true},
      {"wrong", "OPENUP\r", false, true},
      {"corrected with backspace", "SESAMX\bE\r", true, false},
      {"no answer: refused silently", "\r", false, false},
  };
  for (const password_case& c : cases) {
    SCOPED_TRACE(c.name);
    rec = recorded{};
    std::filesystem::remove("CALLER");
    output.line_count = line_page_start;
    console_feed_keys(std::string(c.keys) + (c.logged ? "\r" : ""));  // Enter at the pause
    EXPECT_EQ(check_password("SECRET.TXT", 10, "SESAME", denied_text), c.allowed);
    EXPECT_NE(rec.sent.find("Enter password for (SECRET.TXT) access: "), std::string::npos);
    const std::string wrong = "Incorrect password for (SECRET.TXT)";
    EXPECT_EQ(rec.sent.find(wrong) != std::string::npos, c.logged);
    EXPECT_EQ(caller_log().find(wrong) != std::string::npos, c.logged);
    if (!c.logged) {
      EXPECT_FALSE(std::filesystem::exists("CALLER"));
    }
    EXPECT_EQ(rec.sent.find("Press (Enter)") != std::string::npos, c.logged);
    // What the caller typed shows as dots, and nowhere in clear.
    for (std::string_view typed : {"SESAM", "sesam", "OPENUP"}) EXPECT_FALSE(anywhere(typed));
    EXPECT_FALSE(local_key_pressed()) << "keys left over";
  }
}

TEST_F(FileCheck, TheTypedPasswordShowsAsDotsOnly) {
  console_feed_keys("open\r\r");
  EXPECT_FALSE(check_password("A.ZIP", 0, "SESAME", denied_text));
  const std::string prompt = "Enter password for (A.ZIP) access: ";
  const std::size_t at = rec.sent.find(prompt);
  ASSERT_NE(at, std::string::npos);
  std::string typed = rec.sent.substr(at + prompt.size(), rec.sent.find("\r\n", at) - at - prompt.size());
  typed.erase(std::remove_if(typed.begin(), typed.end(), [](char c) { return c != '.'; }),
              typed.end());
  EXPECT_EQ(typed, "....");
  EXPECT_FALSE(anywhere("open"));
  EXPECT_FALSE(anywhere("OPEN"));
}

TEST_F(FileCheck, ASessionEndingAtThePasswordPromptIsRefusedWithNothingLogged) {
  session.session_ending = true;
  EXPECT_FALSE(check_password("A.ZIP", 0, "SESAME", denied_text));
  EXPECT_FALSE(std::filesystem::exists("CALLER"));
  EXPECT_EQ(rec.sent.find("Incorrect"), std::string::npos);
}

// ---- the security table ----

constexpr std::string_view table_text =
    "# sysop's download security\r\n"
    "D:\\FILES\\,*.ZIP,20,\r\n"
    "D:\\FILES,SECRET.TXT,0,Sesame\r\n"
    "\r\n"
    "D:\\SHORT,*.TXT,40\r\n"
    ",*.EXE,50,FREEFILE\r\n"
    ",README,0,NOTIME\r\n"
    "D:\\PRIV,,30,\r\n"
    "D:\\PRIV,*.*,0,\r\n"
    ",*.ZIP,999,\r\n"
    "\r\n"
    "\r\n";

TEST_F(FileCheck, TheFirstRecordThatAppliesDecides) {
  struct table_case {
    const char* name;
    const char* path;
    std::int16_t security;
    const char* keys;   // typed at a password prompt and the pause after a denial
    bool allowed;
    const char* item;   // the item named in a denial, or "" when none is shown
  };
  constexpr table_case cases[] = {
      {"directory and pattern, level equal", "D:\\FILES\\X.ZIP", 20, "", true, ""},
      {"directory and pattern, level below", "D:\\FILES\\X.ZIP", 19, "\r", false, "(*.ZIP)"},
      {"the pattern does not match", "D:\\FILES\\X.ZIPX", 0, "", true, ""},
      {"a subdirectory is another directory: the last record decides", "D:\\FILES\\SUB\\X.ZIP",
       100, "\r", false, "(*.ZIP)"},
      {"the directory in another spelling", "d:/files/x.zip", 19, "\r", false, "(*.ZIP)"},
      {"password given", "D:\\FILES\\SECRET.TXT", 0, "sesame\r", true, ""},
      {"password wrong", "D:\\FILES\\SECRET.TXT", 0, "guess\r\r", false, "(SECRET.TXT)"},
      {"FREEFILE asks no password", "C:\\ANY\\PROG.EXE", 50, "", true, ""},
      {"FREEFILE still has a level", "C:\\ANY\\PROG.EXE", 49, "\r", false, "(*.EXE)"},
      {"NOTIME asks no password", "E:\\README", 0, "", true, ""},
      {"an empty pattern names the file", "D:\\PRIV\\A.DOC", 29, "\r", false, "(A.DOC)"},
      {"an empty pattern applies to every file", "D:\\PRIV\\A.DOC", 30, "", true, ""},
      {"a record without a password field", "D:\\SHORT\\A.TXT", 40, "", true, ""},
      {"the record after a short one keeps its fields", "C:\\X\\PROG.EXE", 49, "\r", false,
       "(*.EXE)"},
      {"no record applies", "C:\\X\\NOTES.DOC", 0, "", true, ""},
  };
  std::ofstream("FSEC", std::ios::binary) << table_text;
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    rec = recorded{};
    std::filesystem::remove("CALLER");
    output.line_count = line_page_start;
    user.user_security = c.security;
    console_feed_keys(c.keys);
    EXPECT_EQ(check_file_security(c.path, "FSEC"), c.allowed);
    const std::string item = c.item;
    if (item.empty()) {
      EXPECT_EQ(rec.sent.find("Insufficient"), std::string::npos);
      EXPECT_EQ(rec.sent.find("Incorrect"), std::string::npos);
    } else {
      EXPECT_NE(caller_log().find(item), std::string::npos) << caller_log();
    }
    EXPECT_EQ(largest_block(), default_memory_kib * 1024) << "the table was left open";
    EXPECT_FALSE(local_key_pressed()) << "keys left over";
  }
}

TEST_F(FileCheck, AMissingTableEndsTheProgramWithCode701) {
  EXPECT_EXIT(check_file_security("D:\\FILES\\X.ZIP", "NOFSEC"), ::testing::ExitedWithCode(99),
              "");
  EXPECT_NE(slurp("$door.err").find("[701] Can't open: NOFSEC"), std::string::npos);
}

}  // namespace
}  // namespace vorla::display_test
